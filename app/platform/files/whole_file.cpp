#include "whole_file.h"

namespace {

Replaced replace(const QString& path, QByteArrayView bytes,
                 const std::optional<std::optional<FileStamp>>& expected) {
    QString error;
    std::unique_ptr<PartFile> part = PartFile::create(path, &error);
    if (!part)
        return {IoResult::failure(error), std::nullopt};
    if (IoResult written = part->write(bytes); !written)
        return {std::move(written), std::nullopt};
    // Looked at as late as can be: right before the file is put in place.
    if (expected && stampOf(path) != *expected)
        return {IoResult::failure(QStringLiteral("%1 was changed meanwhile").arg(path)),
                std::nullopt, true};
    PartFile::Committed committed = part->commit(/*replace=*/true);
    if (committed.outcome != PartFile::Commit::Done)
        return {IoResult::failure(committed.error), committed.stamp};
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
