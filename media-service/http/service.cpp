#include "http/service.h"

#include "http/client_connection.h"
#include "http/connections.h"
#include "http/request.h"
#include "http/search_answer.h"
#include "jobs/every_core.h"
#include "platform/system.h"
#include "sources/captions.h"
#include "sources/catalog_source.h"
#include "sources/clips.h"
#include "sources/whole_files.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <fstream>
#include <thread>
#include <unordered_set>

namespace {

using nlohmann::ordered_json;

void answerError(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

void badRequest(httplib::Response& res, const std::string& reason) {
    answerError(res, 400, reason);
}

// The address the service is reached at, from the address the connection came to (never from
// what the request says), so that the thumbnail addresses work on any port.
std::string origin(const httplib::Request& req) {
    const bool v6 = req.local_addr.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + req.local_addr + "]" : req.local_addr) + ":" +
           std::to_string(req.local_port);
}

// Whether a Content-Type says JSON: its media type, without its parameters and white space,
// compared without case (RFC 9110 §8.3.1: "Application/JSON ; charset=utf-8" is JSON).
bool saysJson(std::string_view type) {
    type = type.substr(0, type.find(';'));
    const size_t first = type.find_first_not_of(" \t");
    const size_t last = type.find_last_not_of(" \t");
    return first != std::string_view::npos &&
           sameIgnoringCase(type.substr(first, last + 1 - first), "application/json");
}

// The request's JSON object, or an empty value after answering 400.
std::optional<ordered_json> jsonObjectBody(const std::string& text, httplib::Response& res) {
    auto body = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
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

// The text member `name` of the body, or nothing.
std::optional<std::string> textMember(const ordered_json& body, const char* name) {
    const auto member = body.find(name);
    if (member == body.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

// One range of a file's bytes, [first, last].
struct ByteRange {
    uint64_t first = 0, last = 0;
};

// The one range that a Range header asks of a file of `size` bytes. Nothing when it asks for
// none or for several (the whole file is answered: the standard lets a server ignore Range);
// an empty range when it cannot be satisfied (416).
std::optional<std::optional<ByteRange>> rangeOf(const std::string& header, uint64_t size) {
    const std::string_view prefix = "bytes=";
    if (header.empty() || !header.starts_with(prefix) || header.find(',') != std::string::npos)
        return std::nullopt;
    const std::string_view spec = std::string_view(header).substr(prefix.size());
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto number = [](std::string_view text, uint64_t& out) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    };
    uint64_t first = 0, last = 0;
    const std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
    if (from.empty()) { // the last `to` bytes
        if (!number(to, last))
            return std::nullopt;
        if (last == 0 || size == 0)
            return std::optional<ByteRange>();
        return std::optional<ByteRange>(ByteRange{size - std::min(last, size), size - 1});
    }
    if (!number(from, first) || (!to.empty() && !number(to, last)))
        return std::nullopt;
    if (to.empty())
        last = size - 1;
    if (!to.empty() && last < first)
        return std::nullopt; // not a valid range: ignored
    if (first >= size)
        return std::optional<ByteRange>();
    return std::optional<ByteRange>(ByteRange{first, std::min(last, size - 1)});
}

// Sends the file, or the one range of it that the request asks for, in chunks as the client
// reads them; 404 when it cannot be read, 416 for a range beyond its end.
void streamFile(const httplib::Request& req, httplib::Response& res,
                const std::filesystem::path& path, const char* contentType,
                std::chrono::milliseconds chunkDelay) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (error || !*file)
        return answerError(res, 404, "no such file in the library");
    res.set_header("Accept-Ranges", "bytes");
    uint64_t start = 0, length = size;
    // Under the server's name for it; a plain httplib server (tests) leaves it as Range.
    const std::string asked = req.has_header(ServiceServer::kRangeHeader)
                                  ? req.get_header_value(ServiceServer::kRangeHeader)
                                  : req.get_header_value("Range");
    if (const auto range = rangeOf(asked, size)) {
        if (!*range) {
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return answerError(res, 416, "the range is beyond the file's end");
        }
        start = (*range)->first;
        length = (*range)->last - start + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                            std::to_string((*range)->last) + "/" +
                                            std::to_string(size));
    }

    // One buffer for the whole body, filled by reading on from where the last piece ended.
    const size_t chunk =
        chunkDelay.count() > 0 ? MediaService::kSlowChunk : MediaService::kStreamChunk;
    auto buffer = std::make_shared<std::vector<char>>(std::min<uint64_t>(chunk, length + 1));
    auto position = std::make_shared<uint64_t>(UINT64_MAX);
    res.set_content_provider(size_t(length), contentType,
                             [file, buffer, position, start,
                              chunkDelay](size_t offset, size_t wanted, httplib::DataSink& sink) {
                                 if (chunkDelay.count() > 0)
                                     std::this_thread::sleep_for(chunkDelay);
                                 if (start + offset != *position)
                                     file->seekg(std::streamoff(start + offset));
                                 file->read(buffer->data(),
                                            std::streamsize(std::min(wanted, buffer->size())));
                                 const auto got = file->gcount();
                                 if (got <= 0)
                                     return false;
                                 *position = start + offset + uint64_t(got);
                                 return sink.write(buffer->data(), size_t(got));
                             });
}

template <typename T> void answerFailure(httplib::Response& res, const SourceResult<T>& result) {
    answerError(res, MediaService::statusOf(result.error.kind), result.error.reason);
}

// The result of the job for `key` (work that has its result when it returns, or that hands it
// to `done`), shared with the other requests for it. When the request's client goes away
// first, the job ends unless another client waits for it, and the answer (503) reaches nobody.
template <typename Result, typename Work>
Result runFor(SharedJobs<Result>& jobs, const std::string& key, Work work) {
    ClientConnection client;
    auto result = jobs.run(key, std::move(work), [&client] { return client.gone(); });
    return result ? std::move(*result) : Result::failure(Failure::Stopped, "the client has gone");
}

// The id a request names, when it is one: 400 when there is none (`missing` says why) or when
// it breaks the service's identifier rule.
std::optional<std::string> checkedId(std::optional<std::string> id, httplib::Response& res,
                                     const char* missing) {
    if (!id)
        badRequest(res, missing);
    else if (!isIdentifier(*id))
        badRequest(res, "not a video id: 1 to 64 of A-Z, a-z, 0-9, _ and -");
    else
        return id;
    return std::nullopt;
}

// A POST route's body, read as it comes and held to the service's limit however it is sent
// (with a length or in chunks): 413, and the connection closed, past it. The route gets it as
// a JSON object; anything else is a 400.
using BodyRoute =
    std::function<void(const httplib::Request&, httplib::Response&, const ordered_json& body)>;
httplib::Server::HandlerWithContentReader withBody(BodyRoute route) {
    return [route = std::move(route)](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        const bool read = reader([&](const char* data, size_t length) {
            tooLarge = body.size() + length > MediaService::kMaxRequestBody;
            if (!tooLarge)
                body.append(data, length);
            return !tooLarge;
        });
        if (tooLarge) {
            ServiceServer::closeAfterAnswer(res);
            return answerError(res, 413, "the body is larger than the service takes");
        }
        if (!read) {
            ServiceServer::closeAfterAnswer(res);
            return badRequest(res, "the body could not be read");
        }
        if (const auto object = jsonObjectBody(body, res))
            route(req, res, *object);
    };
}

} // namespace

