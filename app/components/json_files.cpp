#include "json_files.h"

#include <QFile>

JsonRead readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    file.close();

    QString error;
    std::optional<Json> value =
        parseJson(std::string_view(bytes.constData(), size_t(bytes.size())), &error);
    if (!value)
        return {std::nullopt, QStringLiteral("%1 is not JSON: %2").arg(path, error)};
    return {std::move(value), {}};
}

IoResult writeJsonFile(const QString& path, const Json& value) {
    const std::string text = toCompactJson(value);
    return writeTextFile(path, QByteArrayView(text.data(), qsizetype(text.size())));
}

IoResult writeTextFile(const QString& path, QByteArrayView text) {
    return replaceFile(path, text).result;
}
