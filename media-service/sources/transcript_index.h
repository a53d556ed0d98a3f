#pragma once

#include "sources/index_file.h"
#include "sources/source.h"

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The words of every transcript the service has, for the search: the texts by id, and for each
// word (the search's rule, forEachWord) the texts that hold it and where it first comes. What
// the service made or fetched is kept in a folder of the cache, a file per id (ID.txt: a line
// of JSON with the entry's card and the stamp of what the text was made from, then the text),
// written whole. The whole index, the texts that their sources hold included, is kept beside
// them in one file (index.bin, IndexFile) that a start maps instead of reading every text and
// working out its words again: what the index holds is then that file's texts, less those
// removed or put again since, and the texts put since, in memory. The ID.txt files are checked
// against the file by their stamps; one that changed is read again. Without a folder it lives
// in memory only. Safe to use from several threads.
class TranscriptIndex {
public:
    explicit TranscriptIndex(std::filesystem::path folder = {});

    // Writes the index's file anew when the index changed since it was opened or written (a
    // start that read texts, a put, a remove), and maps it in place of what was in memory.
    // False when it could not be written (the index goes on as it is).
    bool keepInFile();
    static constexpr const char* kFileName = "index.bin";

    // Puts the text of `entry` in the index in place of any earlier one. `stamp` says what it
    // was made from (Source::textStamp), so that a change shows at the next start. A text that
    // its source holds itself (a text beside the file) is not kept in the folder: it is read
    // from there again at the next start. False when it could not be kept; it is in memory
    // either way.
    enum class Kept { InFolder, ByItsSource };
    bool put(const SourceEntry& entry, const TimedText& text, const std::string& stamp,
             Kept kept = Kept::InFolder);
    // Many texts at once, as at a start: their words are worked out on every core. False when
    // one could not be kept.
    struct Put {
        SourceEntry entry;
        std::string text;
        std::string stamp;
        Kept kept = Kept::InFolder;
        std::vector<Cue> cues = {}; // when the words were said, if known
    };
    bool put(std::vector<Put> texts);
    void remove(const std::string& id);

    // The stamp the id's text was put with; nothing when it has none in the index.
    std::optional<std::string> stamp(const std::string& id) const;
    // The card the id's text was put with.
    std::optional<SourceEntry> entry(const std::string& id) const;
    // The id's text, when it was put with `stamp` (made from what is there now).
    std::optional<TimedText> text(const std::string& id, const std::string& stamp) const;
    // The id's text and times, whatever it was made from.
    std::optional<TimedText> timed(const std::string& id) const;
    std::vector<std::string> ids() const;
    size_t size() const;

    // Where an entry found only in what is said stands among the others (its place in the
    // library, for ties), or nothing to leave it out (not served any more, or found already).
    using Place = std::function<std::optional<size_t>(const std::string& id)>;
    struct Match {
        // Its simpleData: a passage around its first match, after the time it was said when
        // the text has times ("12:04 · …", and saidAtMs).
        SourceEntry entry;
        size_t words = 0; // how many of the query's words it holds
    };
    // The texts that hold words of the query, as the library's search matches them (a query
    // word matches the words it begins), more of the query's words first, then by place.
    std::vector<Match> find(std::string_view query, const Place& place) const;

    // About `length` characters of `text` around the word at byte `at`, cut at word boundaries
    // (inside a word only when one word is longer than that), runs of white space as one
    // space, "…" where it was cut.
    static std::string passage(std::string_view text, size_t at, size_t length = kPassage);
    static constexpr size_t kPassage = 120;
    // The longest text kept: longer ones are cut to it.
    static constexpr size_t kLongestText = 16 * 1024 * 1024;

private:
    // A posting's slot: the index's file's texts come first, then m_texts.
    using Posting = IndexFile::Posting;
    struct Text {
        SourceEntry entry; // entry.id empty: removed
        std::string stamp;
        std::string text;
        std::vector<Cue> cues;
        bool inFolder = false; // kept in the folder as ID.txt
    };

    // A word of a text, folded, with its hash and the byte where it first comes.
    struct Word {
        std::string_view text;
        size_t hash;
        uint32_t at;
    };
    // The distinct words of a text, in the order they first come: worked out apart from the
    // index, with no lock held. The words that folding changed are kept in `changed`; the
    // others are views of the text.
    struct Words {
        std::deque<std::string> changed;
        std::vector<Word> words;
    };
    static Words wordsOf(std::string_view text);
    // passage(), appended to `out`: a match's time goes before it with no second copy.
    static void appendPassage(std::string& out, std::string_view text, size_t at,
                              size_t length = kPassage);
    // The cue that the byte `at` of the text is in: the last that begins at or before it.
    static const Cue* cueAt(std::span<const Cue> cues, size_t textSize, uint32_t at);

    // A text of either kind, by its slot (m_slots).
    struct View {
        std::string_view id, title, simpleData, stamp, text;
        std::span<const Cue> cues;
    };
    View view(uint32_t slot) const;
    std::vector<std::string> thumbsAt(uint32_t slot) const;
    SourceEntry entryAt(uint32_t slot) const;
    size_t filed() const { return m_file ? m_file->size() : 0; }
    bool sameAs(uint32_t slot, const Put& put) const;

    void add(std::vector<Put> texts);
    void putLocked(std::span<Put> texts, const std::vector<Words>& words);
    void removeLocked(const std::string& id);
    void load();

    // The vocabulary: every word the texts have had, with the texts that hold it. It is split
    // by the words' hash into shards, which a share of texts fills side by side, a core each.
    struct Known {
        std::string word;
        size_t hash;
        std::vector<Posting> postings; // in slot order
    };
    struct Shard {
        // The shard's words by index, found by their hash in `cells`: open addressing over a
        // power of two of cells, each the upper half of a word's hash and its index + 1 (0: an
        // empty cell).
        std::vector<Known> known;
        std::vector<std::pair<uint32_t, uint32_t>> cells;

        std::optional<uint32_t> find(std::string_view word, size_t hash) const;
        uint32_t add(const Word& word); // its index, added when it is new
        void place(uint32_t index);     // in the first empty cell from its hash on
    };
    static constexpr uint32_t kShards = 16;
    static uint32_t shardOf(size_t hash) { return uint32_t(hash >> 28) % kShards; }

    void openFile();
    std::string fileBytes() const;

    std::filesystem::path m_folder;
    mutable std::shared_mutex m_lock;
    // The texts of the index's file, and which of them the index still holds.
    std::unique_ptr<IndexFile> m_file;
    std::vector<bool> m_filedLive;
    // Each put or remove that changed the index counts; the file holds the index as it was at
    // m_inFile (a start with no file, or one that read texts, is a change).
    uint64_t m_changes = 1;
    uint64_t m_inFile = 0;
    // The texts put since, in memory: slot filed() + i is m_texts[i].
    std::vector<Text> m_texts;
    std::unordered_map<std::string, uint32_t> m_slots; // id -> slot
    std::array<Shard, kShards> m_shards;
    // Every word in order, for a query's word that is a prefix: its id, the index in its shard
    // times kShards plus the shard.
    std::map<std::string, uint32_t, std::less<>> m_ordered;
};
