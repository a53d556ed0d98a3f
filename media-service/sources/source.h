#pragma once

#include "jobs/failure.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// What a source answers in place of a value: why (a kind of failure) and a one-line reason.
struct SourceError {
    Failure kind = Failure::Failed;
    std::string reason;
};

// A value, or the error that stands in for it.
template <typename T> struct SourceResult {
    std::optional<T> value;
    SourceError error;

    static SourceResult failure(Failure kind, std::string reason) {
        return {std::nullopt, {kind, std::move(reason)}};
    }
};

// One video as a source lists it. `thumbs` holds addresses of pictures elsewhere, widest first;
// when it is empty the service serves the source's own picture (GET /thumbnails/ID.jpg).
struct SourceEntry {
    std::string id;
    std::string title;
    std::string simpleData;
    std::vector<std::string> thumbs;
    // Found in what is said, with times: when the first match was said, and the address of the
    // watch page at that moment where there is one (YouTube's).
    std::optional<uint32_t> saidAtMs = std::nullopt;
    std::string watchAt = {};
};

// A library's card as views into where its source keeps it: no copy until an answer is written.
struct CardView {
    std::string_view id, title, simpleData;

    SourceEntry entry() const {
        return {std::string(id), std::string(title), std::string(simpleData), {}};
    }
};

// A stretch of a transcript said at a time: its words begin at byte `at` of the text and run
// to the next cue's `at` (or the text's end).
struct Cue {
    uint32_t at = 0;
    uint32_t startMs = 0;
    uint32_t endMs = 0;

    bool operator==(const Cue&) const = default;
};

// A transcript: its words (UTF-8, a line for each line said) and, when its source has them,
// when they were said, in time order. A text without times has no cues.
struct TimedText {
    std::string text;
    std::vector<Cue> cues;

    TimedText() = default;
    TimedText(std::string words, std::vector<Cue> times = {})
        : text(std::move(words))
        , cues(std::move(times)) {}
    TimedText(const char* words)
        : text(words) {}

    bool operator==(const TimedText&) const = default;
};

enum class MediaKind { Video, Audio };

// A source of media behind the service's four endpoints: the bundled catalogue, a folder of the
// user's media, or YouTube through yt-dlp. The HTTP layer knows nothing else of it.
// search, media and transcript may take long (a yt-dlp or ffmpeg run): the service calls them
// from jobs of its own, never on an HTTP worker, and the stop token asks them to give up (a
// child process they run then ends).
class Source {
public:
    virtual ~Source() = default;

    // The entries that match the text, best first; an empty text lists everything.
    virtual SourceResult<std::vector<SourceEntry>> search(const std::string& text,
                                                          std::stop_token stop) = 0;
    // A file that holds the id's video (MP4) or audio (MP3), ready to be streamed. The source
    // vouches for the path: it names nothing outside what the source may serve.
    virtual SourceResult<std::filesystem::path> media(const std::string& id, MediaKind kind,
                                                      std::stop_token stop) = 0;
    // The answer media() would give when it needs no work, quick: a file already made or served
    // as it is, or a failure known at once (no such video). Nothing when only media() can say;
    // the service asks this first, so that what is at hand never waits behind long jobs.
    virtual std::optional<SourceResult<std::filesystem::path>>
    mediaAtHand(const std::string& /*id*/, MediaKind /*kind*/) {
        return std::nullopt;
    }
    // The id's own transcript as text (UTF-8), when the source has one: YouTube's captions, a
    // text beside the media, the catalogue's prepared text. Nothing when it has none (the
    // service's speech engine, if any, then transcribes the id's audio); a failure when the id
    // names nothing or fetching the text failed.
    using Transcript = std::optional<TimedText>;
    virtual SourceResult<Transcript> transcript(const std::string& id, std::stop_token stop) = 0;
    // Whether the source's own transcripts only stand in for a transcription (the catalogue's,
    // written in advance): a speech engine, when the service has one, goes first.
    virtual bool transcriptsStandIn() const { return false; }
    // The source's own picture of the id, if it has one, vouched for like media files (it may
    // have gone from a cache since: see remakeThumbnail). Quick.
    virtual std::optional<std::filesystem::path> thumbnail(const std::string& id) const = 0;
    // Makes the source's own picture of the id again when it has gone from the cache (a disk
    // cleaner's work): the picture, or nothing. Long work, like media().
    virtual std::optional<std::filesystem::path> remakeThumbnail(const std::string& /*id*/,
                                                                 const std::stop_token& /*stop*/) {
        return std::nullopt;
    }
    // Whether the id has pictures to show (a video, an audio file's cover): a clip of one that
    // has none is its sound alone. Quick.
    virtual bool hasPicture(const std::string& /*id*/) const { return true; }
    // The address of the id's page on the web, where it has one (YouTube's watch page, which
    // takes "&t=SECONDSs" after it); empty otherwise.
    virtual std::string watchPage(const std::string& /*id*/) const { return {}; }
    // Whether a search is a scan of what the source holds (answered on the request's thread)
    // rather than a program's run (answered from a job).
    virtual bool searchesAreQuick() const { return true; }

    // A library's cards (the catalogue's, a folder's), numbered from 0 in its order: all it
    // serves, with no pictures of their own. None for a source that is no library (YouTube),
    // whose entries the service learns from its searches. All quick.
    virtual size_t librarySize() const { return 0; }
    virtual CardView cardAt(size_t /*place*/) const { return {}; }
    virtual std::optional<size_t> placeOf(const std::string& /*id*/) const { return std::nullopt; }
    // The places of the library's cards that match `text`, as search() finds them, best first:
    // the answer is written from the cards themselves.
    virtual std::vector<size_t> findInLibrary(const std::string& /*text*/) const { return {}; }

    // What the service's index of transcripts is kept in step with; all quick.
    // What a transcript of the id would be made from, as it is now (its text's or its media
    // file's stamp): another value than before means the transcript made then is out of date.
    // Empty when it cannot change while the service knows the id.
    virtual std::string textStamp(const std::string& /*id*/) const { return {}; }
    // The id's own text, when the source holds it (a text beside the file, the catalogue's
    // prepared one), without the wait that transcript() may stand for.
    virtual Transcript textAtHand(const std::string& /*id*/) const { return {}; }
    // A file of the id's whose sound the speech engine can decode as it is; nothing when only
    // media(Audio) makes one.
    virtual std::optional<std::filesystem::path> soundFile(const std::string& /*id*/) const {
        return {};
    }
};

// The one rule for what may be an identifier anywhere in the service: 1 to 64 characters of
// [A-Za-z0-9_-], the characters of YouTube's ids, so that an id can name a file and nothing
// else. Requests are checked against it before any source sees them.
bool isIdentifier(std::string_view id);

// Text as UTF-8, whatever bytes it came as (a file name from an old disk, an engine's cut
// pieces): what is not UTF-8 becomes U+FFFD.
std::string validUtf8(std::string_view text);
// The same for a text that is given up: when it is valid already, itself, not copied.
std::string validUtf8(std::string&& text);
// A transcript's words as UTF-8, its cues kept on the same words (each cue's bytes made valid
// on their own when the whole was not).
TimedText validText(TimedText&& transcript);
