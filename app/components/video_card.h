#pragma once

#include "json_text.h"

#include <QString>

#include <optional>

// What a card shows of one VideoEntry, and what a tap on it hands to the details screen.
struct VideoCard {
    QString title;
    QString thumb; // the picture's address
    QString simpleData;
    std::optional<QString> id; // only needed when the card is tapped
};

// The card of an entry, or nothing when the entry cannot be shown: not an object, `title` or
// `simple_data` missing or not a text, `thumb` neither a text nor an array whose first element
// is a text. A text `thumb` is the address itself.
std::optional<VideoCard> cardFromEntry(const Json& entry);
