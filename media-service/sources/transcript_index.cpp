#include "sources/transcript_index.h"

#include "platform/system.h"
#include "sources/search.h"
#include "sources/whole_files.h"

#include <nlohmann/json.hpp>

#include <QChar>

#include <algorithm>
#include <bit>
#include <cstdio>

namespace {

// The code point that begins at byte `at` of valid UTF-8, and the byte after it.
char32_t codePointAt(std::string_view text, size_t at, size_t* next = nullptr) {
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    char32_t c = byte(at);
    size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (at + width > text.size())
        width = 1;
    if (width > 1) {
        c &= 0x7F >> width;
        for (size_t i = 1; i < width; ++i)
            c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (next)
        *next = at + width;
    return c;
}

size_t nextChar(std::string_view text, size_t at) {
    size_t next = at;
    codePointAt(text, at, &next);
    return next;
}

size_t previousChar(std::string_view text, size_t at) {
    do
        --at;
    while (at > 0 && (uint8_t(text[at]) & 0xC0) == 0x80);
    return at;
}

// Whether the character at `at` belongs to a word, by forEachWord's rule.
bool inWord(std::string_view text, size_t at) {
    if (at >= text.size())
        return false;
    const char32_t c = codePointAt(text, at);
    return c == U'_' || QChar::isLetterOrNumber(c);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The folded words of the text, each once, with the byte where it first comes.
std::vector<std::pair<std::string, uint32_t>> distinctWords(std::string_view text) {
    std::unordered_map<std::string, uint32_t> first;
    forEachWord(text, [&first](std::string_view word, size_t begin, size_t) {
        first.try_emplace(std::string(word), uint32_t(begin));
    });
    return {first.begin(), first.end()};
}

std::string metaLine(const SourceEntry& entry, const std::string& stamp) {
    const nlohmann::json meta = {{"stamp", stamp},
                                 {"title", entry.title},
                                 {"simple_data", entry.simpleData},
                                 {"thumbs", entry.thumbs}};
    return meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

TranscriptIndex::TranscriptIndex(std::filesystem::path folder)
    : m_folder(std::move(folder)) {
    if (m_folder.empty())
        return;
    std::filesystem::create_directories(m_folder);
    removePartFiles(m_folder); // left by a service that was killed in mid-write
    load();
}

void TranscriptIndex::load() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(m_folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        if (it->path().extension() == ".txt" && isIdentifier(platform::utf8Of(it->path().stem())))
            files.push_back(it->path());
    std::sort(files.begin(), files.end()); // the same order at every start
    for (const auto& file : files) {
        const auto whole = readWholeFile(file, kLongestText + 64 * 1024);
        const size_t lineEnd = whole ? whole->find('\n') : std::string::npos;
        const auto meta =
            lineEnd == std::string::npos
                ? nlohmann::json()
                : nlohmann::json::parse(std::string_view(*whole).substr(0, lineEnd), nullptr,
                                        /*allow_exceptions=*/false);
        const auto text = [&](const char* name) {
            const auto member = meta.find(name);
            return member != meta.end() && member->is_string() ? member->get<std::string>()
                                                               : std::string();
        };
        if (!meta.is_object()) {
            std::fprintf(stderr, "media-service: %s in the transcript index cannot be read\n",
                         platform::utf8Of(file.filename()).c_str());
            continue;
        }
        SourceEntry entry{platform::utf8Of(file.stem()), text("title"), text("simple_data"), {}};
        if (const auto thumbs = meta.find("thumbs"); thumbs != meta.end() && thumbs->is_array())
            for (const auto& thumb : *thumbs)
                if (thumb.is_string())
                    entry.thumbs.push_back(thumb.get<std::string>());
        putLocked(std::move(entry), validUtf8(std::string_view(*whole).substr(lineEnd + 1)),
                  text("stamp"));
    }
}

bool TranscriptIndex::put(const SourceEntry& entry, std::string_view text,
                          const std::string& stamp) {
    std::string kept = validUtf8(text.substr(0, kLongestText));
    {
        std::shared_lock guard(m_lock);
        const auto found = m_slots.find(entry.id);
        if (found != m_slots.end()) {
            const Text& now = m_texts[found->second];
            if (now.stamp == stamp && now.text == kept && now.entry.title == entry.title &&
                now.entry.simpleData == entry.simpleData && now.entry.thumbs == entry.thumbs)
                return true; // the same again: nothing to write
        }
    }
    bool written = true;
    if (!m_folder.empty())
        written = writeWholeFile(m_folder / platform::pathOf(entry.id + ".txt"),
                                 metaLine(entry, stamp) + "\n" + kept);
    std::unique_lock guard(m_lock);
    putLocked(entry, std::move(kept), stamp);
    return written;
}

void TranscriptIndex::putLocked(SourceEntry entry, std::string text, std::string stamp) {
    removeLocked(entry.id);
    const auto slot = uint32_t(m_texts.size());
    for (auto& [word, at] : distinctWords(text)) {
        auto found = m_words.find(word);
        if (found == m_words.end())
            found = m_words.emplace(std::move(word), std::vector<Posting>()).first;
        found->second.push_back({slot, at});
    }
    m_slots[entry.id] = slot;
    m_texts.push_back({std::move(entry), std::move(stamp), std::move(text)});
}

void TranscriptIndex::remove(const std::string& id) {
    {
        std::unique_lock guard(m_lock);
        if (!m_slots.contains(id))
            return;
        removeLocked(id);
    }
    if (!m_folder.empty()) {
        std::error_code error;
        std::filesystem::remove(m_folder / platform::pathOf(id + ".txt"), error);
    }
}

void TranscriptIndex::removeLocked(const std::string& id) {
    const auto found = m_slots.find(id);
    if (found == m_slots.end())
        return;
    const uint32_t slot = found->second;
    Text& gone = m_texts[slot];
    for (const auto& [word, at] : distinctWords(gone.text)) {
        const auto postings = m_words.find(word);
        if (postings == m_words.end())
            continue;
        auto& list = postings->second;
        const auto it = std::lower_bound(list.begin(), list.end(), slot,
                                         [](const Posting& p, uint32_t s) { return p.slot < s; });
        if (it != list.end() && it->slot == slot)
            list.erase(it);
        if (list.empty())
            m_words.erase(postings);
    }
    gone = Text();
    m_slots.erase(found);
}

std::optional<std::string> TranscriptIndex::stamp(const std::string& id) const {
    std::shared_lock guard(m_lock);
    const auto found = m_slots.find(id);
    return found == m_slots.end() ? std::nullopt : std::optional(m_texts[found->second].stamp);
}

std::optional<SourceEntry> TranscriptIndex::entry(const std::string& id) const {
    std::shared_lock guard(m_lock);
    const auto found = m_slots.find(id);
    return found == m_slots.end() ? std::nullopt : std::optional(m_texts[found->second].entry);
}

std::vector<std::string> TranscriptIndex::ids() const {
    std::shared_lock guard(m_lock);
    std::vector<std::string> ids;
    ids.reserve(m_slots.size());
    for (const Text& text : m_texts)
        if (!text.entry.id.empty())
            ids.push_back(text.entry.id);
    return ids;
}

size_t TranscriptIndex::size() const {
    std::shared_lock guard(m_lock);
    return m_slots.size();
}

std::vector<TranscriptIndex::Match> TranscriptIndex::find(std::string_view query,
                                                          const Place& place) const {
    std::vector<std::string> words;
    forEachWord(query, [&words](std::string_view word, size_t, size_t) {
        if (words.size() < 64 && std::find(words.begin(), words.end(), word) == words.end())
            words.emplace_back(word);
    });
    if (words.empty())
        return {};

    std::shared_lock guard(m_lock);
    // For each text, which of the query's words it holds and where the first of them comes.
    std::vector<uint64_t> held(m_texts.size());
    std::vector<uint32_t> first(m_texts.size(), UINT32_MAX);
    for (size_t i = 0; i < words.size(); ++i)
        for (auto it = m_words.lower_bound(words[i]);
             it != m_words.end() && it->first.starts_with(words[i]); ++it)
            for (const Posting& posting : it->second) {
                held[posting.slot] |= uint64_t(1) << i;
                first[posting.slot] = std::min(first[posting.slot], posting.at);
            }

    struct Ranked {
        size_t words, place;
        uint32_t slot;
    };
    std::vector<Ranked> ranked;
    for (uint32_t slot = 0; slot < held.size(); ++slot)
        if (held[slot] != 0)
            if (const auto at = place(m_texts[slot].entry.id))
                ranked.push_back({size_t(std::popcount(held[slot])), *at, slot});
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.words != b.words ? a.words > b.words : a.place < b.place;
    });
    std::vector<Match> found;
    found.reserve(ranked.size());
    for (const Ranked& r : ranked) {
        const Text& text = m_texts[r.slot];
        SourceEntry entry = text.entry;
        entry.simpleData = passage(text.text, first[r.slot]);
        found.push_back({std::move(entry), r.words});
    }
    return found;
}

std::string TranscriptIndex::passage(std::string_view text, size_t at, size_t length) {
    at = std::min(at, text.size());
    // Room for a quarter of the passage before the word, more when the text ends soon after.
    size_t after = 0;
    for (size_t i = at; i < text.size() && after < length; i = nextChar(text, i))
        ++after;
    const size_t before = std::max(length / 4, length - after);
    size_t start = at;
    for (size_t n = 0; n < before && start > 0; ++n)
        start = previousChar(text, start);
    if (start > 0) {
        // Cut: from a word's beginning (the next one's, or the matched word's), not from inside
        // one nor from the punctuation after it.
        if (inWord(text, previousChar(text, start)))
            while (start < at && inWord(text, start))
                start = nextChar(text, start);
        while (start < at && !inWord(text, start))
            start = nextChar(text, start);
    }

    size_t end = start;
    for (size_t n = 0; n < length && end < text.size(); ++n)
        end = nextChar(text, end);
    if (end < text.size() && inWord(text, end) && inWord(text, previousChar(text, end))) {
        // Back to the end of the last whole word, unless that leaves nothing of the match.
        size_t back = end;
        while (back > start && inWord(text, previousChar(text, back)))
            back = previousChar(text, back);
        if (back > at)
            end = back;
    }
    while (end > start && isSpace(text[end - 1]))
        --end;

    const auto onlySpace = [&](size_t from, size_t to) {
        return std::all_of(text.begin() + std::ptrdiff_t(from), text.begin() + std::ptrdiff_t(to),
                           isSpace);
    };
    std::string out;
    if (!onlySpace(0, start))
        out += "…";
    bool space = false;
    for (size_t i = start; i < end; ++i) {
        if (isSpace(text[i])) {
            space = true;
            continue;
        }
        if (space && !out.empty() && out != "…")
            out += ' ';
        space = false;
        out += text[i];
    }
    if (!onlySpace(end, text.size()))
        out += "…";
    return out;
}