MediaService::MediaService(std::unique_ptr<Source> source, Options options,
                           std::unique_ptr<Speech> speech)
    : m_source(std::move(source))
    , m_options(std::move(options))
    , m_speech(std::move(speech))
    , m_index(m_options.indexFolder)
    , m_searches(m_searchPool)
    , m_media(m_longPool)
    , m_transcripts(m_longPool)
    , m_searchPool(kSearchJobs)
    , m_longPool(kLongJobs) {
    bringIndexUpToDate();
    // The next start maps the index as it is now instead of reading every text again. Writing
    // it takes a while for a large library (a second for 10,000 ten-minute texts): it is done
    // beside the searches, and once it is mapped, what the texts took in memory is let go.
    m_keeping = std::jthread([this] {
        if (m_index.keepInFile())
            platform::giveBackFreeMemory();
    });
    if (m_options.transcribeLibrary && m_speech && m_source->librarySize() > 0) {
        m_transcribingLibrary = true;
        m_background = std::jthread([this](const std::stop_token& stop) {
            transcribeLibrary(stop);
            m_transcribingLibrary = false;
        });
    }
}

MediaService::MediaService(Catalog catalog, const Options& options)
    : MediaService(std::make_unique<CatalogSource>(std::move(catalog), options.transcribeDelay),
                   options) {}

