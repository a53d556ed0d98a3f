#pragma once

#include "catalog.h"

namespace httplib {
class Server;
}

// The media service's endpoints over a catalogue: POST /search_video and the thumbnails that
// its answers name.
class MediaService {
public:
    explicit MediaService(Catalog catalog);

    // Installs the routes and the limits (request body size) on the server.
    void mount(httplib::Server& server) const;

    static constexpr size_t kMaxRequestBody = 8 * 1024;

private:
    Catalog m_catalog;
};
