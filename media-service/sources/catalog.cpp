#include "sources/catalog.h"
#include "platform/system.h"

#include "sources/source.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>

const CatalogEntry* Catalog::find(const std::string& id) const {
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : &entries[it->second];
}

std::filesystem::path Catalog::thumbnailPath(const CatalogEntry& entry) const {
    return folder / "thumbnails" / (entry.id + ".jpg");
}

std::filesystem::path Catalog::mediaPath(const CatalogEntry& entry, const char* extension) const {
    return folder / "media" / (entry.id + extension);
}

Catalog loadCatalog(const std::filesystem::path& folder) {
    const auto file = folder / "catalog.json";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + platform::utf8Of(file));
    const auto json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object() || !json.contains("entries") || !json["entries"].is_array())
        throw std::runtime_error(platform::utf8Of(file) +
                                 " is not a catalogue: expected {\"entries\": [...]}");

    Catalog catalog{folder, {}, {}};
    for (const auto& item : json["entries"]) {
        CatalogEntry entry;
        try {
            entry.id = item.at("id").get<std::string>();
            entry.title = item.at("title").get<std::string>();
            entry.simpleData = item.at("simple_data").get<std::string>();
            entry.topics = item.value("topics", std::vector<std::string>{});
        } catch (const nlohmann::json::exception& e) {
            throw std::runtime_error(platform::utf8Of(file) + ": bad entry: " + e.what());
        }
        if (!isIdentifier(entry.id))
            throw std::runtime_error(platform::utf8Of(file) +
                                     ": identifier not allowed: " + entry.id);
        if (!catalog.byId.emplace(entry.id, catalog.entries.size()).second)
            throw std::runtime_error(platform::utf8Of(file) +
                                     ": identifier listed twice: " + entry.id);
        catalog.entries.push_back(std::move(entry));
    }
    return catalog;
}
