#pragma once

#include "jobs/job_pool.h"
#include "sources/source.h"
#include "speech/transcriber.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Transcription of media files, one at a time on the engine's thread of its own: ffmpeg decodes
// the sound straight into the engine's samples, the engine turns them into text, and the text
// is kept in the cache by id (with the media file's stamp), so that the next request for it
// answers at once. A transcription ends when its caller gives up (the stop token), when the
// service stops, or when it takes longer than the time limit (504); sound longer than the
// longest that is transcribed is refused (413) before it fills the memory.
class Speech {
public:
    // The longest sound transcribed: three hours of samples are 660 MiB.
    static constexpr std::chrono::seconds kLongestAudio = std::chrono::hours(3);

    struct Options {
        std::chrono::milliseconds timeLimit = std::chrono::hours(1);
        std::chrono::seconds longestAudio = kLongestAudio;
        std::string ffmpeg = "ffmpeg";
        std::string ffprobe = "ffprobe";
    };

    Speech(std::unique_ptr<Transcriber> engine, std::filesystem::path cache, Options options);
    Speech(std::unique_ptr<Transcriber> engine, std::filesystem::path cache)
        : Speech(std::move(engine), std::move(cache), Options()) {}

    using Result = SourceResult<TimedText>;
    using Done = std::function<void(Result)>;

    // Queues the transcription of `media` for the engine and returns at once: `done` gets the
    // text or the failure, on the engine's thread (at once when the text is kept, or when the
    // service has stopped).
    void transcribe(const std::string& id, const std::filesystem::path& media,
                    const std::stop_token& stop, const Done& done);
    // The same, waited for.
    Result transcript(const std::string& id, const std::filesystem::path& media,
                      const std::stop_token& stop);
    // A transcription that only uses the engine when nobody else needs it (the library's, in
    // the background): it waits until no user's transcription is queued or under way, and gives
    // up (Failure::Yielded) as soon as one comes; its caller tries it again later. Waited for.
    // `worked`, when given, gets how long the engine's thread spent on it, without the wait.
    Result transcribeWhenIdle(const std::string& id, const std::filesystem::path& media,
                              const std::stop_token& stop,
                              std::chrono::steady_clock::duration* worked = nullptr);
    // The text kept for `media`, when it is up to date.
    std::optional<TimedText> kept(const std::string& id, const std::filesystem::path& media) const {
        return keptIn(m_cache, id, media);
    }
    // The same from the engine's cache folder `cache`, with no engine: what an earlier start
    // with one made stays the entry's transcript.
    static std::optional<TimedText> keptIn(const std::filesystem::path& cache,
                                           const std::string& id,
                                           const std::filesystem::path& media);
    // Ends the transcription under way and any that come later (answered 503).
    void stop();

    // The sound of a media file as the engine's samples, decoded by ffmpeg; 422 when the file has
    // no sound, 413 when it is longer than `longest`, 502 when ffmpeg fails. The samples are
    // reserved once from the length ffprobe gives (growing as they come would take up to twice
    // their size, and shrinking them after as much again).
    static SourceResult<std::vector<float>>
    decode(const std::string& ffmpeg, const std::filesystem::path& media,
           const std::stop_token& stop, std::chrono::milliseconds timeout,
           std::chrono::seconds longest = kLongestAudio, const std::string& ffprobe = "ffprobe");

private:
    Result run(const std::string& id, const std::filesystem::path& media,
               const std::stop_token& stop);

    std::unique_ptr<Transcriber> m_engine;
    std::filesystem::path m_cache;
    Options m_options;
    // Users' transcriptions queued or under way, and the stop of the background one that
    // yields to them.
    std::mutex m_lock;
    std::condition_variable_any m_idle;
    size_t m_userWork = 0;
    std::stop_source m_yield;
    JobPool m_thread{1}; // last: destroyed first, it ends the engine's work while all else stands
};
