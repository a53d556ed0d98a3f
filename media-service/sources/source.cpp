#include "sources/source.h"

#include <QByteArrayView>
#include <QString>

#include <algorithm>

bool isIdentifier(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

namespace {

// Whether Qt's conversion would give the text back as it is (it drops a leading BOM).
bool keptAsItIs(std::string_view text) {
    return QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8() &&
           !text.starts_with("\xEF\xBB\xBF");
}

} // namespace

std::string validUtf8(std::string_view text) {
    if (keptAsItIs(text))
        return std::string(text); // most text is valid already
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8().toStdString();
}

std::string validUtf8(std::string&& text) {
    if (keptAsItIs(text))
        return std::move(text);
    return validUtf8(std::string_view(text));
}
