#pragma once

#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

// The library's search, over entries added in order. Texts are split into words at anything
// that is not a letter or a digit, case folded, with ё read as е. A word of the query matches a
// word of an entry that begins with it ("космос" finds "космоса"); entries are ranked by how
// many of the query's words they match, ties in the order they were added, and those matching
// none are left out. A query without words finds every entry, in order.
class WordSearch {
public:
    // The next entry's searchable text (its title, description, topics, one after another).
    void add(std::string_view text);
    // Positions of the entries found, best first.
    std::vector<size_t> find(std::string_view query) const;

    size_t size() const { return m_entries.size(); }

    static QStringList wordsOf(std::string_view text);

private:
    std::vector<QStringList> m_entries;
};
