#include "sources/search.h"

#include <QString>

#include <algorithm>
#include <numeric>

QStringList WordSearch::wordsOf(std::string_view text) {
    QStringList words;
    forEachWord(text, [&words](std::string_view word, size_t, size_t) {
        words.append(QString::fromUtf8(word.data(), qsizetype(word.size())));
    });
    return words;
}

void WordSearch::add(std::string_view text) {
    m_entries.push_back(wordsOf(text));
}

std::vector<size_t> WordSearch::find(std::string_view query) const {
    const QStringList words = wordsOf(query);
    std::vector<size_t> found;
    if (words.isEmpty()) {
        found.resize(m_entries.size());
        std::iota(found.begin(), found.end(), size_t(0));
        return found;
    }
    std::vector<std::pair<std::ptrdiff_t, size_t>> scored;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const QStringList& entry = m_entries[i];
        const std::ptrdiff_t score =
            std::count_if(words.cbegin(), words.cend(), [&](const QString& q) {
                return std::any_of(entry.cbegin(), entry.cend(),
                                   [&](const QString& w) { return w.startsWith(q); });
            });
        if (score > 0)
            scored.emplace_back(score, i);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    found.reserve(scored.size());
    for (const auto& [score, position] : scored)
        found.push_back(position);
    return found;
}