void MediaService::stop() {
    m_stopping = true;
    m_background.request_stop();
    if (m_speech)
        m_speech->stop();
    m_searchPool.stop();
    m_longPool.stop();
}

int MediaService::statusOf(Failure kind) {
    switch (kind) {
    case Failure::BadRequest:
        return 400;
    case Failure::NotFound:
        return 404;
    case Failure::Yielded:
        return 409;
    case Failure::TooLarge:
        return 413;
    case Failure::Unusable:
        return 422;
    case Failure::Failed:
        return 502;
    case Failure::Stopped:
    case Failure::Unavailable:
        return 503;
    case Failure::TimedOut:
        return 504;
    }
    return 502;
}

bool MediaService::isOwnHost(const std::string& host, int port, const std::string& listenHost) {
    // The name and the port apart; "[::1]:5001" keeps its brackets.
    const size_t colon = host.rfind(':');
    const bool hasPort = colon != std::string::npos && host.find(']', colon) == std::string::npos;
    const std::string name = hasPort ? host.substr(0, colon) : host;
    if (hasPort && host.substr(colon + 1) != std::to_string(port))
        return false;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]")
        return true; // no page can own these names
    if (listenHost.empty() || !hasPort)
        return false;
    const bool v6 = listenHost.find(':') != std::string::npos;
    return lower == (v6 ? "[" + listenHost + "]" : listenHost);
}

bool MediaService::refused(const httplib::Request& req, httplib::Response& res) const {
    const bool hasBody = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    const auto refuse = [&](int status, const std::string& reason) {
        if (hasBody)
            ServiceServer::closeAfterAnswer(res); // its body is left unread
        answerError(res, status, reason);
        return true;
    };
    if (m_stopping)
        return refuse(503, "the service is stopping");
    if (req.has_header("Host") &&
        !isOwnHost(req.get_header_value("Host"), req.local_port, m_options.listenHost))
        return refuse(403, "the service answers only requests addressed to it by its own address");
    // What could be read two ways by two parties (request smuggling, RFC 9112 §6.3): a second
    // Host or Content-Length, or a length beside chunks.
    if (req.get_header_value_count("Host") > 1 ||
        req.get_header_value_count("Content-Length") > 1 ||
        (req.has_header("Content-Length") && req.has_header("Transfer-Encoding"))) {
        ServiceServer::closeAfterAnswer(res);
        answerError(res, 400, "the request's length or host is given more than once");
        return true;
    }
    if (req.method == "POST") {
        if (!saysJson(req.get_header_value("Content-Type")))
            return refuse(415, "the body must be sent as application/json");
        uint64_t length = 0;
        const std::string declared = req.get_header_value("Content-Length");
        std::from_chars(declared.data(), declared.data() + declared.size(), length);
        if (length > kMaxRequestBody)
            return refuse(413, "the body is larger than the service takes");
    }
    return false;
}

void MediaService::mount(httplib::Server& server) {
    server.set_payload_max_length(kMaxRequestBody);
    // An idle or stalled client cannot hold a connection (and a worker thread) for long.
    const auto idle = m_options.idleTimeout.count();
    server.set_read_timeout(idle, 0);
    server.set_write_timeout(idle, 0);
    server.set_keep_alive_timeout(idle);
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Ranges are the media route's own: httplib's would cut its answer again.
        const_cast<httplib::Request&>(req).ranges.clear();
        return refused(req, res) ? httplib::Server::HandlerResponse::Handled
                                 : httplib::Server::HandlerResponse::Unhandled;
    });

    using namespace std::placeholders;
    server.Post("/search_video", withBody(std::bind(&MediaService::search, this, _1, _2, _3)));
    server.Post("/download_video",
                withBody(std::bind(&MediaService::media, this, MediaKind::Video, _1, _2, _3)));
    server.Post("/download_audio",
                withBody(std::bind(&MediaService::media, this, MediaKind::Audio, _1, _2, _3)));
    server.Post("/transcribe_audio",
                withBody(std::bind(&MediaService::transcribe, this, _1, _2, _3)));
    server.Post("/subtitles", withBody(std::bind(&MediaService::subtitles, this, _1, _2, _3)));
    server.Post("/download_clip", withBody(std::bind(&MediaService::clip, this, _1, _2, _3)));
    server.Get(
        R"(/thumbnails/([^/]+)\.jpg)",
        [this](const httplib::Request& req, httplib::Response& res) { thumbnail(req, res); });
    server.Get("/status", [this](const httplib::Request&, httplib::Response& res) { status(res); });
}

