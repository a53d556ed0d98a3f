#pragma once

#include "json_text.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a card shows of one VideoEntry, and what a tap on it hands to the details screen.
struct VideoCard {
    QString title;
    QString thumb; // the picture's address
    QString simpleData;
    std::optional<QString> id; // only needed when the card is tapped
    // Where in the video its text says what was searched for: seconds from the start, to a
    // tenth, and the watch page's address at that second (only for an entry that has one).
    std::optional<double> saidAt = std::nullopt;
    QString watchAt = {};
};

// `said_at` as a card keeps it: a number of seconds from 0 to kLatestMoment, to a tenth;
// nothing for anything else.
inline constexpr double kLatestMoment = 1e6;
std::optional<double> momentOf(double seconds);

// The card of an entry, or nothing when the entry cannot be shown: not an object, `title` or
// `simple_data` missing or not a text, `thumb` neither a text nor an array whose first element
// is a text. A text `thumb` is the address itself. `said_at` that is not such a number, or
// `watch_at` that is not a text, is left out of the card.
std::optional<VideoCard> cardFromEntry(const Json& entry);

// The cards of a list of entries, in its order, an entry that cannot be shown keeping its place
// as a placeholder. All that the screens need of a list and nothing else: the texts of each
// card, in UTF-8, one after another in one buffer (no allocation per card), made into a
// VideoCard when a row is painted or tapped.
class CardList {
public:
    size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    // The bytes of the cards' texts, together.
    size_t textBytes() const;
    // Nothing for a placeholder or a row past the end.
    std::optional<VideoCard> card(size_t row) const;
    // Whether the first rows are those of `head`, card for card.
    bool startsWith(const CardList& head) const;
    bool operator==(const CardList& other) const;

    void reserve(size_t rows, size_t textBytes);
    void shrinkToFit();
    // A card whose text is longer than a row can say (4 GiB) is a placeholder.
    void addCard(std::string_view title, std::string_view thumb, std::string_view simpleData,
                 std::optional<std::string_view> id, std::optional<double> saidAt = std::nullopt,
                 std::string_view watchAt = {});
    void addPlaceholder();
    // The rows of `other` after these, taken from it: its texts are moved, not copied.
    void append(CardList&& other);

private:
    struct Row {
        size_t begin = 0; // in its block, of the title; the thumb, simple_data, id and watch_at
                          // follow it
        uint32_t title = 0, thumb = 0, simpleData = 0, id = 0, watchAt = 0;
        int32_t saidAtTenths = -1; // none when negative
        uint16_t block = 0;        // which of m_blocks holds its texts
        bool shown = false;
        bool hasId = false;
    };
    std::string_view textOf(const Row& row, size_t length) const {
        return std::string_view(m_blocks[row.block]).substr(row.begin, length);
    }
    bool sameRow(const Row& mine, const CardList& other, const Row& theirs) const;
    // The block that new cards' texts go to.
    std::string& lastBlock();

    std::vector<Row> m_rows;
    // The cards' texts, one after another: one block, or one for each part of a list read in
    // parts side by side.
    std::vector<std::string> m_blocks;
};

// The cards of a decoded JSON array; an empty list for any other value.
CardList cardsOf(const Json& list);

// A JSON array in the writer's compact form (byte for byte what toCompactJson writes for its
// value) read in one pass over its bytes, with no value tree: its cards, and its console text
// (toConsoleText of its value) appended to `consoleText`. Nothing, with `consoleText` as it was,
// for any other text: not JSON, not an array, or JSON in another form (spaces, escapes the
// writer does not use, fractions, a member name twice, integers beyond 64 bits, more than a few
// dozen members in one object, deeper than kMaxJsonDepth), which parseJson then reads. It never
// takes a text that parseJson would refuse or read otherwise.
// With no `consoleText`, only the cards are made.
std::optional<CardList> scanCompactList(std::string_view text, std::string* consoleText);
// The same with the console text appended to `consolePieces` in pieces, to be written one after
// another: a long list is read in parts side by side, and their texts are not copied into one.
std::optional<CardList> scanCompactListInPieces(std::string_view text,
                                                std::vector<std::string>* consolePieces);

// A list of cards as the screens share it, never copied.
using VideoList = std::shared_ptr<const CardList>;

// The cards of a file that holds a JSON array of entries, read as a search answer is (in one
// pass when it is in the compact form, as the application writes it). No list, with `error`
// saying why, when the file cannot be read, is not JSON or holds another value.
struct CardsRead {
    VideoList list;
    QString error;
};
CardsRead readCardsFile(const QString& path);
