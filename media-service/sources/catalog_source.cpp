#include "sources/catalog_source.h"

#include "sources/captions.h"
#include "sources/whole_files.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

CatalogSource::CatalogSource(Catalog catalog, std::chrono::milliseconds transcribeDelay)
    : m_folder(std::move(catalog.folder))
    , m_transcribeDelay(transcribeDelay) {
    std::error_code error;
    m_root = std::filesystem::canonical(m_folder, error);
    // The catalogue as it was read is let go: its cards are kept compact.
    for (CatalogEntry& entry : catalog.entries) {
        m_cards.add(entry.id, entry.title, entry.simpleData);
        std::string text = entry.title + "\n" + entry.simpleData;
        for (const std::string& topic : entry.topics)
            text += "\n" + topic;
        m_search.add(text);
        entry = {};
    }
    m_cards.finish();
    m_search.finish();
}

SourceResult<std::vector<SourceEntry>> CatalogSource::search(const std::string& text,
                                                             std::stop_token) {
    std::vector<SourceEntry> found;
    for (const size_t position : m_search.find(text))
        found.push_back(m_cards.at(position).entry());
    return {std::move(found), {}};
}

std::optional<std::filesystem::path>
CatalogSource::fileOf(const std::string& id, const char* folder, const char* extension) const {
    if (!m_cards.placeOf(id))
        return std::nullopt;
    return inside(m_folder / folder / (id + extension));
}

SourceResult<std::filesystem::path> CatalogSource::media(const std::string& id, MediaKind kind,
                                                         std::stop_token) {
    if (!m_cards.placeOf(id))
        return SourceResult<std::filesystem::path>::failure(Failure::NotFound, "no such video");
    const auto file = fileOf(id, "media", kind == MediaKind::Video ? ".mp4" : ".mp3");
    if (!file)
        return SourceResult<std::filesystem::path>::failure(Failure::NotFound,
                                                            "no such file in the library");
    return {*file, {}};
}

std::optional<SourceResult<std::filesystem::path>> CatalogSource::mediaAtHand(const std::string& id,
                                                                              MediaKind kind) {
    return media(id, kind, {}); // the library's own files: never any work
}

SourceResult<Source::Transcript> CatalogSource::transcript(const std::string& id,
                                                           std::stop_token stop) {
    using Result = SourceResult<Transcript>;
    if (!m_cards.placeOf(id))
        return Result::failure(Failure::NotFound, "no such video");
    // The time a transcription takes, given up at once when the service stops.
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock guard(lock);
    never.wait_for(guard, stop, m_transcribeDelay, [] { return false; });
    if (stop.stop_requested())
        return Result::failure(Failure::Stopped, "the service is stopping");

    return {textAtHand(id), {}};
}

Source::Transcript CatalogSource::textAtHand(const std::string& id) const {
    // The words of ID.txt, with the times of ID.srt where the library has them.
    const auto file = fileOf(id, "media", ".txt");
    auto text = file ? readWholeFile(*file) : std::nullopt;
    if (!text)
        return {};
    TimedText words(validUtf8(std::move(*text)));
    const auto captions = fileOf(id, "media", ".srt");
    if (auto bytes = captions ? readWholeFile(*captions) : std::nullopt)
        words.cues = cuesOnWords(timedCaptions(validUtf8(std::move(*bytes))), words.text);
    return words;
}

std::optional<std::filesystem::path> CatalogSource::thumbnail(const std::string& id) const {
    return fileOf(id, "thumbnails", ".jpg");
}

std::optional<std::filesystem::path>
CatalogSource::inside(const std::filesystem::path& file) const {
    if (m_root.empty())
        return std::nullopt;
    std::error_code error;
    const auto real = std::filesystem::canonical(file, error);
    if (error || !std::filesystem::is_regular_file(real, error))
        return std::nullopt;
    const auto [rootEnd, realAt] =
        std::mismatch(m_root.begin(), m_root.end(), real.begin(), real.end());
    if (rootEnd != m_root.end())
        return std::nullopt;
    return real;
}
