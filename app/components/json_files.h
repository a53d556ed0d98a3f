#pragma once

#include "json_text.h"
#include "whole_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// A whole file's bytes; nothing, with `error` saying why ("cannot read PATH: reason"), when it
// cannot be read.
std::optional<QByteArray> readWholeFile(const QString& path, QString* error);

// Replaces the file whole with the compact JSON form of the value, as replaceFile does: a reader
// sees the old content or the new one, never a part, and a failure leaves the old one. The
// folder is never created.
IoResult writeJsonFile(const QString& path, const Json& value);
// The same for text that is already what is to be written.
IoResult writeTextFile(const QString& path, QByteArrayView text);
