// media-service: serves media over the media service's HTTP endpoints, from a library (a folder
// with catalog.json, like the bundled sample library, or any folder of media files) or from
// YouTube through yt-dlp.
//   media-service [--host ADDR] [--port N] [--source library|youtube] [--library DIR]
//                 [--yt-dlp PATH] [--yt-dlp-arg ARG]... [--cache DIR]
//                 [--speech-model FILE] [--speech-language ru|en|auto] [--speech-threads N]
//                 [--speech-time-limit-s N] [--transcribe-delay-ms N] [--chunk-delay-ms N]
// With --port 0 it takes a free port. The first line on standard output names the address.
// A folder of media and YouTube keep what they make (pictures, MP4 and MP3 files, transcripts)
// in the cache folder; by default one of the user's cache, ~/.cache/media-service/. With a
// speech model (a ggml Whisper model, loaded once at start) it transcribes any media it serves.
// --watch-address PREFIX (tests only) takes an id's watch page from elsewhere than YouTube.

#include "sources/catalog.h"
#include "sources/catalog_source.h"
#include "sources/folder_source.h"
#include "http/service.h"
#include "sources/youtube_source.h"
#ifdef MEDIA_SERVICE_HAS_WHISPER
#include "speech/whisper_transcriber.h"
#endif

#include <QByteArray>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QString>

#include <httplib.h>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 5001;
    bool youtube = false;
    std::string library = MEDIA_SERVICE_DEFAULT_LIBRARY;
    YtDlpOptions ytDlp;
    std::string cache; // empty: the user's cache folder
    std::string speechModel;
    std::string speechLanguage = "auto";
    int speechThreads = 0; // 0: the engine's default
    int speechTimeLimit = 3600;
    MediaService::Options service;
};

