#pragma once

#include "catalog.h"

#include <chrono>

namespace httplib {
class Server;
}

// The media service's endpoints over a catalogue: POST /search_video, /download_video,
// /download_audio and /transcribe_audio, and GET for the thumbnails that its answers name.
struct MediaServiceOptions {
    // Stands for the time a transcription takes.
    std::chrono::milliseconds transcribeDelay{1500};
    // A pause before each chunk of a media body: stands for a slow network.
    std::chrono::milliseconds chunkDelay{0};
    // How long a connection may stay silent before it is closed.
    std::chrono::seconds idleTimeout{5};
};

class MediaService {
public:
    using Options = MediaServiceOptions;

    explicit MediaService(Catalog catalog, Options options = {});

    // Installs the routes and the limits (request body size) on the server.
    void mount(httplib::Server& server) const;

    static constexpr size_t kMaxRequestBody = 8 * 1024;

    static constexpr size_t kStreamChunk = 64 * 1024;

    // Worker threads: each kept-alive connection holds one while it stays open.
    static constexpr size_t kWorkers = 128;
    static constexpr size_t kKeepAliveRequests = 10000;

private:
    Catalog m_catalog;
    Options m_options;
};
