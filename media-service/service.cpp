#include "service.h"

#include "search.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace {

using nlohmann::ordered_json;

void badRequest(httplib::Response& res, const std::string& reason) {
    res.status = 400;
    res.set_content(reason + "\n", "text/plain; charset=utf-8");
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

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

MediaService::MediaService(Catalog catalog)
    : m_catalog(std::move(catalog)) {}

void MediaService::mount(httplib::Server& server) const {
    server.set_payload_max_length(kMaxRequestBody);

    server.Post("/search_video", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto title = body->find("title");
        if (title == body->end() || !title->is_string())
            return badRequest(res, "the body has no text member \"title\"");

        const std::string base = origin(req);
        ordered_json answer = ordered_json::array();
        for (const CatalogEntry* entry : searchCatalog(m_catalog, title->get<std::string>())) {
            answer.push_back({{"id", entry->id},
                              {"title", entry->title},
                              {"thumb", {base + "/thumbnails/" + entry->id + ".jpg"}},
                              {"simple_data", entry->simpleData}});
        }
        res.set_content(answer.dump(), "application/json; charset=utf-8");
    });

    // Only identifiers of the catalogue name a file, so no request reaches outside the library.
    server.Get(R"(/thumbnails/([A-Za-z0-9_-]+)\.jpg)", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
        const CatalogEntry* entry = m_catalog.find(req.matches[1]);
        const auto bytes = entry ? readFile(m_catalog.thumbnailPath(*entry)) : std::nullopt;
        if (!bytes) {
            res.status = 404;
            res.set_content("no such thumbnail\n", "text/plain; charset=utf-8");
            return;
        }
        res.set_content(*bytes, "image/jpeg");
    });
}
