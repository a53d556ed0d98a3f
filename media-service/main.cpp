// media-service: serves media over the media service's HTTP endpoints, from a library (a folder
// with catalog.json, like the bundled sample library, or any folder of media files) or from
// YouTube through yt-dlp.
//   media-service [--host ADDR] [--port N] [--source library|youtube] [--library DIR]
//                 [--yt-dlp PATH] [--yt-dlp-arg ARG]... [--cache DIR]
//                 [--speech-model FILE] [--speech-language ru|en|auto] [--speech-threads N]
//                 [--speech-time-limit-s N] [--transcribe-library]
//                 [--transcribe-delay-ms N] [--chunk-delay-ms N]
// With --port 0 it takes a free port. The first line on standard output names the address.
// A folder of media and YouTube keep what they make (pictures, MP4 and MP3 files, transcripts)
// in the cache folder; by default one of the user's cache, ~/.cache/media-service/. With a
// speech model (a ggml Whisper model, loaded once at start) it transcribes any media it serves,
// and with --transcribe-library the whole folder library in the background. Searches find
// what is said too: every transcript is indexed (the index kept in the cache folder).
// --watch-address PREFIX (tests only) takes an id's watch page from elsewhere than YouTube.

#include "http/connections.h"
#include "http/service.h"
#include "platform/system.h"
#include "sources/catalog.h"
#include "sources/catalog_source.h"
#include "sources/folder_source.h"
#include "sources/youtube_source.h"
#ifdef MEDIA_SERVICE_HAS_WHISPER
#include "speech/whisper_transcriber.h"
#endif

#include <QByteArray>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QString>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

