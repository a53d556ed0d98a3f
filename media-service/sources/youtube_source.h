#pragma once

#include "jobs/child_process.h"
#include "sources/source.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// How the YouTube source runs yt-dlp.
struct YtDlpOptions {
    std::string program = "yt-dlp";
    // Checks that what a run made is media before it is kept.
    std::string ffprobe = "ffprobe";
    // Given before ours on every run (for example --extractor-args or --cookies).
    std::vector<std::string> arguments;
    // An id's watch page is this followed by the id. Tests name a local server here.
    std::string watchAddress = "https://www.youtube.com/watch?v=";
    // How long a run may take before it is killed and answered 502.
    std::chrono::milliseconds searchTime = std::chrono::minutes(1);
    std::chrono::milliseconds mediaTime = std::chrono::minutes(30);
    std::chrono::milliseconds captionsTime = std::chrono::minutes(2);
};

// YouTube through yt-dlp, run as a program with an argument vector. A search is a ytsearch of
// yt-dlp's; a video's MP4, its MP3 and the plain text of its Russian or English captions are
// made once into the cache folder, each through a work folder of its own that is removed
// whatever happens, and served from the cache after that. Ids are checked against YouTube's
// form before any run, and the watch page is rebuilt from them.
class YoutubeSource final : public Source {
public:
    YoutubeSource(std::filesystem::path cache, YtDlpOptions options = {});

    SourceResult<std::vector<SourceEntry>> search(const std::string& text,
                                                  std::stop_token stop) override;
    SourceResult<std::filesystem::path> media(const std::string& id, MediaKind kind,
                                              std::stop_token stop) override;
    std::optional<SourceResult<std::filesystem::path>> mediaAtHand(const std::string& id,
                                                                   MediaKind kind) override;
    SourceResult<Transcript> transcript(const std::string& id, std::stop_token stop) override;
    std::optional<std::filesystem::path> thumbnail(const std::string& id) const override;
    std::string watchPage(const std::string& id) const override {
        return m_options.watchAddress + id; // the page yt-dlp reads, which users open too
    }
    bool searchesAreQuick() const override { return false; }

    // Eleven characters of [A-Za-z0-9_-]: the form of a YouTube video's id.
    static bool isVideoId(const std::string& id);

    static constexpr size_t kSearchResults = 20;

private:
    // One yt-dlp run: our fixed options and the user's, then `arguments`, then after "--" the
    // address or search.
    ProgramRun run(std::vector<std::string> arguments, const std::string& target,
                   const std::stop_token& stop, std::chrono::milliseconds timeout) const;
    // Runs yt-dlp for `id` in a fresh work folder with its output named "ID.<ext>"; on success
    // the work folder is handed to `keep`, which takes what it needs. The folder goes either way.
    std::optional<SourceError>
    fetch(const std::string& id, std::vector<std::string> arguments, const std::stop_token& stop,
          std::chrono::milliseconds timeout,
          const std::function<std::optional<SourceError>(const std::filesystem::path&)>& keep);

    std::filesystem::path m_cache;
    YtDlpOptions m_options;
};
