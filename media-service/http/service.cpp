#include "http/service.h"

#include "sources/catalog_source.h"
#include "http/client_connection.h"
#include "http/request.h"
#include "http/search_answer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using nlohmann::ordered_json;

void answerError(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

void badRequest(httplib::Response& res, const std::string& reason) {
    answerError(res, 400, reason);
}

// The address a request came to, as the client wrote it, so that the thumbnail addresses work
// on any port. A Host header with anything but host-name characters is not trusted.
std::string origin(const httplib::Request& req) {
    const std::string host = req.get_header_value("Host");
    const bool plain = !host.empty() && host.size() < 256 &&
                       host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789.-:[]") == std::string::npos;
    return "http://" + (plain ? host : req.local_addr + ":" + std::to_string(req.local_port));
}

// The request's JSON object, or an empty value after answering 400.
std::optional<ordered_json> jsonObjectBody(const httplib::Request& req, httplib::Response& res) {
    auto body = ordered_json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) {
        badRequest(res, "the body is not JSON");
        return std::nullopt;
    }
    if (!body.is_object()) {
        badRequest(res, "the body is not a JSON object");
        return std::nullopt;
    }
    return body;
}

// Sends the file in chunks as the client reads them; 404 when it cannot be read.
void streamFile(httplib::Response& res, const std::filesystem::path& path, const char* contentType,
                std::chrono::milliseconds chunkDelay) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (error || !*file)
        return answerError(res, 404, "no such file in the library");

    // One buffer for the whole body, filled by reading on from where the last piece ended.
    const size_t chunk =
        chunkDelay.count() > 0 ? MediaService::kSlowChunk : MediaService::kStreamChunk;
    auto buffer = std::make_shared<std::vector<char>>(std::min<size_t>(chunk, size_t(size) + 1));
    auto position = std::make_shared<size_t>(0);
    res.set_content_provider(size_t(size), contentType,
                             [file, buffer, position, chunkDelay](size_t offset, size_t length,
                                                                  httplib::DataSink& sink) {
                                 if (chunkDelay.count() > 0)
                                     std::this_thread::sleep_for(chunkDelay);
                                 if (offset != *position)
                                     file->seekg(std::streamoff(offset));
                                 file->read(buffer->data(),
                                            std::streamsize(std::min(length, buffer->size())));
                                 const auto got = file->gcount();
                                 if (got <= 0)
                                     return false;
                                 *position = offset + size_t(got);
                                 return sink.write(buffer->data(), size_t(got));
                             });
}

template <typename T> void answerFailure(httplib::Response& res, const SourceResult<T>& result) {
    answerError(res, result.error.status, result.error.reason);
}

// The result of the job for `key`, shared with the other requests for it. When the request's
// client goes away first, the job ends unless another client waits for it, and the answer
// (503) reaches nobody.
template <typename Result, typename Work>
Result runFor(const httplib::Request& req, SharedJobs<Result>& jobs, const std::string& key,
              Work work) {
    ClientConnection client(req);
    auto result = jobs.run(key, std::move(work), [&client] { return client.gone(); });
    return result ? std::move(*result) : Result::failure(503, "the client has gone");
}

} // namespace

MediaService::MediaService(std::unique_ptr<Source> source, Options options,
                           std::unique_ptr<Speech> speech)
    : m_source(std::move(source))
    , m_options(options)
    , m_speech(std::move(speech))
    , m_searches(m_jobs)
    , m_media(m_jobs)
    , m_transcripts(m_jobs)
    , m_jobs(kJobs) {}

MediaService::MediaService(Catalog catalog, Options options)
    : MediaService(std::make_unique<CatalogSource>(std::move(catalog), options.transcribeDelay),
                   options) {}

void MediaService::stop() {
    if (m_speech)
        m_speech->stop();
    m_jobs.stop();
}

