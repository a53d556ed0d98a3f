#include "sources/clips.h"

#include "jobs/child_process.h"
#include "platform/system.h"
#include "sources/whole_files.h"

#include <chrono>
#include <system_error>

namespace {

// A clip takes seconds; a stuck ffmpeg is not waited for longer than this.
constexpr auto kClipTime = std::chrono::minutes(10);

// "714.500": ffmpeg's seconds, written by hand.
std::string seconds(uint32_t ms) {
    std::string fraction = std::to_string(ms % 1000);
    return std::to_string(ms / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

// The length of a media file in seconds by ffprobe; 0 when it tells none.
double lengthOf(const std::filesystem::path& file, const std::string& ffprobe,
                const std::stop_token& stop) {
    const auto arguments = readingMedia({"-v", "error", "-show_entries", "format=duration", "-of",
                                         "default=noprint_wrappers=1:nokey=1"},
                                        file);
    const ProgramRun run = runProgram(ffprobe, arguments, stop, std::chrono::seconds(30));
    if (!run.ok())
        return 0;
    // "7.013000", read by hand: no locale's decimal point.
    const auto ms = secondsAsText(run.output.substr(0, run.output.find_first_of("\r\n")));
    return ms ? *ms / 1000.0 : 0;
}

} // namespace

std::optional<uint32_t> secondsAsText(std::string_view text) {
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + uint64_t(text[i] - '0');
        if (whole > 48 * 3600) // two days: no media of ours is longer
            return std::nullopt;
    }
    if (i == 0)
        return std::nullopt;
    uint64_t ms = whole * 1000;
    if (i < text.size() && text[i] == '.') {
        uint64_t scale = 100;
        size_t digits = 0;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            ms += uint64_t(text[i] - '0') * scale;
            scale /= 10;
        }
        if (digits == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    return uint32_t(ms);
}

SourceResult<std::filesystem::path> clipOf(const std::filesystem::path& media, MediaKind kind,
                                           const std::string& id, ClipStretch stretch,
                                           const std::filesystem::path& cache,
                                           const std::stop_token& stop, const std::string& ffmpeg,
                                           const std::string& ffprobe) {
    using Result = SourceResult<std::filesystem::path>;
    const bool audio = kind == MediaKind::Audio;
    const auto target =
        cache / platform::pathOf(id + "-" + std::to_string(stretch.fromMs) + "-" +
                                 std::to_string(stretch.toMs) + (audio ? ".mp3" : ".mp4"));
    if (isUpToDate(target, media))
        return {target, {}};
    const std::string stamp = stampOf(media);
    remakeFolderOf(target);
    const auto part =
        platform::newPartFile(target.parent_path(), platform::utf8Of(target.filename()));
    if (!part)
        return Result::failure(Failure::Failed, "cannot make a temporary file for the clip");
    // Seeking before the input is quick (from the key frame before) and exact when the stream
    // is decoded again, as it is here.
    std::vector<std::string> after = {"-t", seconds(stretch.toMs - stretch.fromMs)};
    if (audio)
        after.insert(after.end(),
                     {"-vn", "-map", "0:a:0", "-c:a", "libmp3lame", "-q:a", "4", "-f", "mp3"});
    else
        after.insert(after.end(), {"-map",     "0:v:0",     "-map",       "0:a:0?", "-c:v",
                                   "libx264",  "-preset",   "veryfast",   "-crf",   "23",
                                   "-pix_fmt", "yuv420p",   "-c:a",       "aac",    "-b:a",
                                   "128k",     "-movflags", "+faststart", "-f",     "mp4"});
    after.push_back("file:" + platform::utf8Of(*part));
    auto arguments = readingMedia({"-v", "error", "-nostdin", "-y", "-ss", seconds(stretch.fromMs)},
                                  media, after);
    const ProgramRun run = runProgram(ffmpeg, arguments, stop, kClipTime);
    std::error_code error;
    // A stretch past the end is a file of no length, which ffmpeg writes without a word.
    const bool empty = run.ok() && lengthOf(*part, ffprobe, stop) < 0.05;
    if (!run.ok() || empty || std::filesystem::file_size(*part, error) == 0 || error) {
        std::filesystem::remove(*part, error); // nothing half-made stays in the cache
        if (run.stopped)
            return Result::failure(Failure::Stopped, "the clip was given up");
        if (run.missing)
            return Result::failure(Failure::Failed, run.failure("ffmpeg"));
        return Result::failure(empty ? Failure::Unusable : Failure::Failed,
                               empty ? "the stretch asked for is past the end of the media"
                                     : run.failure("ffmpeg"));
    }
    std::filesystem::rename(*part, target, error);
    if (error) {
        std::filesystem::remove(*part, error);
        return Result::failure(Failure::Failed, "cannot keep the clip");
    }
    stampMade(target, stamp);
    return {target, {}};
}
