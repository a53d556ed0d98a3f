#include "whole_file.h"

#include "abandoned_part.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace {

// The target of a part file's name as PartFile::create makes it: "TARGET.XXXXXX.part", the
// middle six letters and digits (mkstemp's) or eight hexadecimal digits (Windows'). Empty when
// the name is not one of ours.
QStringView targetOfPart(QStringView name) {
    constexpr QStringView kSuffix = u".part";
    if (!name.endsWith(kSuffix))
        return {};
    const QStringView rest = name.chopped(kSuffix.size());
    const qsizetype dot = rest.lastIndexOf(u'.');
    if (dot <= 0)
        return {};
    const QStringView middle = rest.mid(dot + 1);
    const bool sixAlphanumerics =
        middle.size() == 6 && std::all_of(middle.begin(), middle.end(), [](QChar c) {
            return c.unicode() < 128 && c.isLetterOrNumber();
        });
    const bool eightHex =
        middle.size() == 8 && std::all_of(middle.begin(), middle.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        });
    return sixAlphanumerics || eightHex ? rest.first(dot) : QStringView();
}

template <typename Wanted> int removeParts(const QString& folder, Wanted wanted) {
    int removed = 0;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString name = entries.fileName();
        const QStringView target = targetOfPart(name);
        if (!target.isEmpty() && wanted(target) && removeAbandonedPart(path))
            ++removed;
    }
    return removed;
}

Replaced replace(const QString& path, QByteArrayView bytes,
                 const std::optional<std::optional<FileStamp>>& expected) {
    removeLeftoverParts(path);
    IoResult failure;
    std::unique_ptr<PartFile> part = PartFile::create(path, &failure);
    if (!part)
        return {std::move(failure), std::nullopt};
    if (IoResult written = part->write(bytes); !written)
        return {std::move(written), std::nullopt};
    // Looked at as late as can be: right before the file is put in place.
    if (expected && stampOf(path) != *expected)
        return {IoResult::failure(QStringLiteral("%1 was changed meanwhile").arg(path),
                                  IoProblem::ChangedMeanwhile),
                std::nullopt, true};
    PartFile::Committed committed = part->commit(/*replace=*/true);
    if (committed.outcome != PartFile::Commit::Done)
        return {std::move(committed.failure), committed.stamp};
    return {{}, committed.stamp};
}

} // namespace

Replaced replaceFile(const QString& path, QByteArrayView bytes) {
    return replace(path, bytes, std::nullopt);
}

Replaced replaceFileIfUnchanged(const QString& path, QByteArrayView bytes,
                                const std::optional<FileStamp>& expected) {
    return replace(path, bytes, expected);
}

int removeLeftoverParts(const QString& target) {
    const QFileInfo info(target);
    const QString name = info.fileName();
    return removeParts(info.absolutePath(), [&name](QStringView of) { return of == name; });
}

int removeLeftoverPartsIn(const QString& folder, std::span<const QStringView> suffixes) {
    return removeParts(folder, [suffixes](QStringView of) {
        return std::any_of(suffixes.begin(), suffixes.end(),
                           [of](QStringView suffix) { return of.endsWith(suffix); });
    });
}
