#include "sources/index_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

// The numbers are the machine's own (the file is a cache of this computer's service, never
// carried to another): little-endian on every system the service is built for.

namespace {

constexpr char kMagic[8] = {'M', 'T', 'I', 'N', 'D', 'E', 'X', '1'};
constexpr char kEndMagic[8] = {'M', 'T', 'I', 'X', '-', 'E', 'N', 'D'};
constexpr uint32_t kVersion = 1;

struct StringRef {
    uint64_t at = 0; // in the strings' bytes
    uint64_t size = 0;
};

struct TextRecord {
    StringRef id, title, simpleData, stamp, text, folderStamp;
    uint64_t thumbsFirst = 0, thumbsCount = 0;
    uint64_t cuesFirst = 0, cuesCount = 0;
};

struct WordRecord {
    StringRef word;
    uint64_t postingsFirst = 0, postingsCount = 0;
};

struct Trailer {
    uint64_t checksum = 0;
    char magic[8] = {};
};

// FNV-1a, 64 bits: enough to tell a damaged table from the one written.
uint64_t checksumOf(std::string_view bytes, uint64_t hash = 14695981039346656037ULL) {
    for (const char c : bytes) {
        hash ^= uint8_t(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

uint64_t roundUp(uint64_t n) {
    return (n + 7) / 8 * 8;
}

template <typename T> T recordAt(const char* table, size_t index) {
    T record;
    std::memcpy(&record, table + index * sizeof(T), sizeof(T));
    return record;
}

struct Header {
    char magic[8] = {};
    uint32_t version = 0;
    uint32_t headerSize = 0;
    uint64_t fileSize = 0;
    uint64_t texts = 0, words = 0, postings = 0, cues = 0, thumbs = 0;
    uint64_t textsAt = 0, wordsAt = 0, postingsAt = 0, cuesAt = 0, thumbsAt = 0;
    uint64_t stringsAt = 0, stringsSize = 0;
    uint64_t checksum = 0; // of the header with this at 0, then of the texts' and thumbs' tables
};

uint64_t checksumOf(const Header& header, std::string_view texts, std::string_view thumbs) {
    Header zeroed = header;
    zeroed.checksum = 0;
    uint64_t hash =
        checksumOf(std::string_view(reinterpret_cast<const char*>(&zeroed), sizeof zeroed));
    return checksumOf(thumbs, checksumOf(texts, hash));
}

} // namespace

IndexFile::IndexFile(std::unique_ptr<platform::MappedFile> mapped)
    : m_mapped(std::move(mapped))
    , m_bytes(m_mapped->bytes()) {}

std::unique_ptr<IndexFile> IndexFile::open(const std::filesystem::path& path,
                                           std::string* refused) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return nullptr;
    if (std::filesystem::file_size(path, error) < sizeof(Header) + sizeof(Trailer)) {
        *refused = "it is cut short";
        return nullptr;
    }
    auto mapped = platform::MappedFile::open(path);
    if (!mapped) {
        *refused = "it cannot be mapped";
        return nullptr;
    }
    std::unique_ptr<IndexFile> file(new IndexFile(std::move(mapped)));
    if (!file->check(refused))
        return nullptr;
    return file;
}

bool IndexFile::check(std::string* refused) {
    const auto refuse = [refused](const char* why) {
        *refused = why;
        return false;
    };
    const uint64_t size = m_bytes.size();
    if (size < sizeof(Header) + sizeof(Trailer))
        return refuse("it is cut short");
    Header header;
    std::memcpy(&header, m_bytes.data(), sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0)
        return refuse("it is not an index file");
    if (header.version != kVersion || header.headerSize != sizeof(Header))
        return refuse("it is of another version");
    if (header.fileSize != size)
        return refuse("it is cut short");
    const uint64_t end = size - sizeof(Trailer); // where the tables must end
    // A table of `count` records of `bytes` each at `at`: inside the file, aligned.
    const auto fits = [end](uint64_t at, uint64_t count, uint64_t bytes) {
        return at % 8 == 0 && at <= end && count <= (end - at) / bytes;
    };
    if (!fits(header.textsAt, header.texts, sizeof(TextRecord)) ||
        !fits(header.wordsAt, header.words, sizeof(WordRecord)) ||
        !fits(header.postingsAt, header.postings, sizeof(Posting)) ||
        !fits(header.cuesAt, header.cues, sizeof(Cue)) ||
        !fits(header.thumbsAt, header.thumbs, sizeof(StringRef)) ||
        !fits(header.stringsAt, header.stringsSize, 1) ||
        header.texts > std::numeric_limits<uint32_t>::max())
        return refuse("its tables do not fit in it");
    const std::string_view texts =
        m_bytes.substr(header.textsAt, header.texts * sizeof(TextRecord));
    const std::string_view thumbs =
        m_bytes.substr(header.thumbsAt, header.thumbs * sizeof(StringRef));
    Trailer trailer;
    std::memcpy(&trailer, m_bytes.data() + end, sizeof trailer);
    const uint64_t checksum = checksumOf(header, texts, thumbs);
    if (std::memcmp(trailer.magic, kEndMagic, sizeof kEndMagic) != 0 ||
        trailer.checksum != header.checksum || checksum != header.checksum)
        return refuse("it is damaged");

    m_texts = size_t(header.texts);
    m_words = size_t(header.words);
    m_postings = size_t(header.postings);
    m_cues = size_t(header.cues);
    m_thumbs = size_t(header.thumbs);
    m_textTable = m_bytes.data() + header.textsAt;
    m_wordTable = m_bytes.data() + header.wordsAt;
    m_postingTable = reinterpret_cast<const Posting*>(m_bytes.data() + header.postingsAt);
    m_cueTable = reinterpret_cast<const Cue*>(m_bytes.data() + header.cuesAt);
    m_thumbTable = m_bytes.data() + header.thumbsAt;
    m_strings = m_bytes.substr(header.stringsAt, header.stringsSize);
    // The words' table is not summed (a large vocabulary is megabytes a start would read), but
    // it must be what the writer makes: every word in the strings, in byte order, and their
    // postings one after another, all of them. A posting itself is checked when it is used.
    uint64_t postings = 0;
    std::string_view previous;
    for (size_t w = 0; w < m_words; ++w) {
        const auto record = recordAt<WordRecord>(m_wordTable, w);
        const std::string_view word = string(record.word.at, record.word.size);
        if (word.empty() || (w > 0 && word <= previous) || record.postingsFirst != postings ||
            record.postingsCount > m_postings - postings)
            return refuse("its words are damaged");
        postings += record.postingsCount;
        previous = word;
    }
    if (postings != m_postings)
        return refuse("its words are damaged");
    // The texts' table is whole (its checksum says so); what it names must be in the file too.
    for (size_t slot = 0; slot < m_texts; ++slot) {
        const auto record = recordAt<TextRecord>(m_textTable, slot);
        for (const StringRef& ref : {record.id, record.title, record.simpleData, record.stamp,
                                     record.text, record.folderStamp})
            if (ref.at > m_strings.size() || ref.size > m_strings.size() - ref.at)
                return refuse("its tables do not fit in it");
        if (record.id.size == 0 || record.thumbsFirst > m_thumbs ||
            record.thumbsCount > m_thumbs - record.thumbsFirst || record.cuesFirst > m_cues ||
            record.cuesCount > m_cues - record.cuesFirst)
            return refuse("its tables do not fit in it");
    }
    return true;
}

std::string_view IndexFile::string(uint64_t at, uint64_t size) const {
    if (at > m_strings.size() || size > m_strings.size() - at)
        return {};
    return m_strings.substr(size_t(at), size_t(size));
}

IndexFile::Text IndexFile::text(uint32_t slot) const {
    const auto r = recordAt<TextRecord>(m_textTable, slot);
    const auto s = [this](const StringRef& ref) { return string(ref.at, ref.size); };
    return {s(r.id),
            s(r.title),
            s(r.simpleData),
            s(r.stamp),
            s(r.text),
            s(r.folderStamp),
            std::span<const Cue>(m_cueTable + r.cuesFirst, size_t(r.cuesCount))};
}

std::vector<std::string> IndexFile::thumbs(uint32_t slot) const {
    const auto r = recordAt<TextRecord>(m_textTable, slot);
    std::vector<std::string> thumbs;
    for (uint64_t i = 0; i < r.thumbsCount; ++i) {
        const auto ref = recordAt<StringRef>(m_thumbTable, size_t(r.thumbsFirst + i));
        thumbs.emplace_back(string(ref.at, ref.size));
    }
    return thumbs;
}

std::string_view IndexFile::wordAt(size_t index) const {
    const auto r = recordAt<WordRecord>(m_wordTable, index);
    return string(r.word.at, r.word.size);
}

std::span<const IndexFile::Posting> IndexFile::postingsOf(size_t word) const {
    const auto r = recordAt<WordRecord>(m_wordTable, word);
    if (r.postingsFirst > m_postings || r.postingsCount > m_postings - r.postingsFirst)
        return {};
    return {m_postingTable + r.postingsFirst, size_t(r.postingsCount)};
}

std::pair<size_t, size_t> IndexFile::wordsBeginningWith(std::string_view prefix) const {
    size_t low = 0, high = m_words;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (wordAt(middle) < prefix)
            low = middle + 1;
        else
            high = middle;
    }
    size_t end = low;
    while (end < m_words && wordAt(end).starts_with(prefix))
        ++end;
    return {low, end};
}

std::string IndexFile::bytesOf(std::span<const TextToWrite> texts,
                               std::span<const WordToWrite> words) {
    Header header;
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.headerSize = sizeof(Header);
    header.texts = texts.size();
    header.words = words.size();
    uint64_t strings = 0;
    for (const TextToWrite& t : texts) {
        header.cues += t.cues.size();
        header.thumbs += t.thumbs.size();
        strings += t.id.size() + t.title.size() + t.simpleData.size() + t.stamp.size() +
                   t.text.size() + t.folderStamp.size();
        for (const std::string_view thumb : t.thumbs)
            strings += thumb.size();
    }
    for (const WordToWrite& w : words) {
        header.postings += w.postings.size();
        strings += w.word.size();
    }
    header.textsAt = roundUp(sizeof(Header));
    header.wordsAt = roundUp(header.textsAt + header.texts * sizeof(TextRecord));
    header.postingsAt = roundUp(header.wordsAt + header.words * sizeof(WordRecord));
    header.cuesAt = roundUp(header.postingsAt + header.postings * sizeof(Posting));
    header.thumbsAt = roundUp(header.cuesAt + header.cues * sizeof(Cue));
    header.stringsAt = roundUp(header.thumbsAt + header.thumbs * sizeof(StringRef));
    header.stringsSize = strings;
    header.fileSize = roundUp(header.stringsAt + strings) + sizeof(Trailer);

    std::string out(size_t(header.fileSize), '\0');
    char* const base = out.data();
    uint64_t stringAt = 0;
    const auto put = [&](std::string_view s) {
        std::memcpy(base + header.stringsAt + stringAt, s.data(), s.size());
        const StringRef ref{stringAt, s.size()};
        stringAt += s.size();
        return ref;
    };
    // The texts' own words go last, after every short string: a start touches the ids and
    // stamps, and the system maps the pages around each one it touches (fault-around), so that
    // ids between the texts would bring every text in with them.
    std::vector<TextRecord> records(texts.size());
    uint64_t cue = 0, thumb = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        const TextToWrite& t = texts[i];
        TextRecord& r = records[i];
        r.id = put(t.id);
        r.title = put(t.title);
        r.simpleData = put(t.simpleData);
        r.stamp = put(t.stamp);
        r.folderStamp = put(t.folderStamp);
        r.cuesFirst = cue;
        r.cuesCount = t.cues.size();
        if (!t.cues.empty())
            std::memcpy(base + header.cuesAt + cue * sizeof(Cue), t.cues.data(),
                        t.cues.size() * sizeof(Cue));
        cue += t.cues.size();
        r.thumbsFirst = thumb;
        r.thumbsCount = t.thumbs.size();
        for (const std::string_view address : t.thumbs) {
            const StringRef ref = put(address);
            std::memcpy(base + header.thumbsAt + thumb++ * sizeof(StringRef), &ref, sizeof ref);
        }
    }
    uint64_t posting = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const WordToWrite& w = words[i];
        const WordRecord r{put(w.word), posting, w.postings.size()};
        std::memcpy(base + header.wordsAt + i * sizeof(WordRecord), &r, sizeof r);
        if (!w.postings.empty())
            std::memcpy(base + header.postingsAt + posting * sizeof(Posting), w.postings.data(),
                        w.postings.size() * sizeof(Posting));
        posting += w.postings.size();
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        records[i].text = put(texts[i].text);
        std::memcpy(base + header.textsAt + i * sizeof(TextRecord), &records[i],
                    sizeof(TextRecord));
    }
    header.checksum = checksumOf(
        header, std::string_view(base + header.textsAt, header.texts * sizeof(TextRecord)),
        std::string_view(base + header.thumbsAt, header.thumbs * sizeof(StringRef)));
    std::memcpy(base, &header, sizeof header);
    Trailer trailer{header.checksum, {}};
    std::memcpy(trailer.magic, kEndMagic, sizeof kEndMagic);
    std::memcpy(base + header.fileSize - sizeof(Trailer), &trailer, sizeof trailer);
    return out;
}
