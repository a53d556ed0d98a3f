#pragma once

#include "sources/source.h"

#include <string>
#include <string_view>
#include <vector>

// The answer of /search_video, written straight into one string: an array of {"id", "title",
// "thumb", "simple_data"} in that order, compact, byte for byte what nlohmann's dump() writes
// for valid text. Bytes that are not UTF-8 (a file name from an old disk) become U+FFFD instead
// of failing the answer. An entry without pictures of its own gets its picture at
// `base`/thumbnails/ID.jpg.
std::string searchAnswer(const std::vector<SourceEntry>& entries, const std::string& base);

// Appends `text` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view text);