void MediaService::search(const httplib::Request& req, httplib::Response& res,
                          const nlohmann::ordered_json& body) {
    const auto title = textMember(body, "title");
    if (!title)
        return badRequest(res, "the body has no text member \"title\"");
    std::vector<size_t> places; // a library's cards found
    std::vector<SourceEntry> entries;
    if (m_source->librarySize() > 0) {
        // A scan of memory, answered here.
        places = m_source->findInLibrary(*title);
    } else {
        // A program's run (YouTube's) comes from a job of the search pool, never behind long
        // work.
        using Result = SourceResult<std::vector<SourceEntry>>;
        auto found = m_source->searchesAreQuick()
                         ? m_source->search(*title, {})
                         : runFor(m_searches, "search:" + *title,
                                  [this, title = *title](std::stop_token stop) -> Result {
                                      return m_source->search(title, std::move(stop));
                                  });
        if (!found.value)
            return answerFailure(res, found);
        entries = std::move(*found.value);
    }
    addTranscriptMatches(*title, places, entries);
    // Written as the client reads it, from the cards themselves; what a large answer left in
    // the allocator goes back to the system once it is sent. An answer of one piece (most are)
    // goes as it is, with its length.
    auto pieces = std::make_shared<SearchAnswerPieces>(m_source.get(), std::move(places),
                                                       std::move(entries), origin(req));
    auto piece = std::make_shared<std::string>();
    pieces->next(*piece);
    if (pieces->ended())
        return res.set_content(*piece, "application/json; charset=utf-8");
    res.set_chunked_content_provider(
        "application/json; charset=utf-8",
        [pieces, piece](size_t, httplib::DataSink& sink) {
            // The piece written before, then the next ones.
            if (piece->empty() && !pieces->next(*piece)) {
                sink.done();
                return true;
            }
            const bool sent = sink.write(piece->data(), piece->size());
            piece->clear();
            return sent;
        },
        [pieces](bool) {
            if (pieces->written() > kLargeAnswer)
                platform::giveBackFreeMemory();
        });
}

void MediaService::addTranscriptMatches(const std::string& query, const std::vector<size_t>& places,
                                        std::vector<SourceEntry>& found) {
    // What the search found already is ranked there.
    std::vector<bool> listedPlaces(m_source->librarySize());
    for (const size_t place : places)
        listedPlaces[place] = true;
    std::unordered_set<std::string> listed;
    for (const SourceEntry& entry : found)
        listed.insert(entry.id);
    const bool library = m_source->librarySize() > 0;
    if (!library) {
        // YouTube's: remembered for the cards of transcripts fetched later.
        std::lock_guard guard(m_lock);
        if (m_remembered.size() + found.size() > kRememberedEntries)
            m_remembered.clear();
        for (const SourceEntry& entry : found)
            m_remembered[entry.id] = entry;
    }
    const auto place = [&](const std::string& id) -> std::optional<size_t> {
        if (!library)
            return listed.contains(id) ? std::nullopt : std::optional<size_t>(0); // index order
        const auto at = m_source->placeOf(id);
        if (!at || listedPlaces[*at])
            return std::nullopt; // not served any more, or found by its title or description
        return at;
    };
    for (auto& match : m_index.find(query, place)) {
        SourceEntry entry = std::move(match.entry);
        if (const auto at = m_source->placeOf(entry.id)) {
            // The library's card as it is now, with the passage.
            entry.title = std::string(m_source->cardAt(*at).title);
            entry.thumbs.clear();
        }
        if (const std::string page = m_source->watchPage(entry.id); entry.saidAtMs && !page.empty())
            entry.watchAt = page + "&t=" + std::to_string(*entry.saidAtMs / 1000) + "s";
        found.push_back(std::move(entry));
    }
}