SourceResult<std::string> MediaService::transcript(const std::string& id,
                                                   const std::stop_token& stop) {
    using Result = SourceResult<std::string>;
    if (!m_speech || !m_source->transcriptsStandIn()) {
        auto own = m_source->transcript(id, stop);
        if (!own.value)
            return Result::failure(own.error.status, own.error.reason);
        if (*own.value)
            return {std::move(**own.value), {}};
        if (!m_speech)
            return Result::failure(503,
                                   "no speech model: start media-service with --speech-model FILE");
    }
    const auto audio = m_source->media(id, MediaKind::Audio, stop);
    if (!audio.value)
        return Result::failure(audio.error.status, audio.error.reason);
    return m_speech->transcript(id, *audio.value, stop);
}

void MediaService::mount(httplib::Server& server) {
    server.set_payload_max_length(kMaxRequestBody);
    // An idle or stalled client cannot hold a connection (and a worker thread) for long.
    const auto idle = m_options.idleTimeout.count();
    server.set_read_timeout(idle, 0);
    server.set_write_timeout(idle, 0);
    server.set_keep_alive_timeout(idle);
    // An answer leaves at once: with Nagle's algorithm a kept-alive connection's answers wait for
    // the client's delayed acknowledgement, 40 ms each after the first.
    server.set_tcp_nodelay(true);
    // A kept-alive connection holds a worker for as long as it stays: enough workers for many
    // clients at once (the application keeps several connections open), each connection
    // serving many requests.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_keep_alive_max_count(kKeepAliveRequests);

    server.Post("/search_video", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto title = body->find("title");
        if (title == body->end() || !title->is_string())
            return badRequest(res, "the body has no text member \"title\"");

        const std::string text = title->get<std::string>();
        const auto found =
            runFor(req, m_searches, "search:" + text, [this, text](std::stop_token stop) {
                return m_source->search(text, std::move(stop));
            });
        if (!found.value)
            return answerFailure(res, found);

        res.set_content(searchAnswer(*found.value, origin(req)), "application/json; charset=utf-8");
    });

    // The media of the entry named by the watch-page address in `url`.
    const auto media = [this](MediaKind kind, const char* contentType) {
        return [this, kind, contentType](const httplib::Request& req, httplib::Response& res) {
            const auto body = jsonObjectBody(req, res);
            if (!body)
                return;
            const auto url = body->find("url");
            if (url == body->end() || !url->is_string())
                return badRequest(res, "the body has no text member \"url\"");
            const auto id = watchPageId(url->get<std::string>());
            if (!id)
                return badRequest(res, "the address in \"url\" has no parameter v");
            const std::string key = (kind == MediaKind::Video ? "video:" : "audio:") + *id;
            const auto file =
                runFor(req, m_media, key, [this, kind, id = *id](std::stop_token stop) {
                    return m_source->media(id, kind, std::move(stop));
                });
            if (!file.value)
                return answerFailure(res, file);
            streamFile(res, *file.value, contentType, m_options.chunkDelay);
        };
    };
    server.Post("/download_video", media(MediaKind::Video, "video/mp4"));
    server.Post("/download_audio", media(MediaKind::Audio, "audio/mpeg"));

    server.Post("/transcribe_audio", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto videoId = body->find("video_id");
        const auto videoUrl = body->find("video_url");
        std::optional<std::string> id;
        if (videoId != body->end() && videoId->is_string())
            id = videoId->get<std::string>();
        else if (videoUrl != body->end() && videoUrl->is_string())
            id = watchPageId(videoUrl->get<std::string>());
        if (!id)
            return badRequest(res, "the body names no video: text \"video_id\" or \"video_url\"");
        const auto text =
            runFor(req, m_transcripts, "transcript:" + *id,
                   [this, id = *id](const std::stop_token& stop) { return transcript(id, stop); });
        if (!text.value)
            return answerFailure(res, text);
        res.set_content(*text.value, "text/plain; charset=utf-8");
    });

    // Only identifiers name a picture, and only the source says which file that is.
    server.Get(R"(/thumbnails/([A-Za-z0-9_-]+)\.jpg)", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
        const auto file = m_source->thumbnail(req.matches[1]);
        std::ifstream in(file.value_or(std::filesystem::path()), std::ios::binary);
        if (!file || !in)
            return answerError(res, 404, "no such thumbnail");
        res.set_content(std::string(std::istreambuf_iterator<char>(in), {}), "image/jpeg");
    });
}
