#pragma once

#include "jobs/job_pool.h"
#include "sources/catalog.h"
#include "sources/source.h"
#include "speech/speech.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The media service's endpoints over a source: POST /search_video, /download_video,
// /download_audio and /transcribe_audio, and GET for the thumbnails that its answers name. The
// HTTP layer checks, routes and streams; the source's long work runs in the service's jobs.
// A transcript is the source's own (YouTube's captions, a text beside the file) or, when it has
// none or its texts only stand in for one, the speech engine's transcription of the audio.
//
// Only the user's own programs may use it: a request must name the service by a loopback
// address or `localhost` with its port (or by the address the user had it listen on), so that a
// web page cannot reach it through a name of its own (DNS rebinding), and a POST must say that
// its body is JSON, which a page's plain form or text POST cannot without asking first.
struct MediaServiceOptions {
    // Stands for the time a transcription takes (the catalogue's source).
    std::chrono::milliseconds transcribeDelay{1500};
    // A pause before each chunk of a media body: stands for a slow network.
    std::chrono::milliseconds chunkDelay{0};
    // How long a connection may stay silent before it is closed.
    std::chrono::seconds idleTimeout{5};
    // The address the service listens on when it is not a loopback one (--host): requests may
    // name it too.
    std::string listenHost;
};

class MediaService {
public:
    using Options = MediaServiceOptions;

    // Without a speech engine, only the source's own transcripts are answered.
    MediaService(std::unique_ptr<Source> source, Options options = {},
                 std::unique_ptr<Speech> speech = nullptr);
    // The bundled kind of library: a catalogue.
    explicit MediaService(Catalog catalog, const Options& options = {});

    // Installs the checks, the routes and the limits on the server. The service must outlive
    // the server's work.
    void mount(httplib::Server& server);

    // Ends the jobs under way and refuses later ones and later requests (503), so that the
    // server's workers are free to finish: called before the server stops.
    void stop();

    static constexpr size_t kMaxRequestBody = 8 * 1024;
    static constexpr size_t kKeepAliveRequests = 10000;
    static constexpr size_t kMaxThumbnail = 8 * 1024 * 1024;

    // A media body is read into one buffer of this size and sent from it; with a chunk delay
    // (a slow network), in pieces of 64 KiB.
    static constexpr size_t kStreamChunk = 1024 * 1024;
    static constexpr size_t kSlowChunk = 64 * 1024;

    // Searches that run programs (YouTube's) at once; a folder's or catalogue's search is a scan
    // of memory and runs on the request's own thread.
    static constexpr size_t kSearchJobs = 4;
    // Long jobs (yt-dlp and ffmpeg runs; a transcription until it waits for the engine) at once.
    static constexpr size_t kLongJobs = 4;

    // How many requests wait for the media job of `key` ("video:ID", "audio:ID"): what a test
    // waits on to see that the service has noticed a client go.
    size_t mediaWaiters(const std::string& key) { return m_media.waiters(key); }

    // Whether a request's Host names this service (see above); public for the tests.
    static bool isOwnHost(const std::string& host, int port, const std::string& listenHost);

private:
    // What comes before any route: 503 while stopping, 403, 415, 413.
    bool refused(const httplib::Request& req, httplib::Response& res) const;
    // The POST routes, each with its body's JSON object.
    void search(const httplib::Request& req, httplib::Response& res,
                const nlohmann::ordered_json& body);
    void media(MediaKind kind, const httplib::Request& req, httplib::Response& res,
               const nlohmann::ordered_json& body);
    void transcribe(const httplib::Request& req, httplib::Response& res,
                    const nlohmann::ordered_json& body);
    void thumbnail(const httplib::Request& req, httplib::Response& res);

    // The transcript of `id`, handed to `done` (maybe later, from the speech engine's thread).
    void transcript(const std::string& id, const std::stop_token& stop,
                    const std::function<void(SourceResult<std::string>)>& done);

    std::unique_ptr<Source> m_source;
    Options m_options;
    std::unique_ptr<Speech> m_speech;
    std::atomic<bool> m_stopping = false;
    // Declared in this order so that the pools, destroyed first, end every job while the source
    // and the job tables are still there.
    SharedJobs<SourceResult<std::vector<SourceEntry>>> m_searches;
    SharedJobs<SourceResult<std::filesystem::path>> m_media;
    SharedJobs<SourceResult<std::string>> m_transcripts;
    JobPool m_searchPool;
    JobPool m_longPool;
};
