#pragma once

#include "sources/catalog.h"
#include "jobs/job_pool.h"
#include "sources/source.h"
#include "speech/speech.h"

#include <chrono>
#include <memory>

namespace httplib {
class Server;
}

// The media service's endpoints over a source: POST /search_video, /download_video,
// /download_audio and /transcribe_audio, and GET for the thumbnails that its answers name. The
// HTTP layer routes, limits and streams; the source's work runs in the service's jobs. A
// transcript is the source's own (YouTube's captions, a text beside the file) or, when it has
// none or its texts only stand in for one, the speech engine's transcription of the audio.
struct MediaServiceOptions {
    // Stands for the time a transcription takes (the catalogue's source).
    std::chrono::milliseconds transcribeDelay{1500};
    // A pause before each chunk of a media body: stands for a slow network.
    std::chrono::milliseconds chunkDelay{0};
    // How long a connection may stay silent before it is closed.
    std::chrono::seconds idleTimeout{5};
};

class MediaService {
public:
    using Options = MediaServiceOptions;

    // Without a speech engine, only the source's own transcripts are answered.
    MediaService(std::unique_ptr<Source> source, Options options = {},
                 std::unique_ptr<Speech> speech = nullptr);
    // The bundled kind of library: a catalogue.
    explicit MediaService(Catalog catalog, Options options = {});

    // Installs the routes and the limits (request body size) on the server. The service must
    // outlive the server's work.
    void mount(httplib::Server& server);

    // Ends the jobs under way and any that come later (their requests are answered 503), so
    // that the server's workers are free to finish: called before the server stops.
    void stop();

    static constexpr size_t kMaxRequestBody = 8 * 1024;

    // A media body is read into one buffer of this size and sent from it; with a chunk delay
    // (a slow network), in pieces of 64 KiB.
    static constexpr size_t kStreamChunk = 1024 * 1024;
    static constexpr size_t kSlowChunk = 64 * 1024;

    // Worker threads: each kept-alive connection holds one while it stays open.
    static constexpr size_t kWorkers = 128;
    static constexpr size_t kKeepAliveRequests = 10000;
    // How many jobs (yt-dlp, ffmpeg, transcription) run at once.
    static constexpr size_t kJobs = 4;

private:
    // Declared in this order so that the pool, destroyed first, ends every job while the
    // source and the job tables are still there.
    SourceResult<std::string> transcript(const std::string& id, const std::stop_token& stop);

    std::unique_ptr<Source> m_source;
    Options m_options;
    std::unique_ptr<Speech> m_speech;
    SharedJobs<SourceResult<std::vector<SourceEntry>>> m_searches;
    SharedJobs<SourceResult<std::filesystem::path>> m_media;
    SharedJobs<SourceResult<std::string>> m_transcripts;
    JobPool m_jobs;
};
