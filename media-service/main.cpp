// media-service: serves a sample library over the media service's HTTP endpoints.
//   media-service [--host ADDR] [--port N] [--library DIR] [--transcribe-delay-ms N]
//                 [--chunk-delay-ms N]
// With --port 0 it takes a free port. The first line on standard output names the address.

#include "catalog.h"
#include "service.h"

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
    MediaService::Options service;
};

bool parseNumber(std::string_view text, int low, int high, int& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

int usage(const char* problem) {
    std::fprintf(stderr,
                 "media-service: %s\nusage: media-service [--host ADDR] [--port N] [--library DIR] "
                 "[--transcribe-delay-ms N] [--chunk-delay-ms N]\n",
                 problem);
    return 2;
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
        } else {
            return usage("unknown option");
        }
    }

    Catalog catalog;
    try {
        catalog = loadCatalog(options.library);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "media-service: %s\n", e.what());
        return 1;
    }
    const size_t entries = catalog.entries.size();

    httplib::Server server;
    MediaService service(std::move(catalog), options.service);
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
