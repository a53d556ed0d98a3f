#include "sources/clips.h"

#include "jobs/child_process.h"
#include "platform/system.h"
#include "sources/whole_files.h"

#include <nlohmann/json.hpp>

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

// A stretch copied from the key frame before it starts may begin at most this long before it.
constexpr uint32_t kLongestLeadInMs = 10'000;

// What one ffprobe run tells of the media before a cut: its length, and whether the stretch can
// be copied as it is, without being decoded and encoded again. That takes a picture of H.264
// or HEVC and a sound (if any) of AAC or MP3, all of which MP4 holds and players play, and a
// key frame of the picture at most kLongestLeadInMs before the stretch. Copied from that key
// frame, with an edit list that starts the clip on the asked time, its first shown frame is the
// asked one, where decoding and encoding a minute again takes seconds. The run reads the
// streams, and the packets from a little before the stretch to its start.
struct Probed {
    double lengthS = 0; // 0 when not known
    bool copies = false;
};

Probed probeBeforeCut(const std::filesystem::path& media, ClipStretch stretch,
                      const std::string& ffprobe, const std::stop_token& stop) {
    const uint32_t lookFrom =
        stretch.fromMs > kLongestLeadInMs ? stretch.fromMs - kLongestLeadInMs : 0;
    const auto arguments = readingMedia(
        {"-v", "error", "-show_entries",
         "format=duration:stream=index,codec_type,codec_name:packet=stream_index,pts_time,flags",
         // To a millisecond past the start: an interval of no length reads nothing.
         "-read_intervals", seconds(lookFrom) + "%" + seconds(stretch.fromMs + 1), "-of", "json"},
        media);
    const ProgramRun run = runProgram(ffprobe, arguments, stop, std::chrono::seconds(30));
    if (!run.ok())
        return {};
    const auto probed = nlohmann::json::parse(run.output, nullptr, /*allow_exceptions=*/false);
    if (!probed.is_object())
        return {};
    const auto text = [](const nlohmann::json& object, const char* name) {
        const auto it = object.find(name);
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    Probed out;
    // "7.013000", read by hand: no locale's decimal point.
    if (const auto format = probed.find("format"); format != probed.end() && format->is_object())
        if (const auto ms = secondsAsText(text(*format, "duration")))
            out.lengthS = *ms / 1000.0;
    std::optional<int64_t> video;
    for (const auto& stream : probed.value("streams", nlohmann::json::array())) {
        if (!stream.is_object() || !stream.contains("index") || !stream["index"].is_number())
            return out;
        const std::string type = text(stream, "codec_type"), codec = text(stream, "codec_name");
        if (type == "video" && !video) {
            if (codec != "h264" && codec != "hevc")
                return out;
            video = stream["index"].get<int64_t>();
        } else if (type == "audio" && codec != "aac" && codec != "mp3") {
            return out;
        }
    }
    if (!video)
        return out;
    for (const auto& packet : probed.value("packets", nlohmann::json::array())) {
        if (!packet.is_object() || packet.value("stream_index", int64_t(-1)) != *video ||
            text(packet, "flags").find('K') == std::string::npos)
            continue;
        const auto at = secondsAsText(text(packet, "pts_time"));
        if (at && *at <= stretch.fromMs && *at + kLongestLeadInMs >= stretch.fromMs) {
            out.copies = true;
            break;
        }
    }
    return out;
}

// Removes the part files that no cut can still be writing: older than the longest cut and a
// minute more. Services of one library may share the folder without a lock (the catalogue
// does), so a part file that may be another service's is left alone.
void removeAbandonedParts(const std::filesystem::path& cache) {
    const auto abandoned =
        std::filesystem::file_time_type::clock::now() - kClipTime - std::chrono::minutes(1);
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(cache, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (platform::utf8Of(it->path().filename()).starts_with(".part-") &&
            it->last_write_time(ignored) < abandoned && !ignored)
            std::filesystem::remove(it->path(), ignored);
    }
    platform::removeLeftoverWholeFileParts(cache); // the stamps' (held while written)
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
    const Probed probed = probeBeforeCut(media, stretch, ffprobe, stop);
    constexpr double kLeast = 0.05; // seconds: less is no clip
    const auto pastTheEnd = [] {
        return Result::failure(Failure::Unusable,
                               "the stretch asked for is past the end of the media");
    };
    if (probed.lengthS > 0 && stretch.fromMs / 1000.0 > probed.lengthS - kLeast)
        return pastTheEnd();
    remakeFolderOf(target);
    removeAbandonedParts(cache);
    const auto part =
        platform::newPartFile(target.parent_path(), platform::utf8Of(target.filename()));
    if (!part)
        return Result::failure(Failure::Failed, "cannot make a temporary file for the clip");
    // Seeking before the input is quick (from the key frame before); it is exact when the
    // stream is decoded again, and when it is copied the edit list makes it so.
    std::vector<std::string> after = {"-t", seconds(stretch.toMs - stretch.fromMs)};
    if (!audio && probed.copies)
        after.insert(after.end(), {"-map", "0:v:0", "-map", "0:a:0?", "-c", "copy", "-movflags",
                                   "+faststart", "-f", "mp4"});
    else if (audio)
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
    // A stretch past the end is a file of no length, which ffmpeg writes without a word: looked
    // at in what it wrote when the media's own length was not known.
    const bool empty = run.ok() && probed.lengthS == 0 && lengthOf(*part, ffprobe, stop) < kLeast;
    if (!run.ok() || empty || std::filesystem::file_size(*part, error) == 0 || error) {
        std::filesystem::remove(*part, error); // nothing half-made stays in the cache
        if (run.stopped)
            return Result::failure(Failure::Stopped, "the clip was given up");
        if (run.missing)
            return Result::failure(Failure::Failed, run.failure("ffmpeg"));
        return empty ? pastTheEnd() : Result::failure(Failure::Failed, run.failure("ffmpeg"));
    }
    std::filesystem::rename(*part, target, error);
    if (error) {
        std::filesystem::remove(*part, error);
        return Result::failure(Failure::Failed, "cannot keep the clip");
    }
    stampMade(target, stamp);
    return {target, {}};
}
