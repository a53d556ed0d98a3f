#include "search.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace {

QString folded(const std::string& text) {
    return QString::fromStdString(text).toCaseFolded();
}

} // namespace

std::vector<const CatalogEntry*> searchCatalog(const Catalog& catalog, std::string_view text) {
    const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList words = QString::fromUtf8(text.data(), qsizetype(text.size()))
                                  .toCaseFolded()
                                  .split(whiteSpace, Qt::SkipEmptyParts);

    std::vector<std::pair<int, const CatalogEntry*>> scored;
    for (const CatalogEntry& entry : catalog.entries) {
        if (words.isEmpty()) {
            scored.emplace_back(0, &entry);
            continue;
        }
        QString haystack = folded(entry.title) + QChar(u'\n') + folded(entry.simpleData);
        for (const std::string& topic : entry.topics)
            haystack += QChar(u'\n') + folded(topic);
        const auto score = std::count_if(words.cbegin(), words.cend(),
                                         [&](const QString& w) { return haystack.contains(w); });
        if (score > 0)
            scored.emplace_back(int(score), &entry);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    std::vector<const CatalogEntry*> result;
    result.reserve(scored.size());
    for (const auto& [score, entry] : scored)
        result.push_back(entry);
    return result;
}
