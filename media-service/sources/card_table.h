#pragma once

#include "sources/source.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The cards of a library (id, title, description), kept compact for a library of any size: all
// their texts in one buffer with three offsets each, and the ids found through a table of
// places (open addressing over a power of two of cells). A card is read as views into the
// buffer; nothing is copied until an answer is written.
class CardTable {
public:
    // Adds the next card; false (and nothing added) when its id is there already.
    bool add(std::string_view id, std::string_view title, std::string_view simpleData);
    // Gives back what adding left spare: after the last card.
    void finish();

    size_t size() const { return m_starts.size() / 3; }
    CardView at(size_t place) const;
    std::optional<size_t> placeOf(std::string_view id) const;

private:
    size_t cellOf(std::string_view id) const; // the cell where `id` is, or the empty one it goes in
    void grow();

    std::string m_text;
    std::vector<uint32_t> m_starts; // per card: where its id, title and description begin
    std::vector<uint32_t> m_cells;  // place + 1 of a card; 0: an empty cell
};
