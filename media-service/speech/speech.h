#pragma once

#include "jobs/job_pool.h"
#include "sources/source.h"
#include "speech/transcriber.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

// Transcription of media files. ffmpeg decodes the sound to the engine's samples; the engine
// turns them into text on a thread of its own, one file at a time; the text is kept in the
// cache by id, so that the next request for it answers at once. A transcription ends when its
// caller gives up (the stop token), when the service stops, or when it takes longer than the
// time limit (504).
class Speech {
public:
    struct Options {
        std::chrono::milliseconds timeLimit = std::chrono::hours(1);
        std::string ffmpeg = "ffmpeg";
    };

    Speech(std::unique_ptr<Transcriber> engine, std::filesystem::path cache, Options options);
    Speech(std::unique_ptr<Transcriber> engine, std::filesystem::path cache)
        : Speech(std::move(engine), std::move(cache), Options()) {}

    SourceResult<std::string> transcript(const std::string& id, const std::filesystem::path& media,
                                         const std::stop_token& stop);
    // Ends the transcription under way and any that come later (answered 503).
    void stop() { m_thread.stop(); }

    // The sound of a media file as the engine's samples, decoded by ffmpeg; 422 when the file has
    // no sound, 502 when ffmpeg fails.
    static SourceResult<std::vector<float>> decode(const std::string& ffmpeg,
                                                   const std::filesystem::path& media,
                                                   const std::stop_token& stop,
                                                   std::chrono::milliseconds timeout);

private:
    std::unique_ptr<Transcriber> m_engine;
    std::filesystem::path m_cache;
    Options m_options;
    JobPool m_thread{1}; // last: destroyed first, it ends the engine's work while all else stands
};
