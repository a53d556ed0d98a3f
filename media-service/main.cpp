// media-service: serves a library over the media service's HTTP endpoints: a folder with
// catalog.json (the bundled sample library), or any folder of media files.
//   media-service [--host ADDR] [--port N] [--library DIR] [--cache DIR]
//                 [--transcribe-delay-ms N] [--chunk-delay-ms N]
// With --port 0 it takes a free port. The first line on standard output names the address.
// A folder of media keeps its pictures and converted copies in the cache folder (default: the
// user's cache, ~/.cache/media-service/ and a name made from the library's path).

#include "catalog.h"
#include "catalog_source.h"
#include "folder_source.h"
#include "service.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QString>

#include <httplib.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 5001;
    std::string library = MEDIA_SERVICE_DEFAULT_LIBRARY;
    std::string cache; // empty: the user's cache folder
    MediaService::Options service;
};

bool parseNumber(std::string_view text, int low, int high, int& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

int usage(const char* problem) {
    std::fprintf(stderr,
                 "media-service: %s\nusage: media-service [--host ADDR] [--port N] [--library DIR] "
                 "[--cache DIR] [--transcribe-delay-ms N] [--chunk-delay-ms N]\n",
                 problem);
    return 2;
}

// Where a folder library's pictures and copies go: the folder given, or one of the user's cache
// for this library.
std::filesystem::path cacheFolder(const Options& options) {
    if (!options.cache.empty())
        return options.cache;
    const auto library = std::filesystem::absolute(options.library).lexically_normal();
    const QByteArray name = QCryptographicHash::hash(QByteArray::fromStdString(library.string()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return std::filesystem::path(base.toStdString()) / "media-service" / name.toStdString();
}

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
        } else if (flag == "--library") {
            options.library = value;
        } else if (flag == "--cache") {
            options.cache = value;
        } else {
            return usage("unknown option");
        }
    }

    std::unique_ptr<Source> source;
    size_t entries = 0;
    try {
        if (std::filesystem::exists(std::filesystem::path(options.library) / "catalog.json")) {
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

    httplib::Server server;
    MediaService service(std::move(source), options.service);
    service.mount(server);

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
    std::printf("media-service listening on http://%s:%d (%zu entries from %s)\n",
                options.host.c_str(), port, entries, options.library.c_str());
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
