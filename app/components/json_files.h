#pragma once

#include "json_text.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// The outcome of a file operation: an error is a value that the caller sees, then logs.
struct IoResult {
    bool ok = true;
    QString error;

    static IoResult failure(QString error) { return {false, std::move(error)}; }
    explicit operator bool() const { return ok; }
};

struct JsonRead {
    std::optional<Json> value; // empty when the read or the decoding failed
    QString error;
};

// Reads a whole UTF-8 file and decodes it as JSON.
JsonRead readJsonFile(const QString& path);

// Replaces the file whole with the compact JSON form of the value: a reader sees the old content
// or the new one, never a part. The folder is never created.
IoResult writeJsonFile(const QString& path, const Json& value);
// The same for text that is already what is to be written.
IoResult writeTextFile(const QString& path, QByteArrayView text);
