#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The sample library: a folder with catalog.json and the files it names.
struct CatalogEntry {
    std::string id;
    std::string title;
    std::string simpleData;
    std::vector<std::string> topics; // tag keys such as "Space"
};

struct Catalog {
    std::filesystem::path folder;
    std::vector<CatalogEntry> entries; // in catalogue order

    const CatalogEntry* find(const std::string& id) const;
    // The entry's thumbnail: thumbnails/ID.jpg inside the folder.
    std::filesystem::path thumbnailPath(const CatalogEntry& entry) const;
};

// Reads folder/catalog.json; throws std::runtime_error with a one-line reason.
Catalog loadCatalog(const std::filesystem::path& folder);