void MediaService::media(MediaKind kind, const httplib::Request& req, httplib::Response& res,
                         const nlohmann::ordered_json& body) {
    const auto url = textMember(body, "url");
    if (!url)
        return badRequest(res, "the body has no text member \"url\"");
    const auto id = checkedId(watchPageId(*url), res, "the address in \"url\" has no parameter v");
    if (!id)
        return;
    const std::string key = (kind == MediaKind::Video ? "video:" : "audio:") + *id;
    using Result = SourceResult<std::filesystem::path>;
    // What is at hand is answered here, whatever the long jobs hold; the rest is a job's.
    auto atHand = m_source->mediaAtHand(*id, kind);
    const auto file =
        atHand ? std::move(*atHand)
               : runFor(m_media, key, [this, kind, id = *id](std::stop_token stop) -> Result {
                     return m_source->media(id, kind, std::move(stop));
                 });
    if (!file.value)
        return answerFailure(res, file);
    streamFile(req, res, *file.value, kind == MediaKind::Video ? "video/mp4" : "audio/mpeg",
               m_options.chunkDelay);
}

std::optional<TimedText> MediaService::transcriptFor(const nlohmann::ordered_json& body,
                                                     httplib::Response& res) {
    std::optional<std::string> named = textMember(body, "video_id");
    if (!named)
        if (const auto url = textMember(body, "video_url"))
            named = watchPageId(*url);
    const auto id =
        checkedId(named, res, "the body names no video: text \"video_id\" or \"video_url\"");
    if (!id)
        return std::nullopt;
    using Result = SourceResult<TimedText>;
    auto transcript =
        runFor(m_transcripts, "transcript:" + *id,
               [this, id = *id](const std::stop_token& stop, const SharedJobs<Result>::Done& done) {
                   this->transcript(id, stop, done);
               });
    if (!transcript.value) {
        answerFailure(res, transcript);
        return std::nullopt;
    }
    return std::move(transcript.value);
}

void MediaService::transcribe(const httplib::Request&, httplib::Response& res,
                              const nlohmann::ordered_json& body) {
    // The words alone, as before transcripts had times.
    if (const auto transcript = transcriptFor(body, res))
        res.set_content(transcript->text, "text/plain; charset=utf-8");
}

void MediaService::subtitles(const httplib::Request&, httplib::Response& res,
                             const nlohmann::ordered_json& body) {
    const auto named =
        body.contains("format") ? textMember(body, "format") : std::optional<std::string>("srt");
    if (named != "srt" && named != "vtt")
        return badRequest(res, "\"format\" is \"srt\" or \"vtt\"");
    const bool vtt = named == "vtt";
    const auto transcript = transcriptFor(body, res);
    if (!transcript)
        return;
    auto captions = captionsOf(*transcript, vtt ? CaptionsFormat::WebVtt : CaptionsFormat::SubRip);
    if (!captions)
        return answerError(res, 404, "the text of this video has no times");
    res.set_content(*captions,
                    vtt ? "text/vtt; charset=utf-8" : "application/x-subrip; charset=utf-8");
}

void MediaService::clip(const httplib::Request& req, httplib::Response& res,
                        const nlohmann::ordered_json& body) {
    const auto url = textMember(body, "url");
    if (!url)
        return badRequest(res, "the body has no text member \"url\"");
    const auto id = checkedId(watchPageId(*url), res, "the address in \"url\" has no parameter v");
    if (!id)
        return;
    const auto from = textMember(body, "from"), to = textMember(body, "to");
    const auto fromMs = from ? secondsAsText(*from) : std::nullopt;
    const auto toMs = to ? secondsAsText(*to) : std::nullopt;
    if (!fromMs || !toMs)
        return badRequest(res, "\"from\" and \"to\" are seconds as text (\"714\", \"714.5\")");
    if (*toMs <= *fromMs || *toMs - *fromMs > kLongestClipMs)
        return badRequest(res, "a clip ends after it begins and is at most 600 s long");
    if (m_options.clipCache.empty())
        return answerError(res, 503, "this service keeps no clips: start it with a cache");
    const MediaKind kind = m_source->hasPicture(*id) ? MediaKind::Video : MediaKind::Audio;
    const ClipStretch stretch{*fromMs, *toMs};
    const std::string key =
        "clip:" + *id + ":" + std::to_string(*fromMs) + "-" + std::to_string(*toMs);
    using Result = SourceResult<std::filesystem::path>;
    // The whole file first (at hand, or made as /download_video makes it), then the cut, all in
    // one job of the long pool.
    const auto file =
        runFor(m_media, key, [this, kind, id = *id, stretch](const std::stop_token& stop) {
            auto whole = m_source->mediaAtHand(id, kind);
            Result media = whole ? std::move(*whole) : m_source->media(id, kind, stop);
            if (!media.value)
                return media;
            return clipOf(*media.value, kind, id, stretch, m_options.clipCache, stop);
        });
    if (!file.value)
        return answerFailure(res, file);
    streamFile(req, res, *file.value, kind == MediaKind::Video ? "video/mp4" : "audio/mpeg",
               m_options.chunkDelay);
}

