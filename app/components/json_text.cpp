#include "json_text.h"

#include <algorithm>
#include <array>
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
        if (const auto number = numberTextOf(value))
            out += *number;
        else
            out += value.dump();
        break;
    }
}

// Which bytes a JSON text cannot hold as they are: the quote, the backslash, control characters.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[size_t(c)] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

void appendEscaped(std::string& out, const std::string& text) {
    out += '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !kEscaped[static_cast<unsigned char>(*p)])
            ++p;
        out.append(run, size_t(p - run));
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p++);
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
    case Json::value_t::binary: // a number kept as its text
        if (const auto number = numberTextOf(value)) {
            out += *number;
            break;
        }
        out += "null"; // no other binary value comes from JSON text
        break;
    default: // null, booleans and floating-point numbers in the library's own form
        out += value.dump();
        break;
    }
}

} // namespace

Json numberText(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                        kNumberTextSubtype);
}

std::optional<std::string_view> numberTextOf(const Json& value) {
    if (!value.is_binary())
        return std::nullopt;
    const Json::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kNumberTextSubtype)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string toConsoleText(const Json& value) {
    std::string out;
    append(out, value);
    return out;
}

std::string toCompactJson(const Json& value) {
    std::string out;
    if (value.is_structured())
        out.reserve(4096); // fewer reallocations; a scalar's text is small, and may be kept
    appendCompact(out, value);
    return out;
}
