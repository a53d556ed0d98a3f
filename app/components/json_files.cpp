#include "json_files.h"

#include <QFile>

std::optional<QByteArray> readWholeFile(const QString& path, QString* error) {
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return bytes;
}

IoResult writeJsonFile(const QString& path, const Json& value) {
    const std::string text = toCompactJson(value);
    return writeTextFile(path, QByteArrayView(text.data(), qsizetype(text.size())));
}

IoResult writeTextFile(const QString& path, QByteArrayView text) {
    return replaceFile(path, text).result;
}