void MediaService::thumbnail(const httplib::Request& req, httplib::Response& res) {
    // Only identifiers name a picture, and only the source says which file that is.
    const std::string id = req.matches[1];
    const auto file = isIdentifier(id) ? m_source->thumbnail(id) : std::nullopt;
    if (!file)
        return answerError(res, 404, "no such thumbnail");
    auto picture = readWholeFile(*file, kMaxThumbnail);
    if (!picture) { // gone from the cache (a disk cleaner's work): made again by a job
        using Result = SourceResult<std::filesystem::path>;
        const auto remade =
            runFor(m_media, "thumbnail:" + id, [this, id](const std::stop_token& stop) {
                auto made = m_source->remakeThumbnail(id, stop);
                return made ? Result{std::move(*made), {}}
                            : Result::failure(Failure::NotFound, "no such thumbnail");
            });
        if (remade.value)
            picture = readWholeFile(*remade.value, kMaxThumbnail);
    }
    if (!picture)
        return answerError(res, 404, "no such thumbnail");
    res.set_content(*picture, "image/jpeg");
}

void MediaService::transcript(const std::string& id, const std::stop_token& stop,
                              const std::function<void(SourceResult<TimedText>)>& done) {
    using Result = SourceResult<TimedText>;
    if (!m_speech || !m_source->transcriptsStandIn()) {
        auto own = m_source->transcript(id, stop);
        if (!own.value)
            return done(Result::failure(own.error.kind, own.error.reason));
        if (*own.value) {
            putInIndex(id, **own.value, Made::BySource);
            return done({std::move(**own.value), {}});
        }
        if (!m_speech) {
            // What an engine made at an earlier start, while the file is unchanged.
            if (auto made = m_index.text(id, m_source->textStamp(id)))
                return done({std::move(*made), {}});
            return done(
                Result::failure(Failure::Unavailable,
                                "no speech model: start media-service with --speech-model FILE"));
        }
    }
    // Getting the sound may be long work of its own (yt-dlp, ffmpeg); then the transcription
    // waits for the engine without holding this thread.
    const auto audio = sound(id, stop);
    if (!audio.value)
        return done(Result::failure(audio.error.kind, audio.error.reason));
    m_speech->transcribe(id, *audio.value, stop, [this, id, done](Result result) {
        if (result.value)
            putInIndex(id, *result.value, Made::BySpeech);
        done(std::move(result));
    });
}

SourceResult<std::filesystem::path> MediaService::sound(const std::string& id,
                                                        const std::stop_token& stop) {
    if (auto file = m_source->soundFile(id))
        return {std::move(*file), {}};
    return m_source->media(id, MediaKind::Audio, stop);
}

void MediaService::putInIndex(const std::string& id, const TimedText& text, Made made) {
    std::optional<SourceEntry> entry;
    const bool library = m_source->librarySize() > 0;
    if (const auto at = m_source->placeOf(id)) {
        entry = m_source->cardAt(*at).entry();
    } else if (!library) {
        std::lock_guard guard(m_lock);
        if (const auto remembered = m_remembered.find(id); remembered != m_remembered.end())
            entry = remembered->second;
    }
    if (!entry)
        entry = m_index.entry(id);
    if (!entry)
        return; // no card to show it on: a video no search of this run has listed
    // One rule: what the library holds itself (a text beside the file, the catalogue's) is read
    // from there again at the next start; everything else, the engine's texts among them, is
    // kept in the index's folder, so that a start without the engine still has it.
    const bool readAgain = library && made == Made::BySource;
    const auto kept =
        readAgain ? TranscriptIndex::Kept::ByItsSource : TranscriptIndex::Kept::InFolder;
    if (!m_index.put(*entry, text, m_source->textStamp(id), kept))
        std::fprintf(stderr, "media-service: the transcript of %s cannot be kept in the index\n",
                     id.c_str());
}

