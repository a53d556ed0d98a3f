#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether two texts are the same but for the case of ASCII letters (header names, media types,
// host names).
bool sameIgnoringCase(std::string_view a, std::string_view b);

// Percent-decoding of a query value ("+" is a space); malformed escapes stay as they are.
std::string percentDecoded(const std::string& text);

// The identifier in the query parameter `v` of a watch-page address, percent-decoded; nothing
// when the address has no such parameter. The identifier still has to be found in the catalogue
// before it names any file.
std::optional<std::string> watchPageId(const std::string& url);
