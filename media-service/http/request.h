#pragma once

#include <optional>
#include <string>

// Percent-decoding of a query value ("+" is a space); malformed escapes stay as they are.
std::string percentDecoded(const std::string& text);

// The identifier in the query parameter `v` of a watch-page address, percent-decoded; nothing
// when the address has no such parameter. The identifier still has to be found in the catalogue
// before it names any file.
std::optional<std::string> watchPageId(const std::string& url);
