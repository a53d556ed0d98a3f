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
    if (m_entries > UINT32_MAX)
        throw std::length_error("the library has more than 4 billion entries");
    const auto entry = uint32_t(m_entries++);
    forEachWord(text, [this, entry](std::string_view word, size_t, size_t) {
        auto known = m_adding.find(word);
        if (known == m_adding.end())
            known = m_adding.emplace(std::string(word), std::vector<uint32_t>()).first;
        if (known->second.empty() || known->second.back() != entry)
            known->second.push_back(entry);
    });
}

void WordSearch::finish() {
    std::vector<decltype(m_adding)::value_type*> words;
    words.reserve(m_adding.size());
    size_t letters = m_vocabulary.size(), postings = m_postings.size();
    for (auto& word : m_adding) {
        words.push_back(&word);
        letters += word.first.size();
        postings += word.second.size();
    }
    if (letters > UINT32_MAX || postings > UINT32_MAX)
        throw std::length_error("the library's words are larger than 4 GiB");
    std::sort(words.begin(), words.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    m_vocabulary.reserve(letters);
    m_wordEnds.reserve(words.size());
    m_postings.reserve(postings);
    m_postingEnds.reserve(words.size());
    for (const auto* word : words) {
        m_vocabulary += word->first;
        m_wordEnds.push_back(uint32_t(m_vocabulary.size()));
        m_postings.insert(m_postings.end(), word->second.begin(), word->second.end());
        m_postingEnds.push_back(uint32_t(m_postings.size()));
    }
    m_adding = {};
}

std::vector<size_t> WordSearch::find(std::string_view query) const {
    // The query's distinct words, each with how many times it was given.
    std::vector<std::pair<std::string, uint32_t>> words;
    forEachWord(query, [&words](std::string_view word, size_t, size_t) {
        const auto same = std::find_if(words.begin(), words.end(),
                                       [word](const auto& known) { return known.first == word; });
        if (same != words.end())
            ++same->second;
        else
            words.emplace_back(word, 1);
    });
    std::vector<size_t> found;
    if (words.empty()) {
        found.resize(m_entries);
        std::iota(found.begin(), found.end(), size_t(0));
        return found;
    }
    // The entries each query word finds, with its points (how many times the query gives it):
    // only what the postings name is touched, never a table of the whole library.
    std::vector<std::pair<uint32_t, uint32_t>> hits; // entry, points
    for (const auto& [prefix, points] : words) {
        size_t low = 0, high = m_wordEnds.size();
        while (low < high) { // the first word not before the prefix
            const size_t middle = low + (high - low) / 2;
            if (wordAt(middle) < prefix)
                low = middle + 1;
            else
                high = middle;
        }
        const size_t first = hits.size();
        size_t end = low;
        for (; end < m_wordEnds.size() && wordAt(end).starts_with(prefix); ++end)
            for (size_t p = end == 0 ? 0 : m_postingEnds[end - 1]; p < m_postingEnds[end]; ++p)
                hits.emplace_back(m_postings[p], points);
        // One word's entries come in order, each once; several words' are put in order and an
        // entry that holds two of them counts once for this query word.
        if (end - low > 1) {
            const auto from = hits.begin() + std::ptrdiff_t(first);
            std::sort(from, hits.end());
            hits.erase(std::unique(from, hits.end()), hits.end());
        }
    }
    if (words.size() > 1) { // an entry's points from every query word, summed
        std::sort(hits.begin(), hits.end());
        size_t kept = 0;
        for (size_t i = 0; i < hits.size(); ++i) {
            if (kept > 0 && hits[kept - 1].first == hits[i].first)
                hits[kept - 1].second += hits[i].second;
            else
                hits[kept++] = hits[i];
        }
        hits.resize(kept);
        // More points first, then in the library's order.
        std::stable_sort(hits.begin(), hits.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
    }
    found.reserve(hits.size());
    for (const auto& [entry, points] : hits)
        found.push_back(entry);
    return found;
}
