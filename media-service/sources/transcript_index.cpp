#include "sources/transcript_index.h"

#include "jobs/every_core.h"
#include "platform/system.h"
#include "sources/captions.h"
#include "sources/search.h"
#include "sources/whole_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <deque>
#include <unordered_set>

namespace {

// The texts of the index are valid UTF-8 (made so on the way in): a character ends where the
// next one's first byte is, found without decoding it.
size_t nextChar(std::string_view text, size_t at) {
    do
        ++at;
    while (at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80);
    return at;
}

size_t previousChar(std::string_view text, size_t at) {
    do
        --at;
    while (at > 0 && (uint8_t(text[at]) & 0xC0) == 0x80);
    return at;
}

// Whether the character at `at` belongs to a word, by forEachWord's rule.
bool inWord(std::string_view text, size_t at) {
    return at < text.size() && wordCharacter(codePointAt(text, at).c).inWord;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string metaLine(const SourceEntry& entry, const std::string& stamp,
                     const std::vector<Cue>& cues) {
    nlohmann::json meta = {{"stamp", stamp},
                           {"title", entry.title},
                           {"simple_data", entry.simpleData},
                           {"thumbs", entry.thumbs}};
    std::string line = meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!cues.empty()) { // after the rest, written as it is: the times are only numbers
        line.pop_back();
        line += ",\"cues\":" + cuesJson(cues) + "}";
    }
    return line;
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
    openFile();
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(m_folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        if (it->path().extension() == ".txt" && isIdentifier(platform::utf8Of(it->path().stem())))
            files.push_back(it->path());
    std::sort(files.begin(), files.end()); // the same order at every start
    std::unordered_set<std::string> listed;
    std::vector<Put> kept;
    for (const auto& file : files) {
        const std::string id = platform::utf8Of(file.stem());
        listed.insert(id);
        // The index's file has it as it is in the folder: nothing to read.
        if (const auto found = m_slots.find(id);
            found != m_slots.end() && found->second < filed()) {
            const std::string_view filedStamp = m_file->text(found->second).folderStamp;
            if (!filedStamp.empty() && filedStamp == platform::fileStamp(file))
                continue;
        }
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
        SourceEntry entry{id, text("title"), text("simple_data"), {}};
        if (const auto thumbs = meta.find("thumbs"); thumbs != meta.end() && thumbs->is_array())
            for (const auto& thumb : *thumbs)
                if (thumb.is_string())
                    entry.thumbs.push_back(thumb.get<std::string>());
        std::string words = validUtf8(std::string_view(*whole).substr(lineEnd + 1, kLongestText));
        std::vector<Cue> cues;
        if (const auto times = meta.find("cues"); times != meta.end())
            cues = cuesFromJson(times->dump(), words.size());
        kept.push_back(
            {std::move(entry), std::move(words), text("stamp"), Kept::InFolder, std::move(cues)});
    }
    // What the file kept in the folder and is not there any more has gone from the index too.
    for (uint32_t slot = 0; slot < filed(); ++slot)
        if (const IndexFile::Text filedText = m_file->text(slot);
            m_filedLive[slot] && !filedText.folderStamp.empty() &&
            !listed.contains(std::string(filedText.id)))
            removeLocked(std::string(filedText.id));
    add(std::move(kept));
}

void TranscriptIndex::openFile() {
    std::string refused;
    m_file = IndexFile::open(m_folder / kFileName, &refused);
    if (!refused.empty())
        std::fprintf(stderr,
                     "media-service: the transcript index's file is left aside (%s): the index "
                     "is made again from the texts\n",
                     refused.c_str());
    m_filedLive.assign(filed(), true);
    m_texts.clear();
    m_slots.clear();
    for (Shard& shard : m_shards)
        shard = Shard();
    m_ordered.clear();
    for (uint32_t slot = 0; slot < filed(); ++slot)
        if (!m_slots.emplace(std::string(m_file->text(slot).id), slot).second)
            m_filedLive[slot] = false; // never written so: the first of an id holds
    if (m_file)
        m_inFile = m_changes;
}

bool TranscriptIndex::keepInFile() {
    if (m_folder.empty())
        return true;
    // Written and flushed beside the file while searches go on, then put in place. Windows
    // replaces no file that is mapped: only that last step holds the index, the old file let
    // go first and mapped again if it stays.
    const auto path = m_folder / kFileName;
    uint64_t changes = 0;
    std::unique_ptr<platform::StagedFile> staged;
    std::string failure;
    {
        std::shared_lock guard(m_lock);
        if (m_changes == m_inFile)
            return true;
        changes = m_changes;
        staged = platform::StagedFile::stage(path, fileBytes(), failure);
    }
    if (!staged) {
        std::fprintf(stderr, "media-service: the transcript index's file cannot be written: %s\n",
                     failure.c_str());
        return false;
    }
    std::unique_lock guard(m_lock);
    if (m_changes != changes)
        return false; // changed meanwhile: the next start writes it
    m_file.reset();
    if (const auto refusal = staged->putInPlace()) {
        std::fprintf(stderr, "media-service: the transcript index's file cannot be written: %s\n",
                     refusal->c_str());
        std::string refused;
        m_file = IndexFile::open(path, &refused);
        if (m_file && m_file->size() == m_filedLive.size())
            return false;
        // It cannot be mapped again: what it held is read again at the next start, and the
        // texts put since take the slots from the first.
        m_file.reset();
        const auto had = uint32_t(m_filedLive.size());
        m_filedLive.clear();
        std::erase_if(m_slots, [had](const auto& pair) { return pair.second < had; });
        for (auto& [id, slot] : m_slots)
            slot -= had;
        return false;
    }
    openFile();
    if (!m_file) {
        // The file just written cannot be read: everything from the texts, once more.
        load();
        return false;
    }
    return true;
}

std::string TranscriptIndex::fileBytes() const {
    // The texts in their slots' order, filed ones first, numbered anew.
    constexpr uint32_t kNone = UINT32_MAX;
    const size_t filedCount = filed();
    std::vector<uint32_t> renumbered(filedCount + m_texts.size(), kNone);
    std::vector<IndexFile::TextToWrite> texts;
    std::deque<std::vector<std::string>> filedThumbs;
    std::deque<std::string> folderStamps;
    for (uint32_t slot = 0; slot < filedCount; ++slot) {
        if (!m_filedLive[slot])
            continue;
        const IndexFile::Text t = m_file->text(slot);
        const std::vector<std::string>& thumbs = filedThumbs.emplace_back(m_file->thumbs(slot));
        renumbered[slot] = uint32_t(texts.size());
        texts.push_back({t.id, t.title, t.simpleData, t.stamp, t.text, t.folderStamp,
                         std::vector<std::string_view>(thumbs.begin(), thumbs.end()), t.cues});
    }
    for (size_t i = 0; i < m_texts.size(); ++i) {
        const Text& t = m_texts[i];
        if (t.entry.id.empty())
            continue;
        const std::string& folderStamp = folderStamps.emplace_back(
            t.inFolder ? platform::fileStamp(m_folder / platform::pathOf(t.entry.id + ".txt"))
                       : std::string());
        renumbered[filedCount + i] = uint32_t(texts.size());
        texts.push_back(
            {t.entry.id, t.entry.title, t.entry.simpleData, t.stamp, t.text, folderStamp,
             std::vector<std::string_view>(t.entry.thumbs.begin(), t.entry.thumbs.end()), t.cues});
    }
    // Every word once, in byte order, the filed postings before those put since: the slots'
    // order, as they were numbered.
    struct WordFrom {
        std::string_view word;
        bool filed;
        size_t index; // the file's word; or the word's index in its shard times kShards + shard
    };
    std::vector<WordFrom> sources;
    if (m_file)
        for (size_t w = 0; w < m_file->words(); ++w)
            sources.push_back({m_file->wordAt(w), true, w});
    for (const auto& [word, id] : m_ordered)
        sources.push_back({word, false, id});
    std::stable_sort(sources.begin(), sources.end(),
                     [](const WordFrom& a, const WordFrom& b) { return a.word < b.word; });
    std::vector<IndexFile::WordToWrite> words;
    for (size_t i = 0; i < sources.size();) {
        IndexFile::WordToWrite word{sources[i].word, {}};
        for (; i < sources.size() && sources[i].word == word.word; ++i) {
            const WordFrom& from = sources[i];
            if (from.filed) {
                for (const Posting& p : m_file->postingsOf(from.index))
                    if (p.slot < filedCount && renumbered[p.slot] != kNone)
                        word.postings.push_back({renumbered[p.slot], p.at});
            } else {
                const auto& known = m_shards[from.index % kShards].known[from.index / kShards];
                for (const Posting& p : known.postings)
                    if (renumbered[filedCount + p.slot] != kNone)
                        word.postings.push_back({renumbered[filedCount + p.slot], p.at});
            }
        }
        if (!word.postings.empty() && !word.word.empty())
            words.push_back(std::move(word));
    }
    return IndexFile::bytesOf(texts, words);
}

TranscriptIndex::View TranscriptIndex::view(uint32_t slot) const {
    if (slot < filed()) {
        const IndexFile::Text t = m_file->text(slot);
        return {t.id, t.title, t.simpleData, t.stamp, t.text, t.cues};
    }
    const Text& t = m_texts[slot - filed()];
    return {t.entry.id, t.entry.title, t.entry.simpleData, t.stamp, t.text, t.cues};
}

std::vector<std::string> TranscriptIndex::thumbsAt(uint32_t slot) const {
    return slot < filed() ? m_file->thumbs(slot) : m_texts[slot - filed()].entry.thumbs;
}

SourceEntry TranscriptIndex::entryAt(uint32_t slot) const {
    if (slot >= filed())
        return m_texts[slot - filed()].entry;
    const IndexFile::Text t = m_file->text(slot);
    return {std::string(t.id), std::string(t.title), std::string(t.simpleData),
            m_file->thumbs(slot)};
}

bool TranscriptIndex::sameAs(uint32_t slot, const Put& put) const {
    const View now = view(slot);
    return now.stamp == put.stamp && now.text == put.text &&
           std::equal(now.cues.begin(), now.cues.end(), put.cues.begin(), put.cues.end()) &&
           now.title == put.entry.title && now.simpleData == put.entry.simpleData &&
           thumbsAt(slot) == put.entry.thumbs;
}

bool TranscriptIndex::put(const SourceEntry& entry, const TimedText& text, const std::string& stamp,
                          Kept kept) {
    std::vector<Put> one;
    one.push_back({entry, text.text, stamp, kept, text.cues});
    return put(std::move(one));
}

bool TranscriptIndex::put(std::vector<Put> texts) {
    onEveryCore(texts.size(), [&texts](size_t i) {
        Put& put = texts[i];
        TimedText timed(std::move(put.text), std::move(put.cues));
        if (timed.text.size() > kLongestText) {
            timed.text.resize(kLongestText);
            std::erase_if(timed.cues, [](const Cue& cue) { return cue.at >= kLongestText; });
        }
        timed = validText(std::move(timed));
        put.text = std::move(timed.text);
        put.cues = std::move(timed.cues);
    });
    {
        // Those the index has already, just as they are, need nothing.
        std::shared_lock guard(m_lock);
        std::erase_if(texts, [this](const Put& put) {
            const auto found = m_slots.find(put.entry.id);
            return found != m_slots.end() && sameAs(found->second, put);
        });
    }
    bool written = true;
    if (!m_folder.empty())
        for (const Put& put : texts) {
            const auto file = m_folder / platform::pathOf(put.entry.id + ".txt");
            std::error_code error;
            if (put.kept == Kept::InFolder)
                written = writeWholeFile(file, metaLine(put.entry, put.stamp, put.cues) + "\n" +
                                                   put.text) &&
                          written;
            else
                std::filesystem::remove(file, error); // an earlier text of the service's own
        }
    add(std::move(texts));
    return written;
}

void TranscriptIndex::add(std::vector<Put> texts) {
    {
        // An id given twice: its last text.
        std::unordered_set<std::string_view> seen;
        for (size_t i = texts.size(); i-- > 0;)
            if (!seen.insert(texts[i].entry.id).second)
                texts[i].entry.id.clear();
        std::erase_if(texts, [](const Put& put) { return put.entry.id.empty(); });
    }
    // A share at a time: the words of the texts worked out (no lock held: searches go on
    // meanwhile), then put in the index.
    constexpr size_t kShare = 256;
    for (size_t from = 0; from < texts.size(); from += kShare) {
        const std::span share(texts.begin() + std::ptrdiff_t(from),
                              std::min(kShare, texts.size() - from));
        std::vector<Words> words(share.size());
        onEveryCore(share.size(), [&](size_t i) { words[i] = wordsOf(share[i].text); });
        std::unique_lock guard(m_lock);
        putLocked(share, words);
    }
}

TranscriptIndex::Words TranscriptIndex::wordsOf(std::string_view text) {
    Words out;
    // Each word once: the words so far by their hash, open addressing over a power of two of
    // cells (an index into out.words + 1; 0: an empty cell), at most half of them in use.
    std::vector<uint32_t> cells(1024);
    const auto place = [&cells](size_t hash, std::string_view word, const Words& seen) {
        const size_t mask = cells.size() - 1;
        size_t at = hash & mask;
        while (cells[at] != 0 && seen.words[cells[at] - 1].text != word)
            at = (at + 1) & mask;
        return at;
    };
    forEachWord(text, [&](std::string_view word, size_t begin, size_t) {
        const size_t hash = std::hash<std::string_view>()(word);
        const size_t at = place(hash, word, out);
        if (cells[at] != 0)
            return; // it came before
        if (word.data() != text.data() + begin)
            word = out.changed.emplace_back(word); // folded: not in the text as it is
        out.words.push_back({word, hash, uint32_t(begin)});
        cells[at] = uint32_t(out.words.size());
        if (out.words.size() * 2 > cells.size()) {
            cells.assign(cells.size() * 2, 0);
            for (size_t i = 0; i < out.words.size(); ++i)
                cells[place(out.words[i].hash, out.words[i].text, out)] = uint32_t(i + 1);
        }
    });
    return out;
}

std::optional<uint32_t> TranscriptIndex::Shard::find(std::string_view word, size_t hash) const {
    if (cells.empty())
        return std::nullopt;
    const size_t mask = cells.size() - 1;
    const auto tag = uint32_t(hash >> 32);
    for (size_t at = hash & mask; cells[at].second != 0; at = (at + 1) & mask)
        if (cells[at].first == tag && known[cells[at].second - 1].word == word)
            return cells[at].second - 1;
    return std::nullopt;
}

uint32_t TranscriptIndex::Shard::add(const Word& word) {
    if (const auto index = find(word.text, word.hash))
        return *index;
    const auto index = uint32_t(known.size());
    known.push_back({std::string(word.text), word.hash, {}});
    if (known.size() * 2 <= cells.size()) {
        place(index);
        return index;
    }
    // At most half the cells in use: twice as many, every word placed again.
    cells.assign(std::max<size_t>(256, cells.size() * 2), {0, 0});
    for (uint32_t i = 0; i < known.size(); ++i)
        place(i);
    return index;
}

void TranscriptIndex::Shard::place(uint32_t index) {
    const size_t hash = known[index].hash;
    const size_t mask = cells.size() - 1;
    size_t at = hash & mask;
    while (cells[at].second != 0)
        at = (at + 1) & mask;
    cells[at] = {uint32_t(hash >> 32), index + 1};
}

void TranscriptIndex::putLocked(std::span<Put> texts, const std::vector<Words>& words) {
    // The texts take their slots first; they are moved in at the end, as `words` view them.
    std::vector<uint32_t> slotOf;
    size_t postings = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        removeLocked(texts[i].entry.id);
        slotOf.push_back(uint32_t(m_texts.size())); // among the texts put since the file
        m_slots[texts[i].entry.id] = uint32_t(filed() + slotOf.back());
        const bool inFolder = texts[i].kept == Kept::InFolder;
        m_texts.push_back({std::move(texts[i].entry),
                           std::move(texts[i].stamp),
                           {},
                           std::move(texts[i].cues),
                           inFolder});
        postings += words[i].words.size();
    }
    ++m_changes;
    // Each shard's words on a core of its own, the texts in order, so that every word's
    // postings stay in slot order; a few words are not worth the threads. The words a shard
    // did not know are those it has after the ones it had.
    std::array<size_t, kShards> known;
    for (size_t k = 0; k < kShards; ++k)
        known[k] = m_shards[k].known.size();
    const auto fill = [&](size_t k) {
        Shard& shard = m_shards[k];
        for (size_t i = 0; i < texts.size(); ++i)
            for (const Word& word : words[i].words)
                if (shardOf(word.hash) == k)
                    shard.known[shard.add(word)].postings.push_back({slotOf[i], word.at});
    };
    if (postings < 20000)
        for (size_t k = 0; k < kShards; ++k)
            fill(k);
    else
        onEveryCore(kShards, fill);
    for (uint32_t k = 0; k < kShards; ++k)
        for (size_t index = known[k]; index < m_shards[k].known.size(); ++index)
            m_ordered.emplace(m_shards[k].known[index].word, uint32_t(index) * kShards + k);
    for (size_t i = 0; i < texts.size(); ++i)
        m_texts[slotOf[i]].text = std::move(texts[i].text);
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
    ++m_changes;
    if (found->second < filed()) {
        m_filedLive[found->second] = false; // its postings stay in the file, passed over
        m_slots.erase(found);
        return;
    }
    const auto slot = uint32_t(found->second - filed());
    Text& gone = m_texts[slot];
    for (const Word& word : wordsOf(gone.text).words) {
        Shard& shard = m_shards[shardOf(word.hash)];
        const auto index = shard.find(word.text, word.hash);
        if (!index)
            continue;
        auto& list = shard.known[*index].postings;
        const auto it = std::lower_bound(list.begin(), list.end(), slot,
                                         [](const Posting& p, uint32_t s) { return p.slot < s; });
        if (it != list.end() && it->slot == slot)
            list.erase(it);
    }
    // The words stay in the vocabulary, with no postings if no other text has them.
    gone = Text();
    m_slots.erase(found);
}

std::optional<std::string> TranscriptIndex::stamp(const std::string& id) const {
    std::shared_lock guard(m_lock);
    const auto found = m_slots.find(id);
    return found == m_slots.end() ? std::nullopt
                                  : std::optional(std::string(view(found->second).stamp));
}

std::optional<SourceEntry> TranscriptIndex::entry(const std::string& id) const {
    std::shared_lock guard(m_lock);
    const auto found = m_slots.find(id);
    return found == m_slots.end() ? std::nullopt : std::optional(entryAt(found->second));
}

std::optional<TimedText> TranscriptIndex::text(const std::string& id,
                                               const std::string& stamp) const {
    std::shared_lock guard(m_lock);
    const auto found = m_slots.find(id);
    if (found == m_slots.end())
        return std::nullopt;
    const View text = view(found->second);
    if (text.stamp != stamp)
        return std::nullopt;
    return TimedText(std::string(text.text), std::vector<Cue>(text.cues.begin(), text.cues.end()));
}

std::optional<TimedText> TranscriptIndex::timed(const std::string& id) const {
    std::shared_lock guard(m_lock);
    const auto found = m_slots.find(id);
    if (found == m_slots.end())
        return std::nullopt;
    const View text = view(found->second);
    return TimedText(std::string(text.text), std::vector<Cue>(text.cues.begin(), text.cues.end()));
}

std::vector<std::string> TranscriptIndex::ids() const {
    std::shared_lock guard(m_lock);
    std::vector<std::string> ids;
    ids.reserve(m_slots.size());
    for (uint32_t slot = 0; slot < filed(); ++slot)
        if (m_filedLive[slot])
            ids.emplace_back(m_file->text(slot).id);
    for (const Text& text : m_texts)
        if (!text.entry.id.empty())
            ids.push_back(text.entry.id);
    return ids;
}

size_t TranscriptIndex::size() const {
    std::shared_lock guard(m_lock);
    return m_slots.size();
}

const Cue* TranscriptIndex::cueAt(std::span<const Cue> cues, size_t textSize, uint32_t at) {
    if (cues.empty() || cues.front().at > at)
        return nullptr;
    // Cues come about evenly through a text: the search starts where that puts the byte and
    // widens from there, so that it touches a line or two of memory that a query over thousands
    // of texts finds cold, not the whole path of a binary search.
    const size_t last = cues.size() - 1;
    size_t low = std::min(last, size_t(uint64_t(at) * cues.size() / std::max<size_t>(1, textSize)));
    size_t high = low;
    for (size_t step = 1; low > 0 && cues[low].at > at; step *= 2) {
        high = low;
        low = low > step ? low - step : 0;
    }
    for (size_t step = 1; high < last && cues[high].at <= at; step *= 2) {
        low = high;
        high = std::min(last, high + step);
    }
    // cues[low].at <= at; the first cue after it is in (low, high], or there is none.
    const auto after = std::upper_bound(cues.begin() + std::ptrdiff_t(low),
                                        cues.begin() + std::ptrdiff_t(high) + 1, at,
                                        [](uint32_t byte, const Cue& c) { return byte < c.at; });
    return &*std::prev(after);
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
    // For each text, which of the query's words it holds and where the first of them comes:
    // the file's texts, then those put since.
    const size_t filedCount = filed();
    std::vector<uint64_t> held(filedCount + m_texts.size());
    std::vector<uint32_t> first(held.size(), UINT32_MAX);
    for (size_t i = 0; i < words.size(); ++i) {
        const uint64_t bit = uint64_t(1) << i;
        if (m_file)
            m_file->forEachPosting(words[i], [&](uint32_t slot, uint32_t at) {
                if (m_filedLive[slot]) {
                    held[slot] |= bit;
                    first[slot] = std::min(first[slot], at);
                }
            });
        for (auto it = m_ordered.lower_bound(words[i]);
             it != m_ordered.end() && it->first.starts_with(words[i]); ++it)
            for (const Posting& posting :
                 m_shards[it->second % kShards].known[it->second / kShards].postings) {
                const size_t slot = filedCount + posting.slot;
                held[slot] |= bit;
                first[slot] = std::min(first[slot], posting.at);
            }
    }

    struct Ranked {
        size_t words, place;
        uint32_t slot;
    };
    std::vector<Ranked> ranked;
    std::string filedId;
    for (uint32_t slot = 0; slot < held.size(); ++slot) {
        if (held[slot] == 0)
            continue;
        const std::string* id = nullptr;
        if (slot < filedCount)
            id = &filedId.assign(m_file->text(slot).id);
        else
            id = &m_texts[slot - filedCount].entry.id;
        if (const auto at = place(*id))
            ranked.push_back({size_t(std::popcount(held[slot])), *at, slot});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.words != b.words ? a.words > b.words : a.place < b.place;
    });
    std::vector<Match> found;
    found.reserve(ranked.size());
    for (const Ranked& r : ranked) {
        const View text = view(r.slot);
        SourceEntry entry{std::string(text.id), std::string(text.title), {}, thumbsAt(r.slot)};
        // The time of the cue the first match is in, then the passage, made in place.
        if (const Cue* cue = cueAt(text.cues, text.text.size(), first[r.slot])) {
            entry.saidAtMs = cue->startMs;
            appendClockTime(entry.simpleData, *entry.saidAtMs);
            entry.simpleData += " · ";
        }
        appendPassage(entry.simpleData, text.text, first[r.slot]);
        found.push_back({std::move(entry), r.words});
    }
    return found;
}

std::string TranscriptIndex::passage(std::string_view text, size_t at, size_t length) {
    std::string out;
    appendPassage(out, text, at, length);
    return out;
}

void TranscriptIndex::appendPassage(std::string& out, std::string_view text, size_t at,
                                    size_t length) {
    at = std::min(at, text.size());
    // Room for a quarter of the passage before the word, more when the text ends soon after.
    size_t after = 0;
    if (text.size() - at >= 4 * length)
        after = length; // characters of at most four bytes: surely as many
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
    out.reserve(out.size() + end - start + 2 * sizeof("…"));
    if (!onlySpace(0, start))
        out += "…";
    // The runs of other characters, one space between them.
    bool first = true;
    for (size_t i = start; i < end;) {
        if (isSpace(text[i])) {
            ++i;
            continue;
        }
        const size_t run = i;
        while (i < end && !isSpace(text[i]))
            ++i;
        if (!first)
            out += ' ';
        first = false;
        out.append(text.substr(run, i - run));
    }
    if (!onlySpace(end, text.size()))
        out += "…";
}
