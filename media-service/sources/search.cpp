#include "sources/search.h"

#include <QString>

#include <algorithm>
#include <numeric>

// Split by hand rather than with QRegularExpression: that keeps a per-thread JIT stack, and
// MinGW's runtime frees per-thread storage before running its destructor, so every HTTP worker
// thread that had searched crashed as it ended on Windows.
QStringList WordSearch::wordsOf(std::string_view text) {
    QString folded = QString::fromUtf8(text.data(), qsizetype(text.size())).toCaseFolded();
    folded.replace(QChar(u'ё'), QChar(u'е'));
    QStringList words;
    qsizetype wordStart = -1;
    const qsizetype size = folded.size();
    for (qsizetype i = 0; i < size;) {
        char32_t c = folded[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < size && folded[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(folded[i], folded[i + 1]);
            width = 2;
        }
        const bool inWord = QChar::isLetterOrNumber(c) || c == U'_';
        if (inWord && wordStart < 0)
            wordStart = i;
        else if (!inWord && wordStart >= 0) {
            words.append(folded.sliced(wordStart, i - wordStart));
            wordStart = -1;
        }
        i += width;
    }
    if (wordStart >= 0)
        words.append(folded.sliced(wordStart));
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
