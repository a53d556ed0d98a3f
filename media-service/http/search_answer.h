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

// The same answer written a piece at a time, as the client reads it: first the library's cards
// at `places` (read from `source` as they are written, never copied; no source without
// places), then `more`. Memory follows the piece, not the answer: a search of a library of
// 100,000 entries answers some 30 MB.
class SearchAnswerPieces {
public:
    SearchAnswerPieces(const Source* source, std::vector<size_t> places,
                       std::vector<SourceEntry> more, std::string base);

    // Writes the next piece, at least `size` bytes unless it is the last, into `piece` (cleared
    // first); false once the whole answer has been written.
    bool next(std::string& piece, size_t size = kPiece);
    // Whether the last piece has been written.
    bool ended() const { return m_ended; }
    // The bytes written so far.
    size_t written() const { return m_written; }

    static constexpr size_t kPiece = 64 * 1024;

private:
    const Source* m_source;
    std::vector<size_t> m_places;
    std::vector<SourceEntry> m_more;
    std::string m_base;
    size_t m_next = 0; // the next entry: places first, then more
    bool m_ended = false;
    size_t m_written = 0;
};

// Appends `text` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view text);
