#pragma once

#include "platform/system.h"
#include "sources/source.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The transcript index kept as one file that is mapped, not read: at a start the index is there
// as soon as the file is open, and only what a query touches comes from the disk (the system
// may drop it again). The file is written whole and put in place at once; one that is cut
// short, of another version, or whose tables do not hold together is refused, and the index is
// built again from the texts. Every offset read from the file is checked before it is used:
// damage the checks cannot see gives wrong answers, never a read outside the file.
//
// Its parts, each at a multiple of 8 bytes: a header (what follows and where, a checksum of the
// header and of the texts' table), the texts' table, the words' table (every word the texts
// hold, folded, in byte order, each with its postings), the postings (a text and the byte where
// the word first comes in it, in text order), the cues, the thumbnails' addresses, the bytes of
// every string, and the header's checksum again at the very end.
class IndexFile {
public:
    struct Posting {
        uint32_t slot; // the text's place in the file
        uint32_t at;   // the byte where the word first comes in the text
    };

    // A text as the file holds it: views into the mapped file.
    struct Text {
        std::string_view id, title, simpleData, stamp, text;
        // Where the text was kept in the index's folder (ID.txt): that file's stamp when this
        // file was written, else empty (its source holds it: read from there again when its
        // stamp changes).
        std::string_view folderStamp;
        std::span<const Cue> cues;
    };

    // Nothing when there is no file; nothing and `refused` set to why when it is not taken.
    static std::unique_ptr<IndexFile> open(const std::filesystem::path& path, std::string* refused);

    size_t size() const { return m_texts; }
    Text text(uint32_t slot) const;
    std::vector<std::string> thumbs(uint32_t slot) const;
    // Every posting of every word that begins with `prefix` (all of them for an empty one),
    // word by word in byte order: `each(slot, at)`. Postings of a slot past the texts are
    // skipped.
    template <typename Each> void forEachPosting(std::string_view prefix, Each&& each) const {
        for (auto [at, end] = wordsBeginningWith(prefix); at < end; ++at)
            for (const Posting& posting : postingsOf(at))
                if (posting.slot < m_texts)
                    each(posting.slot, posting.at);
    }

    // The words one by one, in the file's order, with their postings.
    size_t words() const { return m_words; }
    std::string_view wordAt(size_t index) const;
    std::span<const Posting> postingsOf(size_t word) const;

    // What a file is written from.
    struct TextToWrite {
        std::string_view id, title, simpleData, stamp, text, folderStamp;
        std::vector<std::string_view> thumbs;
        std::span<const Cue> cues;
    };
    struct WordToWrite {
        std::string_view word;
        std::vector<Posting> postings; // in slot order
    };
    // The bytes of a file; `words` in byte order, each once, their postings naming `texts`.
    static std::string bytesOf(std::span<const TextToWrite> texts,
                               std::span<const WordToWrite> words);

    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;

private:
    explicit IndexFile(std::unique_ptr<platform::MappedFile> mapped);
    bool check(std::string* refused);

    // The range of word records whose words begin with `prefix`.
    std::pair<size_t, size_t> wordsBeginningWith(std::string_view prefix) const;
    // A string of the file, or an empty one when its place is outside the strings' bytes.
    std::string_view string(uint64_t at, uint64_t size) const;

    std::unique_ptr<platform::MappedFile> m_mapped;
    std::string_view m_bytes;
    size_t m_texts = 0;
    size_t m_words = 0;
    size_t m_postings = 0;
    size_t m_cues = 0;
    size_t m_thumbs = 0;
    const char* m_textTable = nullptr;
    const char* m_wordTable = nullptr;
    const Posting* m_postingTable = nullptr;
    const Cue* m_cueTable = nullptr;
    const char* m_thumbTable = nullptr;
    std::string_view m_strings;
};
