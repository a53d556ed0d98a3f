#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

using Json = nlohmann::ordered_json;

// An integer beyond 64 bits (18446744073709551616, 123456789012345678901234567890), and a number
// that no double holds exactly (1e400, 0.1000000000000000000001), is kept as the text it came as,
// in a binary value of this subtype, and written out as that text again: a member the application
// does not use passes through unchanged.
inline constexpr std::uint8_t kNumberTextSubtype = 0x6E;
Json numberText(std::string_view text);
// The number's text, when the value is one kept so; nothing otherwise.
std::optional<std::string_view> numberTextOf(const Json& value);

// The plain form in which the console shows a decoded value: lists in square brackets, maps in
// braces as "key: value" pairs, items separated by ", ", texts without quotes.
std::string toConsoleText(const Json& value); // UTF-8

// The deepest nesting of arrays and objects that the application accepts from outside. Writing
// and showing a value recurse once per level, so a deeper one could exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;

// Decodes JSON text (UTF-8), refusing a value nested deeper than kMaxJsonDepth. Returns nothing
// and sets `error` when the text is not JSON or nests too deeply. `compact`, when given, says
// whether the text is byte for byte what toCompactJson writes for the value, so that it can be
// written out as it is.
std::optional<Json> parseJson(std::string_view text, QString* error, bool* compact = nullptr);

// The first elements of a JSON array, read as parseJson reads them: at most `count`, and
// whether they are the whole text's value. `cut` says that the text is only the beginning of a
// longer one: an element that runs past its end then ends the head, and the head is never
// whole. Nothing, with `error` set or not, when the text does not begin with an array whose
// first elements are JSON; the text after the head is not looked at.
struct JsonArrayHead {
    Json elements;
    bool whole = false;
};
std::optional<JsonArrayHead> parseJsonArrayHead(std::string_view text, bool cut, size_t count,
                                                QString* error);

// Reads a text that holds one JSON array, as parseJson reads it, handing each element to `visit`
// as soon as it is read, with where its text begins and ends: the elements are never all in
// memory at once. False, with `error` set, when the text is not such an array (the elements
// visited until then were read all the same). `compact`, when given, says what parseJson's does.
using ElementVisitor = std::function<void(Json&& element, size_t begin, size_t end)>;
bool forEachJsonArrayElement(std::string_view text, const ElementVisitor& visit, QString* error,
                             bool* compact = nullptr);

// Compact JSON with non-ASCII characters written as themselves, byte for byte the library's
// dump() with its escapes for the quote, the backslash and control characters. Texts are taken
// to be valid UTF-8: they come from the parser, which checks it, or from QString.
std::string toCompactJson(const Json& value);
