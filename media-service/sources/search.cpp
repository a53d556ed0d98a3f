#include "sources/search.h"

#include <QString>

#include <algorithm>
#include <numeric>
#include <stdexcept>

QStringList WordSearch::wordsOf(std::string_view text) {
    QStringList words;
    forEachWord(text, [&words](std::string_view word, size_t, size_t) {
        words.append(QString::fromUtf8(word.data(), qsizetype(word.size())));
    });
    return words;
}

void WordSearch::add(std::string_view text) {
    forEachWord(text, [this](std::string_view word, size_t, size_t) {
        m_words += kMark;
        m_words.append(word);
    });
    if (m_words.size() > UINT32_MAX)
        throw std::length_error("the library's words are larger than 4 GiB");
    m_ends.push_back(uint32_t(m_words.size()));
}

void WordSearch::finish() {
    m_words.shrink_to_fit();
    m_ends.shrink_to_fit();
}

std::vector<size_t> WordSearch::find(std::string_view query) const {
    std::vector<std::string> words; // each as it begins a word: the mark, then the word
    forEachWord(query, [&words](std::string_view word, size_t, size_t) {
        words.push_back(kMark + std::string(word));
    });
    std::vector<size_t> found;
    if (words.empty()) {
        found.resize(m_ends.size());
        std::iota(found.begin(), found.end(), size_t(0));
        return found;
    }
    std::vector<std::pair<std::ptrdiff_t, size_t>> scored;
    size_t begin = 0;
    for (size_t i = 0; i < m_ends.size(); ++i) {
        const std::string_view entry = std::string_view(m_words).substr(begin, m_ends[i] - begin);
        begin = m_ends[i];
        const std::ptrdiff_t score =
            std::count_if(words.cbegin(), words.cend(), [&](const std::string& q) {
                return entry.find(q) != std::string_view::npos;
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
