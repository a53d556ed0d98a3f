#include "sources/search.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <numeric>

QStringList WordSearch::wordsOf(std::string_view text) {
    static const QRegularExpression separators(QStringLiteral("[^\\w]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString folded = QString::fromUtf8(text.data(), qsizetype(text.size())).toCaseFolded();
    folded.replace(QChar(u'ё'), QChar(u'е'));
    return folded.split(separators, Qt::SkipEmptyParts);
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
