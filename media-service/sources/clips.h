#pragma once

#include "sources/source.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// A stretch of a media file cut out as a file of its own (what /download_clip answers): MP4 of
// a video, MP3 of a sound, beginning on the asked time, not on the key frame before it. A
// video that MP4 holds as it is (H.264 or HEVC, AAC or MP3) with a key frame at most 10 s
// before the stretch is copied from that key frame, an edit list starting it on the asked time
// (a fraction of a second for a minute of a 1 GiB video); any other is decoded and encoded
// again by ffmpeg (H.264 and AAC), which takes seconds. Clips are kept in a cache folder by id
// and stretch, stamped with the file they were cut from like the whole files, so that the same
// clip asked again is served as it is.
struct ClipStretch {
    uint32_t fromMs = 0;
    uint32_t toMs = 0;
};

// Seconds as a body gives them ("714", "714.5"): milliseconds, read by hand (no locale's
// decimal point). Nothing for anything else.
std::optional<uint32_t> secondsAsText(std::string_view text);

// The longest clip: ten minutes.
constexpr uint32_t kLongestClipMs = 10 * 60 * 1000;

// Cuts `stretch` of `media` into `cache` (made when missing), as MP3 when `kind` is Audio. The
// clip's path, or why it could not be made.
SourceResult<std::filesystem::path>
clipOf(const std::filesystem::path& media, MediaKind kind, const std::string& id,
       ClipStretch stretch, const std::filesystem::path& cache, const std::stop_token& stop,
       const std::string& ffmpeg = "ffmpeg", const std::string& ffprobe = "ffprobe");
