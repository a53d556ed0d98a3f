#include "json_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

void append(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += ", ";
            first = false;
            append(out, item);
        }
        out += ']';
        break;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += key;
            out += ": ";
            append(out, item);
        }
        out += '}';
        break;
    }
    case Json::value_t::string:
        out += value.get_ref<const std::string&>();
        break;
    default:
        out += value.dump();
        break;
    }
}

void appendEscaped(std::string& out, const std::string& text) {
    out += '"';
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, start, i - start);
        start = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        }
    }
    out.append(text, start, std::string::npos);
    out += '"';
}

template <typename Number> void appendNumber(std::string& out, Number number) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, result.ptr);
}

void appendCompact(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            appendEscaped(out, key);
            out += ':';
            appendCompact(out, item);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += ',';
            first = false;
            appendCompact(out, item);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        appendEscaped(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::number_integer:
        appendNumber(out, value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        appendNumber(out, value.get<std::uint64_t>());
        break;
    default: // null, booleans and floating-point numbers in the library's own form
        out += value.dump();
        break;
    }
}

} // namespace

QString toConsoleText(const Json& value) {
    std::string out;
    append(out, value);
    return QString::fromStdString(out);
}

std::string toCompactJson(const Json& value) {
    std::string out;
    out.reserve(4096);
    appendCompact(out, value);
    return out;
}
