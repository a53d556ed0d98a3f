#include "sources/source.h"

#include <QString>

#include <algorithm>

bool isIdentifier(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

std::string validUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8().toStdString();
}
