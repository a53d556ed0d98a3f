#pragma once

#include <nlohmann/json.hpp>

#include <QString>

using Json = nlohmann::ordered_json;

// The plain form in which the console shows a decoded value: lists in square brackets, maps in
// braces as "key: value" pairs, items separated by ", ", texts without quotes.
QString toConsoleText(const Json& value);

// Compact JSON with non-ASCII characters written as themselves; invalid UTF-8 in a text
// becomes U+FFFD rather than an exception.
std::string toCompactJson(const Json& value);
