#include "sources/card_table.h"

#include <functional>
#include <stdexcept>

bool CardTable::add(std::string_view id, std::string_view title, std::string_view simpleData) {
    if ((size() + 1) * 2 > m_cells.size())
        grow();
    const size_t cell = cellOf(id);
    if (m_cells[cell] != 0)
        return false;
    if (m_text.size() + id.size() + title.size() + simpleData.size() > UINT32_MAX)
        throw std::length_error("the library's cards are larger than 4 GiB");
    for (const std::string_view part : {id, title, simpleData}) {
        m_starts.push_back(uint32_t(m_text.size()));
        m_text.append(part);
    }
    m_cells[cell] = uint32_t(size());
    return true;
}

void CardTable::finish() {
    m_text.shrink_to_fit();
    m_starts.shrink_to_fit();
}

CardView CardTable::at(size_t place) const {
    const auto part = [&](size_t i) {
        const size_t begin = m_starts[3 * place + i];
        const size_t end =
            3 * place + i + 1 < m_starts.size() ? m_starts[3 * place + i + 1] : m_text.size();
        return std::string_view(m_text).substr(begin, end - begin);
    };
    return {part(0), part(1), part(2)};
}

std::optional<size_t> CardTable::placeOf(std::string_view id) const {
    if (m_cells.empty())
        return std::nullopt;
    const uint32_t found = m_cells[cellOf(id)];
    return found == 0 ? std::nullopt : std::optional<size_t>(found - 1);
}

size_t CardTable::cellOf(std::string_view id) const {
    const size_t mask = m_cells.size() - 1;
    for (size_t cell = std::hash<std::string_view>()(id) & mask;; cell = (cell + 1) & mask)
        if (m_cells[cell] == 0 || at(m_cells[cell] - 1).id == id)
            return cell;
}

void CardTable::grow() {
    std::vector<uint32_t> old = std::move(m_cells);
    m_cells.assign(std::max<size_t>(16, old.size() * 2), 0);
    for (const uint32_t card : old)
        if (card != 0)
            m_cells[cellOf(at(card - 1).id)] = card;
}
