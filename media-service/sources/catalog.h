#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

// The sample library: a folder with catalog.json, which lists the entries, and for each entry
// thumbnails/ID.jpg and media/ID.{mp4,mp3,txt}. Files are named by catalogue identifiers only.
struct CatalogEntry {
    std::string id;
    std::string title;
    std::string simpleData;
    std::vector<std::string> topics; // tag keys such as "Space"
};

struct Catalog {
    std::filesystem::path folder;
    std::vector<CatalogEntry> entries;            // in catalogue order
    std::unordered_map<std::string, size_t> byId; // identifier -> position in entries

    const CatalogEntry* find(const std::string& id) const;
    // The entry's thumbnail: thumbnails/ID.jpg inside the folder.
    std::filesystem::path thumbnailPath(const CatalogEntry& entry) const;
    // The entry's media: media/ID.mp4, media/ID.mp3 and its transcript media/ID.txt.
    std::filesystem::path mediaPath(const CatalogEntry& entry, const char* extension) const;
};

// Reads folder/catalog.json; throws std::runtime_error with a one-line reason.
Catalog loadCatalog(const std::filesystem::path& folder);