namespace {

// The sample library: the folder "library" beside the executable where one is (a folder that
// was unzipped whole), else the one of the source tree it was built from.
std::filesystem::path defaultLibrary() {
    std::filesystem::path beside = platform::executableFolder() / "library";
    std::error_code error;
    if (std::filesystem::is_regular_file(beside / "catalog.json", error))
        return beside;
    return platform::pathOf(MEDIA_SERVICE_DEFAULT_LIBRARY);
}

struct Options {
    std::string host = "127.0.0.1";
    int port = 5001;
    bool youtube = false;
    std::filesystem::path library = defaultLibrary();
    YtDlpOptions ytDlp;
    std::filesystem::path cache; // empty: the user's cache folder
    std::filesystem::path speechModel;
    std::string speechLanguage = "auto";
    int speechThreads = 0; // 0: the engine's default
    int speechTimeLimit = 3600;
    MediaService::Options service;
};

const char* const kUsage =
    "usage: media-service [OPTION VALUE]...\n"
    "Serves media to the application over HTTP: POST /search_video, /download_video,\n"
    "/download_audio, /transcribe_audio, and GET /thumbnails/ID.jpg.\n"
    "\n"
    "  --host ADDR               the address to listen on (default 127.0.0.1); requests must\n"
    "                            name it, a loopback address or localhost\n"
    "  --port N                  the port (default 5001; 0 takes a free one, named on the first\n"
    "                            line of output)\n"
    "  --source library|youtube  what to serve (default library)\n"
    "  --library DIR             a folder with catalog.json (like the bundled sample library,\n"
    "                            the default) or any folder of video and audio files\n"
    "  --yt-dlp PATH             the yt-dlp program for --source youtube (default yt-dlp)\n"
    "  --yt-dlp-arg ARG          an argument for every run of yt-dlp; once for each\n"
    "  --cache DIR               where what the service makes is kept (default a folder of the\n"
    "                            user's cache, ~/.cache/media-service/...); one service a folder\n"
    "  --speech-model FILE       a ggml Whisper model: transcribe what has no text of its own\n"
    "  --speech-language L       ru, en or auto (default auto)\n"
    "  --speech-threads N        the engine's threads (default half the cores, at most 8)\n"
    "  --speech-time-limit-s N   the longest a transcription may take (default 3600)\n"
    "  --transcribe-library      with --speech-model and a folder library: transcribe, in the\n"
    "                            background, every entry that has no text (GET /status shows\n"
    "                            how far it is)\n"
    "  --transcribe-delay-ms N   how long the sample library's prepared texts take (1500)\n"
    "  --chunk-delay-ms N        a pause before each 64 KiB of media, for tests (default 0)\n"
    "  --watch-address PREFIX    where an id's watch page is, for tests (default YouTube's)\n"
    "  --help                    this text\n"
    "Exit codes: 0 after SIGINT or SIGTERM, 1 when it cannot start, 2 for a wrong option,\n"
    "3 when the port is taken.\n";

constexpr int kPortTaken = 3;

bool parseNumber(std::string_view text, int low, int high, int& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

int usage(const std::string& problem) {
    std::fprintf(stderr, "media-service: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// The options of the command line; nothing, with the exit code in `exit`, when the process
// should end at once (--help, or a wrong option after saying why).
std::optional<Options> parseOptions(const std::vector<std::string>& argv, int& exit) {
    const size_t argc = argv.size();
    Options options;
    const auto wrong = [&exit](const std::string& problem) {
        exit = usage(problem);
        return std::nullopt;
    };
    for (size_t i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            exit = 0;
            return std::nullopt;
        }
        if (flag == "--transcribe-library") {
            options.service.transcribeLibrary = true;
            continue;
        }
        if (i + 1 >= argc)
            return wrong(std::string(flag) + " takes a value");
        const std::string_view value = argv[++i];
        int ms = 0;
        if (flag == "--host") {
            options.host = value;
        } else if (flag == "--port") {
            if (!parseNumber(value, 0, 65535, options.port))
                return wrong("--port takes a number from 0 to 65535");
        } else if (flag == "--chunk-delay-ms") {
            if (!parseNumber(value, 0, 60 * 1000, ms))
                return wrong("--chunk-delay-ms takes a number of milliseconds");
            options.service.chunkDelay = std::chrono::milliseconds(ms);
        } else if (flag == "--transcribe-delay-ms") {
            if (!parseNumber(value, 0, 3600 * 1000, ms))
                return wrong("--transcribe-delay-ms takes a number of milliseconds");
            options.service.transcribeDelay = std::chrono::milliseconds(ms);
        } else if (flag == "--source") {
            if (value != "library" && value != "youtube")
                return wrong("--source is library or youtube");
            options.youtube = value == "youtube";
        } else if (flag == "--yt-dlp") {
            options.ytDlp.program = value;
        } else if (flag == "--yt-dlp-arg") {
            options.ytDlp.arguments.emplace_back(value);
        } else if (flag == "--watch-address") {
            options.ytDlp.watchAddress = value;
        } else if (flag == "--speech-model") {
            options.speechModel = platform::pathOf(value);
        } else if (flag == "--speech-language") {
            if (value != "ru" && value != "en" && value != "auto")
                return wrong("--speech-language is ru, en or auto");
            options.speechLanguage = value;
        } else if (flag == "--speech-threads") {
            if (!parseNumber(value, 1, 256, options.speechThreads))
                return wrong("--speech-threads takes a number from 1 to 256");
        } else if (flag == "--speech-time-limit-s") {
            if (!parseNumber(value, 1, 24 * 3600, options.speechTimeLimit))
                return wrong("--speech-time-limit-s takes a number of seconds");
        } else if (flag == "--library") {
            options.library = platform::pathOf(value);
        } else if (flag == "--cache") {
            options.cache = platform::pathOf(value);
        } else {
            return wrong("unknown option " + std::string(flag));
        }
    }
    if (options.host != "127.0.0.1" && options.host != "localhost" && options.host != "::1")
        options.service.listenHost = options.host;
    if (options.service.transcribeLibrary &&
        (options.speechModel.empty() || options.youtube ||
         std::filesystem::exists(options.library / "catalog.json")))
        return wrong("--transcribe-library takes --speech-model and a folder library of media");
    return options;
}

// Where what the service makes goes: the folder given, or one of the user's cache for YouTube or
// for this library.
std::filesystem::path cacheFolder(const Options& options) {
    if (!options.cache.empty())
        return options.cache;
    const auto base = platform::pathOf(
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString());
    if (options.youtube)
        return base / "media-service" / "youtube";
    const auto library = std::filesystem::absolute(options.library).lexically_normal();
    const QByteArray name =
        QCryptographicHash::hash(QByteArray::fromStdString(platform::utf8Of(library)),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return base / "media-service" / name.toStdString();
}

// Whether the library is the sample library's kind, a folder with a catalogue.
bool isCatalogue(const Options& options) {
    return !options.youtube && std::filesystem::exists(options.library / "catalog.json");
}

// The speech engine the options ask for, or none; throws with a one-line reason.
std::unique_ptr<Speech> makeSpeech(const Options& options) {
    if (options.speechModel.empty())
        return nullptr;
#ifdef MEDIA_SERVICE_HAS_WHISPER
    WhisperTranscriber::Options engine;
    engine.language = options.speechLanguage;
    if (options.speechThreads > 0)
        engine.threads = options.speechThreads;
    Speech::Options limits;
    limits.timeLimit = std::chrono::seconds(options.speechTimeLimit);
    return std::make_unique<Speech>(
        std::make_unique<WhisperTranscriber>(options.speechModel, engine),
        cacheFolder(options) / "speech", limits); // MediaServiceOptions::speechCache
#else
    throw std::runtime_error("built without speech recognition (no whisper.cpp; "
                             "scripts/install-deps fetches it): --speech-model cannot be used");
#endif
}

// The source the options ask for, and the number of its entries (none for YouTube); throws
// with a one-line reason.
std::unique_ptr<Source> makeSource(const Options& options, size_t& entries) {
    if (options.youtube)
        return std::make_unique<YoutubeSource>(cacheFolder(options), options.ytDlp);
    if (isCatalogue(options)) {
        Catalog catalog = loadCatalog(options.library);
        entries = catalog.entries.size();
        return std::make_unique<CatalogSource>(std::move(catalog), options.service.transcribeDelay);
    }
    auto folder = std::make_unique<FolderSource>(options.library, cacheFolder(options));
    entries = folder->size();
    return folder;
}

void sayListening(const Options& options, int port, size_t entries) {
    const std::string speaking = options.speechModel.empty()
                                     ? std::string("no speech model")
                                     : "speech: " + platform::utf8Of(options.speechModel);
    if (options.youtube)
        std::printf("media-service listening on http://%s:%d (YouTube through %s; %s)\n",
                    options.host.c_str(), port, options.ytDlp.program.c_str(), speaking.c_str());
    else
        std::printf("media-service listening on http://%s:%d (%zu entries from %s; %s)\n",
                    options.host.c_str(), port, entries, platform::utf8Of(options.library).c_str(),
                    speaking.c_str());
    std::fflush(stdout);
}

// On SIGINT or SIGTERM the service ends its jobs (and the programs they run) and refuses what
// comes after, the server stops taking requests, and the process exits. The signals are taken
// by a thread of their own, blocked everywhere else; until the server serves, there is nothing
// to end but the process.
class StopOnSignals {
public:
    StopOnSignals() {
        platform::blockStopSignals(); // before any other thread starts
        std::thread([this] {
            const int signal = platform::waitForStopSignal();
            std::lock_guard guard(m_lock);
            if (!m_service || !m_server)
                std::_Exit(128 + signal);
            m_service->stop();
            m_server->stop();
        }).detach();
    }

    void serving(MediaService* service, ServiceServer* server) {
        std::lock_guard guard(m_lock);
        m_service = service;
        m_server = server;
    }

private:
    std::mutex m_lock;
    MediaService* m_service = nullptr;
    ServiceServer* m_server = nullptr;
};

} // namespace

int main(int argc, char* argv[]) {
    platform::boundTheHeap(); // before anything is allocated
    int exit = 0;
    platform::useUtf8Console();
    const auto options = parseOptions(platform::commandLine(argc, argv), exit);
    if (!options)
        return exit;
    platform::startChildGuard();  // before the first thread
    static StopOnSignals stopper; // its thread outlives main's locals

    // The port first, then the cache folder: a second service on either ends here, before it
    // touches anything of the first one's.
    ServiceServer server;
    if (!server.bindTo(options->host, options->port)) {
        const bool taken = platform::addressWasInUse();
        std::fprintf(stderr, "media-service: cannot listen on %s:%d: %s\n", options->host.c_str(),
                     options->port,
                     taken ? "the port is in use by another program"
                           : "not an address of this machine");
        return taken ? kPortTaken : 1;
    }
    std::optional<platform::FolderLock> lock;
    std::unique_ptr<Speech> speech;
    std::unique_ptr<Source> source;
    size_t entries = 0;
    try {
        // The sample library's catalogue makes nothing but clips, unless it is transcribed.
        if (!isCatalogue(*options) || !options->speechModel.empty()) {
            const auto cache = cacheFolder(*options);
            std::filesystem::create_directories(cache);
            std::string why;
            lock = platform::FolderLock::take(cache, why);
            if (!lock)
                throw std::runtime_error(why);
        }
        speech = makeSpeech(*options); // a bad model ends the start before a long scan
        source = makeSource(*options, entries);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "media-service: %s\n", e.what());
        return 1;
    }

    MediaService::Options serviceOptions = options->service;
    if (lock) { // the index of transcripts is kept beside the rest of what the service makes
        serviceOptions.indexFolder = cacheFolder(*options) / "transcript-index";
        serviceOptions.speechCache = cacheFolder(*options) / "speech";
    }
    // Clips need no lock: each is put in place whole under the name of its stretch, and
    // nothing else writes or removes it. Services of the sample library (tests start many side
    // by side) share the folder, as they share the library.
    serviceOptions.clipCache = cacheFolder(*options) / "clips";
    MediaService service(std::move(source), serviceOptions, std::move(speech));
    service.mount(server);
    platform::giveBackFreeMemory(); // what reading the library took and let go
    stopper.serving(&service, &server);
    sayListening(*options, server.port(), entries);
    const bool served = server.listen_after_bind();
    stopper.serving(nullptr, nullptr);
    return served ? 0 : 1;
}