void MediaService::bringIndexUpToDate() {
    const size_t cards = m_source->librarySize();
    if (cards == 0)
        return; // YouTube's: what was fetched stays
    for (const std::string& id : m_index.ids())
        if (!m_source->placeOf(id))
            m_index.remove(id); // no longer in the library
    // Each entry's text, read on every core: the one the index has when it was made from what
    // is there now, else the source's own, else one the engine made and kept, else none.
    enum class Found { UpToDate, Text, None };
    // Only a cache that an engine has written to is looked in, entry by entry.
    std::error_code error;
    const bool anyMade = !m_options.speechCache.empty() &&
                         std::filesystem::is_directory(m_options.speechCache, error);
    std::vector<std::pair<Found, TranscriptIndex::Put>> read(cards);
    onEveryCore(cards, [&](size_t i) {
        const std::string id(m_source->cardAt(i).id);
        auto& [found, put] = read[i];
        put.stamp = m_source->textStamp(id);
        found = Found::Text;
        if (m_index.stamp(id) == put.stamp) {
            found = Found::UpToDate;
        } else if (auto own = m_source->textAtHand(id)) {
            put.text = std::move(own->text);
            put.cues = std::move(own->cues);
            put.kept = TranscriptIndex::Kept::ByItsSource;
        } else if (const auto file = anyMade ? m_source->soundFile(id) : std::nullopt;
                   auto made =
                       file ? Speech::keptIn(m_options.speechCache, id, *file) : std::nullopt) {
            put.text = std::move(made->text);
            put.cues = std::move(made->cues);
        } else {
            found = Found::None;
        }
    });
    std::vector<TranscriptIndex::Put> texts; // put all at once: their words on every core
    for (size_t i = 0; i < read.size(); ++i) {
        auto& [found, put] = read[i];
        if (found == Found::Text) {
            put.entry = m_source->cardAt(i).entry();
            texts.push_back(std::move(put));
        } else if (found == Found::None) {
            // Its text went with the file it was made from.
            m_index.remove(std::string(m_source->cardAt(i).id));
        }
    }
    if (!m_index.put(std::move(texts)))
        std::fprintf(stderr, "media-service: some transcripts cannot be kept in the index\n");
}

void MediaService::transcribeLibrary(const std::stop_token& stop) {
    std::deque<SourceEntry> waiting;
    for (size_t place = 0; place < m_source->librarySize(); ++place)
        if (const std::string id(m_source->cardAt(place).id);
            !m_index.stamp(id) && m_source->soundFile(id))
            waiting.push_back(m_source->cardAt(place).entry());
    const size_t all = waiting.size();
    {
        std::lock_guard guard(m_lock);
        m_waiting = all;
    }
    while (!waiting.empty() && !stop.stop_requested()) {
        const SourceEntry entry = waiting.front();
        {
            std::lock_guard guard(m_lock);
            m_underWay = entry;
        }
        // The time logged is the engine's work on it, not the wait for the engine to be free.
        std::chrono::steady_clock::duration worked{};
        const auto file = m_source->soundFile(entry.id);
        const auto result = file ? m_speech->transcribeWhenIdle(entry.id, *file, stop, &worked)
                                 : Speech::Result::failure(Failure::Unusable, "the file has gone");
        if (!result.value && result.error.kind == Failure::Yielded)
            continue; // a request needed the engine: this one again when it is free
        if (stop.stop_requested())
            break;
        waiting.pop_front();
        {
            std::lock_guard guard(m_lock);
            m_waiting = waiting.size();
            m_underWay.reset();
        }
        const size_t done = all - waiting.size();
        const long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(worked).count());
        if (result.value) {
            putInIndex(entry.id, *result.value, Made::BySpeech);
            std::fprintf(stderr, "media-service: transcribed %zu of %zu in %ld s: %s\n", done, all,
                         seconds, entry.title.c_str());
        } else {
            std::fprintf(stderr, "media-service: cannot transcribe %zu of %zu, %s: %s\n", done, all,
                         entry.title.c_str(), result.error.reason.c_str());
        }
    }
    std::lock_guard guard(m_lock);
    m_underWay.reset();
}

void MediaService::status(httplib::Response& res) {
    ordered_json status = {{"entries", m_source->librarySize()},
                           {"with_text", m_index.size()},
                           {"transcribing_library", m_transcribingLibrary.load()}};
    {
        std::lock_guard guard(m_lock);
        status["waiting"] = m_waiting;
        status["under_way"] =
            m_underWay ? ordered_json{{"id", m_underWay->id}, {"title", m_underWay->title}}
                       : ordered_json();
    }
    res.set_content(status.dump(-1, ' ', false, ordered_json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}
