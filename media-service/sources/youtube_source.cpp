#include "sources/youtube_source.h"
#include "platform/system.h"

#include "sources/captions.h"
#include "sources/whole_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

namespace {

const char* const kVideoFormat = "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b";

// yt-dlp's last error line without its decorations: the "ERROR: " before it and the request to
// report the problem upstream after it.
std::string reasonOf(const ProgramRun& run) {
    std::string reason = run.failure("yt-dlp");
    const std::string_view prefix = "yt-dlp failed: ERROR: ";
    if (reason.starts_with(prefix))
        reason = "yt-dlp: " + reason.substr(prefix.size());
    for (const char* tail : {" (caused by", "; please report this issue"}) {
        const size_t at = reason.find(tail);
        if (at != std::string::npos)
            reason.erase(at);
    }
    return reason;
}

// Why a run did not succeed: not found when YouTube says there is no such video, stopped when
// the service stopped it, failed for anything else (yt-dlp missing, a failure, a time-out).
SourceError failureOf(const ProgramRun& run) {
    const std::string line = run.lastErrorLine();
    const bool missing = line.find("Video unavailable") != std::string::npos ||
                         line.find("HTTP Error 404") != std::string::npos ||
                         line.find("does not exist") != std::string::npos;
    const Failure kind = run.stopped             ? Failure::Stopped
                         : run.exited && missing ? Failure::NotFound
                                                 : Failure::Failed;
    return {kind, reasonOf(run)};
}

// Moves the file made in the work folder to where the cache keeps it: only a file of its own
// (never a link, whatever it points at) that ffprobe reads as media.
std::optional<SourceError> keepFile(const std::filesystem::path& made,
                                    const std::filesystem::path& target, const std::string& ffprobe,
                                    const std::stop_token& stop) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(made, error)))
        return SourceError{Failure::Failed, "yt-dlp made no " +
                                                platform::utf8Of(target.extension()).substr(1) +
                                                " file"};
    const ProgramRun probe = runProgram(
        ffprobe,
        readingMedia({"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0"}, made),
        stop, std::chrono::minutes(1));
    if (!probe.ok() || (probe.output.find("audio") == std::string::npos &&
                        probe.output.find("video") == std::string::npos))
        return SourceError{Failure::Failed, "yt-dlp made a file that is no media"};
    remakeFolderOf(target);
    std::filesystem::rename(made, target, error);
    if (error)
        return SourceError{Failure::Failed, "cannot keep " + platform::utf8Of(target.filename()) +
                                                ": " + error.message()};
    return std::nullopt;
}

} // namespace

YoutubeSource::YoutubeSource(std::filesystem::path cache, YtDlpOptions options)
    : m_cache(std::move(cache))
    , m_options(std::move(options)) {
    // Work folders and temporary files left by a service that was killed hold nothing anyone
    // can use. (The service holds the cache folder's lock by now: no other one is at work here.)
    std::filesystem::remove_all(m_cache / "work");
    for (const char* part : {"media", "transcripts", "work"}) {
        std::filesystem::create_directories(m_cache / part);
        removePartFiles(m_cache / part);
    }
}

bool YoutubeSource::isVideoId(const std::string& id) {
    return id.size() == 11 && isIdentifier(id);
}

ProgramRun YoutubeSource::run(std::vector<std::string> arguments, const std::string& target,
                              const std::stop_token& stop,
                              std::chrono::milliseconds timeout) const {
    // No configuration file of the user's changes what a run does; nothing but what it names.
    std::vector<std::string> all = {"--no-config", "--no-playlist", "--quiet", "--no-warnings",
                                    "--no-progress"};
    all.insert(all.end(), m_options.arguments.begin(), m_options.arguments.end());
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back("--");
    all.push_back(target);
    return runProgram(m_options.program, all, stop, timeout);
}

std::optional<SourceError> YoutubeSource::fetch(
    const std::string& id, std::vector<std::string> arguments, const std::stop_token& stop,
    std::chrono::milliseconds timeout,
    const std::function<std::optional<SourceError>(const std::filesystem::path&)>& keep) {
    static std::atomic<unsigned> serial = 0;
    const auto work = m_cache / "work" / (std::to_string(++serial) + "-" + id);
    std::error_code error;
    std::filesystem::create_directories(work, error);
    if (error)
        return SourceError{Failure::Failed, "cannot make a work folder: " + error.message()};
    arguments.insert(arguments.end(),
                     {"--no-mtime", "-o", platform::utf8Of(work / (id + ".%(ext)s"))});
    const ProgramRun ran = run(std::move(arguments), m_options.watchAddress + id, stop, timeout);
    std::optional<SourceError> failed;
    if (!ran.ok())
        failed = failureOf(ran);
    else
        failed = keep(work);
    std::filesystem::remove_all(work, error); // nothing half-made stays
    return failed;
}

