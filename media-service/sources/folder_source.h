#pragma once

#include "platform/system.h"
#include "sources/search.h"
#include "sources/source.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

// The programs a folder source runs; tests may name others.
struct FfmpegPrograms {
    std::string ffprobe = "ffprobe";
    std::string ffmpeg = "ffmpeg";
};

// Any folder of the user's own media as a source, scanned once at start, recursively: every
// video or audio file that ffprobe can read is an entry. Its id is 11 characters of
// [A-Za-z0-9_-] made from the file's path inside the folder, so it stays the same across
// restarts. Its title is the container's title tag, else the file name; its description the
// comment or description tag, else "duration · kind". Pictures (a frame at a tenth of the
// video, an audio file's cover, or a plain one), MP4 copies of other videos and MP3 extracts
// are made with ffmpeg into the cache folder, once, through a temporary name.
class FolderSource final : public Source {
public:
    using Programs = FfmpegPrograms;

    // Scans the folder and makes the pictures that are missing from the cache. A file that
    // ffprobe cannot read is left out with one line on standard error. What ffprobe found is
    // kept in the cache (probes.json), so that a later start probes only new or changed files.
    FolderSource(const std::filesystem::path& folder, std::filesystem::path cache,
                 Programs programs = {});

    SourceResult<std::vector<SourceEntry>> search(const std::string& text,
                                                  std::stop_token stop) override;
    SourceResult<std::filesystem::path> media(const std::string& id, MediaKind kind,
                                              std::stop_token stop) override;
    std::optional<SourceResult<std::filesystem::path>> mediaAtHand(const std::string& id,
                                                                   MediaKind kind) override;
    SourceResult<Transcript> transcript(const std::string& id, std::stop_token stop) override;
    std::optional<std::filesystem::path> thumbnail(const std::string& id) const override;
    std::optional<std::filesystem::path> remakeThumbnail(const std::string& id,
                                                         const std::stop_token& stop) override;
    size_t librarySize() const override { return m_entries.size(); }
    CardView cardAt(size_t place) const override {
        const SourceEntry& listed = m_entries[place].listed;
        return {listed.id, listed.title, listed.simpleData};
    }
    std::optional<size_t> placeOf(const std::string& id) const override;
    std::vector<size_t> findInLibrary(const std::string& text) const override {
        return m_search.find(text);
    }
    std::string textStamp(const std::string& id) const override;
    bool hasPicture(const std::string& id) const override;
    Transcript textAtHand(const std::string& id) const override;
    std::optional<std::filesystem::path> soundFile(const std::string& id) const override;

    size_t size() const { return m_entries.size(); }

    // The id of a path inside the folder ('/' separated).
    static std::string idOf(const std::string& relativePath);

private:
    struct Entry {
        SourceEntry listed;
        std::filesystem::path file;
        double duration = 0;
        bool video = false; // has a picture stream that is not a cover
        bool audio = false; // has a sound stream
        bool cover = false; // an audio file's embedded picture
        bool mp4 = false, mp3 = false;
    };

    // The media files, in order; `captions` gets the captions files (.srt, .vtt) met.
    std::vector<std::filesystem::path>
    mediaFiles(std::vector<std::filesystem::path>& captions) const;
    std::filesystem::path nameablePath(const std::filesystem::path& file,
                                       const std::string& id) const;
    void scan();
    // What ffprobe says of the file, trimmed to what an entry is made of; null, with the
    // reason in `failure`, when it cannot read it.
    nlohmann::json probe(const std::filesystem::path& file, std::string& failure) const;
    static std::optional<Entry> entryOf(const nlohmann::json& probe,
                                        const std::filesystem::path& file,
                                        const std::string& relative);
    void makeThumbnail(const Entry& entry);
    // Runs ffmpeg with the arguments into `target` through a temporary file; a reason if not.
    std::optional<std::string> make(const std::filesystem::path& target,
                                    const std::filesystem::path& source,
                                    std::vector<std::string> arguments,
                                    const std::stop_token& stop);
    std::filesystem::path cached(const std::string& id, const char* folder,
                                 const char* extension) const;
    // The entry of the id, or nothing.
    const Entry* find(const std::string& id) const;
    // The text file beside the entry's media file (NAME.txt), whether or not there is one.
    // The entry's transcript file: NAME.txt, else a captions file of the same name
    // (NAME.srt, NAME.vtt, then language-tagged, NAME.ru.srt first). NAME.txt when there is none.
    std::filesystem::path textBeside(const Entry& entry) const;
    // The captions files by the name of the media they are beside (their path without the
    // extension and any language tag, as UTF-8), the best first.
    std::unordered_map<std::string, std::vector<std::filesystem::path>> m_captions;
    // A transcript file's words, with their times when it is captions; nothing when it cannot
    // be read or is larger than kTextBeside.
    static Transcript readText(const std::filesystem::path& file,
                               platform::ReadFailure* failure = nullptr);

    std::filesystem::path m_folder;
    std::filesystem::path m_cache;
    Programs m_programs;
    std::vector<Entry> m_entries; // in path order
    std::unordered_map<std::string, size_t> m_byId;
    WordSearch m_search; // of each entry's title and description
};