bool parseNumber(std::string_view text, int low, int high, int& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

int usage(const char* problem) {
    std::fprintf(stderr,
                 "media-service: %s\nusage: media-service [--host ADDR] [--port N] "
                 "[--source library|youtube] [--library DIR] [--yt-dlp PATH] "
                 "[--yt-dlp-arg ARG]... [--cache DIR] [--speech-model FILE] "
                 "[--speech-language ru|en|auto] [--speech-threads N] [--speech-time-limit-s N] "
                 "[--transcribe-delay-ms N] "
                 "[--chunk-delay-ms N]\n",
                 problem);
    return 2;
}

// Where what the service makes goes: the folder given, or one of the user's cache for YouTube or
// for this library.
std::filesystem::path cacheFolder(const Options& options) {
    if (!options.cache.empty())
        return options.cache;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (options.youtube)
        return std::filesystem::path(base.toStdString()) / "media-service" / "youtube";
    const auto library = std::filesystem::absolute(options.library).lexically_normal();
    const QByteArray name = QCryptographicHash::hash(QByteArray::fromStdString(library.string()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return std::filesystem::path(base.toStdString()) / "media-service" / name.toStdString();
}

// On SIGINT or SIGTERM the service ends its jobs (and the programs they run), the server stops
// taking requests, and the process exits. The signals are taken by a thread of their own,
// blocked everywhere else: set up before any other thread starts. Until the server listens
// there is nothing to end but the process.
class StopOnSignals {
public:
    explicit StopOnSignals(httplib::Server& server) {
#ifndef _WIN32
        static sigset_t stopping;
        sigemptyset(&stopping);
        sigaddset(&stopping, SIGINT);
        sigaddset(&stopping, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
        std::thread([this, &server] {
            int signal = 0;
            sigwait(&stopping, &signal);
            MediaService* service = m_service.load();
            if (!service || !server.is_running())
                std::_Exit(128 + signal);
            service->stop();
            server.stop();
        }).detach();
#else
        (void)server;
#endif
    }

    void serving(MediaService* service) {
        m_service = service;
    }

private:
    std::atomic<MediaService*> m_service = nullptr;
};

} // namespace

int main(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc)
            return usage("every option takes a value");
        const std::string_view value = argv[++i];
        if (flag == "--host") {
            options.host = value;
        } else if (flag == "--port") {
            if (!parseNumber(value, 0, 65535, options.port))
                return usage("--port takes a number from 0 to 65535");
        } else if (flag == "--chunk-delay-ms") {
            int ms = 0;
            if (!parseNumber(value, 0, 60 * 1000, ms))
                return usage("--chunk-delay-ms takes a number of milliseconds");
            options.service.chunkDelay = std::chrono::milliseconds(ms);
        } else if (flag == "--transcribe-delay-ms") {
            int ms = 0;
            if (!parseNumber(value, 0, 3600 * 1000, ms))
                return usage("--transcribe-delay-ms takes a number of milliseconds");
            options.service.transcribeDelay = std::chrono::milliseconds(ms);
        } else if (flag == "--source") {
            if (value != "library" && value != "youtube")
                return usage("--source is library or youtube");
            options.youtube = value == "youtube";
        } else if (flag == "--yt-dlp") {
            options.ytDlp.program = value;
        } else if (flag == "--yt-dlp-arg") {
            options.ytDlp.arguments.emplace_back(value);
        } else if (flag == "--watch-address") {
            options.ytDlp.watchAddress = value;
        } else if (flag == "--speech-model") {
            options.speechModel = value;
        } else if (flag == "--speech-language") {
            if (value != "ru" && value != "en" && value != "auto")
                return usage("--speech-language is ru, en or auto");
            options.speechLanguage = value;
        } else if (flag == "--speech-threads") {
            if (!parseNumber(value, 1, 256, options.speechThreads))
                return usage("--speech-threads takes a number from 1 to 256");
        } else if (flag == "--speech-time-limit-s") {
            if (!parseNumber(value, 1, 24 * 3600, options.speechTimeLimit))
                return usage("--speech-time-limit-s takes a number of seconds");
        } else if (flag == "--library") {
            options.library = value;
        } else if (flag == "--cache") {
            options.cache = value;
        } else {
            return usage("unknown option");
        }
    }

    httplib::Server server;
    static StopOnSignals stopper(server); // the thread outlives main's locals

    // The model first: a bad one ends the start before a long scan.
    std::unique_ptr<Speech> speech;
    if (!options.speechModel.empty()) {
#ifdef MEDIA_SERVICE_HAS_WHISPER
        try {
            WhisperTranscriber::Options engine;
            engine.language = options.speechLanguage;
            if (options.speechThreads > 0)
                engine.threads = options.speechThreads;
            Speech::Options limits;
            limits.timeLimit = std::chrono::seconds(options.speechTimeLimit);
            speech = std::make_unique<Speech>(
                std::make_unique<WhisperTranscriber>(options.speechModel, engine),
                cacheFolder(options) / "speech", limits);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "media-service: %s\n", e.what());
            return 1;
        }
#else
        std::fprintf(stderr, "media-service: built without speech recognition (no whisper.cpp; "
                             "scripts/install-deps fetches it): --speech-model cannot be used\n");
        return 1;
#endif
    }

    std::unique_ptr<Source> source;
    size_t entries = 0;
    try {
        if (options.youtube) {
            source = std::make_unique<YoutubeSource>(cacheFolder(options), options.ytDlp);
        } else if (std::filesystem::exists(std::filesystem::path(options.library) /
                                           "catalog.json")) {
            Catalog catalog = loadCatalog(options.library);
            entries = catalog.entries.size();
            source = std::make_unique<CatalogSource>(std::move(catalog),
                                                     options.service.transcribeDelay);
        } else {
            auto folder = std::make_unique<FolderSource>(options.library, cacheFolder(options));
            entries = folder->size();
            source = std::move(folder);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "media-service: %s\n", e.what());
        return 1;
    }

    MediaService service(std::move(source), options.service, std::move(speech));
    service.mount(server);
    stopper.serving(&service);

    int port = options.port;
    if (port == 0)
        port = server.bind_to_any_port(options.host);
    else if (!server.bind_to_port(options.host, port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "media-service: cannot listen on %s:%d\n", options.host.c_str(),
                     options.port);
        return 1;
    }
    const std::string speaking = options.speechModel.empty() ? std::string("no speech model")
                                                             : "speech: " + options.speechModel;
    if (options.youtube)
        std::printf("media-service listening on http://%s:%d (YouTube through %s; %s)\n",
                    options.host.c_str(), port, options.ytDlp.program.c_str(), speaking.c_str());
    else
        std::printf("media-service listening on http://%s:%d (%zu entries from %s; %s)\n",
                    options.host.c_str(), port, entries, options.library.c_str(), speaking.c_str());
    std::fflush(stdout);
    const bool served = server.listen_after_bind();
    stopper.serving(nullptr);
    return served ? 0 : 1;
}