SourceResult<std::vector<SourceEntry>> YoutubeSource::search(const std::string& text,
                                                             std::stop_token stop) {
    using Result = SourceResult<std::vector<SourceEntry>>;
    std::vector<SourceEntry> found;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return {std::move(found), {}}; // YouTube has no list of everything
    const ProgramRun ran =
        run({"--flat-playlist", "-j"}, "ytsearch" + std::to_string(kSearchResults) + ":" + text,
            stop, m_options.searchTime);
    if (!ran.ok()) {
        const SourceError error = failureOf(ran);
        return Result::failure(error.kind == Failure::NotFound ? Failure::Failed : error.kind,
                               error.reason);
    }
    // One JSON object a line, one line a video; no more than were asked for.
    size_t start = 0;
    while (start < ran.output.size() && found.size() < kSearchResults) {
        size_t end = ran.output.find('\n', start);
        if (end == std::string::npos)
            end = ran.output.size();
        const auto video = nlohmann::json::parse(ran.output.begin() + long(start),
                                                 ran.output.begin() + long(end), nullptr, false);
        start = end + 1;
        if (!video.is_object() || !video.contains("id") || !video["id"].is_string())
            continue;
        SourceEntry entry;
        entry.id = video["id"].get<std::string>();
        if (!isVideoId(entry.id))
            continue; // a channel or a list: nothing the service can fetch
        const auto title = video.find("title");
        entry.title = title != video.end() && title->is_string() ? title->get<std::string>() : "";
        const auto description = video.find("description");
        if (description != video.end() && description->is_string())
            entry.simpleData = description->get<std::string>();
        std::vector<std::pair<long, std::string>> thumbs;
        const auto pictures = video.find("thumbnails");
        if (pictures != video.end() && pictures->is_array())
            for (const auto& picture : *pictures)
                if (picture.is_object() && picture.contains("url") && picture["url"].is_string())
                    thumbs.emplace_back(picture.value("width", 0L), picture["url"]);
        std::stable_sort(thumbs.begin(), thumbs.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (auto& [width, url] : thumbs)
            entry.thumbs.push_back(std::move(url));
        if (entry.thumbs.empty())
            entry.thumbs.push_back("https://i.ytimg.com/vi/" + entry.id + "/hqdefault.jpg");
        found.push_back(std::move(entry));
    }
    return {std::move(found), {}};
}

std::optional<SourceResult<std::filesystem::path>> YoutubeSource::mediaAtHand(const std::string& id,
                                                                              MediaKind kind) {
    using Result = SourceResult<std::filesystem::path>;
    if (!isVideoId(id))
        return Result::failure(Failure::BadRequest, "not a YouTube video id");
    const auto target = m_cache / "media" / (id + (kind == MediaKind::Video ? ".mp4" : ".mp3"));
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(target, error)))
        return Result{target, {}};
    return std::nullopt; // to be fetched
}

SourceResult<std::filesystem::path> YoutubeSource::media(const std::string& id, MediaKind kind,
                                                         std::stop_token stop) {
    using Result = SourceResult<std::filesystem::path>;
    if (auto atHand = mediaAtHand(id, kind))
        return std::move(*atHand);
    const bool video = kind == MediaKind::Video;
    const std::string extension = video ? ".mp4" : ".mp3";
    const auto target = m_cache / "media" / (id + extension);
    std::vector<std::string> arguments;
    if (video)
        arguments = {"-f", kVideoFormat, "--merge-output-format", "mp4", "--remux-video", "mp4"};
    else
        arguments = {"-f", "ba/b", "-x", "--audio-format", "mp3"};
    const auto failed =
        fetch(id, std::move(arguments), stop, m_options.mediaTime,
              [&](const std::filesystem::path& work) {
                  return keepFile(work / (id + extension), target, m_options.ffprobe, stop);
              });
    if (failed)
        return Result::failure(failed->kind, failed->reason);
    return {target, {}};
}

SourceResult<Source::Transcript> YoutubeSource::transcript(const std::string& id,
                                                           std::stop_token stop) {
    using Result = SourceResult<Transcript>;
    if (!isVideoId(id))
        return Result::failure(Failure::BadRequest, "not a YouTube video id");
    const auto target = m_cache / "transcripts" / (id + ".txt");
    if (auto kept = readWholeFile(target))
        return {fromKeptForm(std::move(*kept)), {}};
    Transcript text;
    const auto failed =
        fetch(id,
              {"--skip-download", "--write-subs", "--write-auto-subs", "--sub-format",
               "vtt/srt/best", "--sub-langs", "ru,ru-.*,en,en-.*"},
              stop, m_options.captionsTime,
              [&](const std::filesystem::path& work) -> std::optional<SourceError> {
                  // Russian before English, a file of captions written by people before automatic
                  // ones (yt-dlp writes the former when a language has both).
                  std::vector<std::filesystem::path> files;
                  std::error_code error;
                  for (const auto& file : std::filesystem::directory_iterator(work, error))
                      files.push_back(file.path());
                  std::sort(files.begin(), files.end(), [&](const auto& a, const auto& b) {
                      const bool aRussian = platform::utf8Of(a.filename()).starts_with(id + ".ru");
                      const bool bRussian = platform::utf8Of(b.filename()).starts_with(id + ".ru");
                      return aRussian != bRussian ? aRussian : a < b;
                  });
                  for (const auto& file : files)
                      if (auto captions = readWholeFile(file)) {
                          text = timedCaptions(validUtf8(std::move(*captions)));
                          if (!writeWholeFile(target, keptForm(*text)))
                              return SourceError{Failure::Failed, "cannot keep the transcript"};
                          return std::nullopt;
                      }
                  return std::nullopt; // no captions: no text of its own
              });
    if (failed)
        return Result::failure(failed->kind, failed->reason);
    return {std::move(text), {}};
}

std::optional<std::filesystem::path> YoutubeSource::thumbnail(const std::string&) const {
    return std::nullopt; // the search names YouTube's own pictures
}
