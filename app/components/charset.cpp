#include "charset.h"

#include <QList>

#include <array>

namespace charset {
namespace {

// IANA character-set registry: the names and aliases of the three charsets we read.
constexpr std::array kLatin1Names{"iso-8859-1", "iso_8859-1:1987", "iso-ir-100",
                                  "iso_8859-1", "latin1",          "l1",
                                  "ibm819",     "cp819",           "csisolatin1"};
constexpr std::array kAsciiNames{
    "us-ascii",  "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso_646.irv:1991",
    "iso646-us", "us",       "ibm367",         "cp367",          "csascii",
    "ascii"};

template <size_t N> bool isOneOf(const QByteArray& name, const std::array<const char*, N>& names) {
    for (const char* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

QByteArray charsetParameter(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

} // namespace

Charset fromContentType(const QByteArray& contentType) {
    const QByteArray name = charsetParameter(contentType);
    if (isOneOf(name, kLatin1Names))
        return Charset::Latin1;
    if (isOneOf(name, kAsciiNames))
        return Charset::Ascii;
    // UTF-8 by name, and everything unrecognised.
    return Charset::Utf8;
}

QString decode(const QByteArray& body, Charset charset) {
    switch (charset) {
    case Charset::Latin1:
        return QString::fromLatin1(body);
    case Charset::Ascii: {
        QString text = QString::fromLatin1(body);
        for (QChar& c : text)
            if (c.unicode() > 0x7F)
                c = QChar::ReplacementCharacter;
        return text;
    }
    case Charset::Utf8:
        break;
    }
    return QString::fromUtf8(body);
}

} // namespace charset
