#pragma once

#include "jobs/job_pool.h"
#include "sources/catalog.h"
#include "sources/source.h"
#include "sources/transcript_index.h"
#include "speech/speech.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The media service's endpoints over a source: POST /search_video, /download_video,
// /download_audio and /transcribe_audio, GET for the thumbnails that its answers name, and
// GET /status. The HTTP layer checks, routes and streams; the source's long work runs in the
// service's jobs. A transcript is the source's own (YouTube's captions, a text beside the file)
// or, when it has none or its texts only stand in for one, the speech engine's transcription of
// the audio.
//
// Every transcript the service has is in its index (a library's texts from the start, the
// others once made or fetched): a search answers the entries whose titles or descriptions
// match, then those where only what is said matches, each with a passage of it as its
// description. With a speech engine it may transcribe the whole library in the background, one
// entry at a time and only while no request needs the engine.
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
    // Where the index of transcripts is kept; empty: in memory only, made anew at each start.
    std::filesystem::path indexFolder;
    // Where clips (/download_clip) are kept; empty: the service cuts none (503).
    std::filesystem::path clipCache;
    // Where the speech engine keeps the texts it made (Speech's cache folder): read at start
    // with or without an engine, so that a start without a model keeps them. Empty: none.
    std::filesystem::path speechCache;
    // Whether the speech engine transcribes, in the background, every entry of the library that
    // has no text (--transcribe-library).
    bool transcribeLibrary = false;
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
    // YouTube's entries remembered from searches, for the cards of their transcripts.
    static constexpr size_t kRememberedEntries = 10000;
    // A search answer past this size gives what it left in the allocator back to the system.
    static constexpr size_t kLargeAnswer = 4 * 1024 * 1024;

    // How many requests wait for the media job of `key` ("video:ID", "audio:ID"): what a test
    // waits on to see that the service has noticed a client go.
    size_t mediaWaiters(const std::string& key) { return m_media.waiters(key); }
    // The same for the transcript of `id`.
    size_t transcriptWaiters(const std::string& id) {
        return m_transcripts.waiters("transcript:" + id);
    }

    // The status that answers a failure of the work behind a request.
    static int statusOf(Failure kind);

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
    void subtitles(const httplib::Request& req, httplib::Response& res,
                   const nlohmann::ordered_json& body);
    void clip(const httplib::Request& req, httplib::Response& res,
              const nlohmann::ordered_json& body);
    // The transcript of the video a body names (its "video_id" or "video_url"), from a job;
    // nothing when the request was answered already (a bad body, a failure).
    std::optional<TimedText> transcriptFor(const nlohmann::ordered_json& body,
                                           httplib::Response& res);
    void thumbnail(const httplib::Request& req, httplib::Response& res);

    void status(httplib::Response& res);

    // The transcript of `id`, handed to `done` (maybe later, from the speech engine's thread).
    void transcript(const std::string& id, const std::stop_token& stop,
                    const std::function<void(SourceResult<TimedText>)>& done);
    // The sound the speech engine transcribes for `id`.
    SourceResult<std::filesystem::path> sound(const std::string& id, const std::stop_token& stop);

    // The index of transcripts: made to agree with the library at start, each transcript put in
    // as it is made or fetched, and searched after the source's own search.
    void bringIndexUpToDate();
    enum class Made { BySource, BySpeech }; // a transcript: the source's own, or the engine's
    void putInIndex(const std::string& id, const TimedText& text, Made made);
    // Adds to `found` the entries found only in what is said, after those the search found: the
    // library's cards at `places`, or the entries in `found` itself.
    void addTranscriptMatches(const std::string& query, const std::vector<size_t>& places,
                              std::vector<SourceEntry>& found);
    // The background transcription of the library's entries that have no text.
    void transcribeLibrary(const std::stop_token& stop);

    std::unique_ptr<Source> m_source;
    Options m_options;
    std::unique_ptr<Speech> m_speech;
    std::atomic<bool> m_stopping = false;
    TranscriptIndex m_index;
    std::mutex m_lock;                                         // guards what follows
    std::unordered_map<std::string, SourceEntry> m_remembered; // YouTube's, from searches
    size_t m_waiting = 0;                            // the background's entries still to do
    std::optional<SourceEntry> m_underWay;           // the one it transcribes
    std::atomic<bool> m_transcribingLibrary = false; // the background run has not ended
    // Declared in this order so that the pools, destroyed first, end every job while the source
    // and the job tables are still there.
    SharedJobs<SourceResult<std::vector<SourceEntry>>> m_searches;
    SharedJobs<SourceResult<std::filesystem::path>> m_media;
    SharedJobs<SourceResult<TimedText>> m_transcripts;
    JobPool m_searchPool;
    JobPool m_longPool;
    std::jthread m_background; // last: it ends first, while all it uses is there
    // Writes the index's file after a start that changed the index, while searches are answered.
    std::jthread m_keeping;
};
