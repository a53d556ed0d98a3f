#pragma once

#include "json_text.h"
#include "whole_file.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

struct JsonRead {
    std::optional<Json> value; // empty when the read or the decoding failed
    QString error;
};

// Reads a whole UTF-8 file and decodes it as JSON.
JsonRead readJsonFile(const QString& path);

// Replaces the file whole with the compact JSON form of the value, as replaceFile does: a reader
// sees the old content or the new one, never a part, and a failure leaves the old one. The
// folder is never created.
IoResult writeJsonFile(const QString& path, const Json& value);
// The same for text that is already what is to be written.
IoResult writeTextFile(const QString& path, QByteArrayView text);
