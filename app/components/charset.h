#pragma once

#include <QByteArray>
#include <QString>

// How the body of a text answer is turned into text: by the charset that its Content-Type
// names. UTF-8, ISO-8859-1 and US-ASCII are recognised under their registered names and aliases;
// a missing or unknown charset means UTF-8, the encoding of JSON exchanged between systems.
namespace charset {

enum class Charset { Utf8, Latin1, Ascii };

Charset fromContentType(const QByteArray& contentType);
QString decode(const QByteArray& body, Charset charset);

} // namespace charset
