#pragma once

#include "sources/card_table.h"
#include "sources/catalog.h"
#include "sources/search.h"
#include "sources/source.h"

#include <chrono>

// The bundled sample library as a source: a folder with catalog.json, its thumbnails and its
// media, transcripts written in advance. Without a speech engine they stand in for one: the
// transcription delay stands for the time a real transcription takes; a stop request ends the
// wait.
class CatalogSource final : public Source {
public:
    CatalogSource(Catalog catalog, std::chrono::milliseconds transcribeDelay);

    SourceResult<std::vector<SourceEntry>> search(const std::string& text,
                                                  std::stop_token stop) override;
    SourceResult<std::filesystem::path> media(const std::string& id, MediaKind kind,
                                              std::stop_token stop) override;
    std::optional<SourceResult<std::filesystem::path>> mediaAtHand(const std::string& id,
                                                                   MediaKind kind) override;
    SourceResult<Transcript> transcript(const std::string& id, std::stop_token stop) override;
    bool transcriptsStandIn() const override { return true; }
    std::optional<std::filesystem::path> thumbnail(const std::string& id) const override;
    size_t librarySize() const override { return m_cards.size(); }
    CardView cardAt(size_t place) const override { return m_cards.at(place); }
    std::optional<size_t> placeOf(const std::string& id) const override {
        return m_cards.placeOf(id);
    }
    std::vector<size_t> findInLibrary(const std::string& text) const override {
        return m_search.find(text);
    }
    Transcript textAtHand(const std::string& id) const override;

private:
    // The file, if it is one of the library's: never one outside it, even through a link.
    std::optional<std::filesystem::path> inside(const std::filesystem::path& file) const;

    // The file of the id's in a folder of the library ("media", ".mp3"), if it has that id.
    std::optional<std::filesystem::path> fileOf(const std::string& id, const char* folder,
                                                const char* extension) const;

    std::filesystem::path m_folder;
    CardTable m_cards;            // the catalogue's entries, kept compact
    WordSearch m_search;          // of each entry's title, description and topics
    std::filesystem::path m_root; // the folder's real path; empty when it has none
    std::chrono::milliseconds m_transcribeDelay;
};
