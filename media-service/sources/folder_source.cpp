#include "sources/folder_source.h"

#include "jobs/child_process.h"
#include "platform/system.h"
#include "sources/captions.h"
#include "sources/whole_files.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kProbeTime = 60s;
constexpr auto kMakeTime = 30min;

// The tags an entry is made of, and how much of each is kept.
const char* const kTags[] = {"title", "comment", "description"};
constexpr size_t kTagLength = 4096;
constexpr size_t kProbeOutput = 4 * 1024 * 1024;
constexpr size_t kTextBeside = 8 * 1024 * 1024;

// A kept tag (keptTags) of the container, or else of its first stream that has it: Ogg and
// Opus keep their comments on the stream.
std::string tag(const nlohmann::json& probe, const char* name) {
    const auto in = [&](const nlohmann::json& holder) {
        return holder.value("tags", nlohmann::json::object()).value(name, std::string());
    };
    std::string value = in(probe["format"]);
    for (const auto& stream : probe["streams"])
        if (value.empty())
            value = in(stream);
    return value;
}

// At most `most` bytes of the text, not cutting a character.
std::string cut(std::string text, size_t most) {
    if (text.size() <= most)
        return text;
    size_t end = most;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// Only these tags of a container or stream, under their names in lower case (Matroska writes
// COMMENT), each cut to a length that a card can show.
nlohmann::json keptTags(const nlohmann::json& holder) {
    nlohmann::json kept = nlohmann::json::object();
    const auto tags = holder.find("tags");
    if (tags == holder.end() || !tags->is_object())
        return kept;
    for (const auto& [key, value] : tags->items())
        for (const char* name : kTags)
            if (value.is_string() && QString::fromStdString(key).compare(QLatin1StringView(name),
                                                                         Qt::CaseInsensitive) == 0)
                kept[name] = cut(value.get<std::string>(), kTagLength);
    return kept;
}

// Names that are never media: the texts, pictures and sidecar files that live beside it.
bool isNeverMedia(const std::filesystem::path& file) {
    static const char* const extensions[] = {".txt", ".nfo",  ".srt",  ".vtt",  ".ass",    ".ssa",
                                             ".sub", ".idx",  ".json", ".xml",  ".ini",    ".db",
                                             ".log", ".md",   ".pdf",  ".jpg",  ".jpeg",   ".png",
                                             ".gif", ".webp", ".bmp",  ".part", ".source", ".lock"};
    const QString extension = QString::fromStdString(platform::utf8Of(file.extension())).toLower();
    for (const char* known : extensions)
        if (extension == QLatin1StringView(known))
            return true;
    return false;
}

bool isCaptions(const std::filesystem::path& file) {
    const QString extension = QString::fromStdString(platform::utf8Of(file.extension())).toLower();
    return extension == QLatin1StringView(".srt") || extension == QLatin1StringView(".vtt");
}

// ".ru", ".en-US", ".pt-BR": what names a captions file's language.
bool isLanguageTag(std::string_view extension) {
    if (extension.size() < 3 || extension.size() > 9 || extension[0] != '.')
        return false;
    return std::all_of(extension.begin() + 1, extension.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::string duration(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// The file ffmpeg writes: its name says it is a file ("concat:", "http:" would be protocols).
std::string outputArgument(const std::filesystem::path& path) {
    return "file:" + platform::utf8Of(path);
}

nlohmann::json readProbes(const std::filesystem::path& path) {
    const auto text = readWholeFile(path);
    auto probes = nlohmann::json::parse(text.value_or(""), nullptr, /*allow_exceptions=*/false);
    return probes.is_object() ? probes : nlohmann::json::object();
}

// Runs work(0) ... work(count - 1) on a thread for each core: each is a program run.
void inParallel(size_t count, const std::function<void(size_t)>& work) {
    const size_t threads =
        std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next = 0;
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++)
                work(i);
        });
    for (std::thread& thread : pool)
        thread.join();
}

} // namespace

FolderSource::FolderSource(const std::filesystem::path& folder, std::filesystem::path cache,
                           Programs programs)
    : m_folder(std::filesystem::canonical(folder))
    , m_cache(std::move(cache))
    , m_programs(std::move(programs)) {
    for (const char* part : {"thumbnails", "media"}) {
        std::filesystem::create_directories(m_cache / part);
        removePartFiles(m_cache / part); // left by a service that was killed in mid-work
    }
    m_cache = std::filesystem::canonical(m_cache);
    scan();
}

std::string FolderSource::idOf(const std::string& relativePath) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(relativePath),
                                                       QCryptographicHash::Sha256);
    return digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .left(11)
        .toStdString();
}

// Programs take their arguments as text: a path whose bytes are not UTF-8 (a name from an old
// disk) cannot reach them as it is. Such a file is used through a link of ours with a plain
// name, in the cache.
std::filesystem::path FolderSource::nameablePath(const std::filesystem::path& file,
                                                 const std::string& id) const {
    const std::string bytes = platform::utf8Of(file);
    if (validUtf8(bytes) == bytes)
        return file;
    const auto link = m_cache / "names" / platform::pathOf(id + platform::utf8Of(file.extension()));
    std::error_code error;
    std::filesystem::create_directories(link.parent_path(), error);
    std::filesystem::remove(link, error);
    std::filesystem::create_symlink(file, link, error);
    return error ? file : link;
}

// The files of the folder, walked by hand: a link to media or to a folder elsewhere is
// followed (people arrange their libraries so), a folder seen before (a loop of links) is not
// entered again, and an entry that cannot be looked at (a broken link, a folder the user cannot
// enter) is skipped with one line.
std::vector<std::filesystem::path>
FolderSource::mediaFiles(std::vector<std::filesystem::path>& captions) const {
    std::vector<std::filesystem::path> files;
    std::set<std::filesystem::path> entered; // the real path of each folder
    std::vector<std::filesystem::path> folders = {m_folder};
    const auto skip = [&](const std::filesystem::path& path, const std::string& why) {
        std::fprintf(stderr, "media-service: %s is skipped: %s\n",
                     platform::utf8Of(path.lexically_relative(m_folder)).c_str(), why.c_str());
    };
    while (!folders.empty()) {
        const std::filesystem::path folder = folders.back();
        folders.pop_back();
        std::error_code error;
        const auto real = std::filesystem::canonical(folder, error);
        if (error) {
            skip(folder, error.message());
            continue;
        }
        if (!entered.insert(real).second) {
            skip(folder, "a link back to a folder already in the library");
            continue;
        }
        std::filesystem::directory_iterator it(folder, error), end;
        if (error) {
            skip(folder, error.message());
            continue;
        }
        for (; !error && it != end; it.increment(error)) {
            const auto& path = it->path();
            // The cache, when it lies inside the folder, and hidden things are not the user's.
            if (platform::utf8Of(path.filename()).starts_with('.') || path == m_cache)
                continue;
            std::error_code looked;
            const auto status = std::filesystem::status(path, looked); // through any link
            if (looked) {
                skip(path, looked.message());
                continue;
            }
            if (std::filesystem::is_directory(status)) {
                if (std::filesystem::equivalent(path, m_cache, looked))
                    continue;
                folders.push_back(path);
            } else if (std::filesystem::is_regular_file(status) && !isNeverMedia(path)) {
                files.push_back(path);
            } else if (std::filesystem::is_regular_file(status) && isCaptions(path)) {
                captions.push_back(path);
            }
        }
        if (error)
            skip(folder, error.message());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void FolderSource::scan() {
    std::vector<std::filesystem::path> captions;
    std::vector<std::filesystem::path> files = mediaFiles(captions);
    // Each captions file under the name of the media it is beside: film.srt and film.ru.vtt
    // under film. Untagged first, then Russian, then the others by name.
    std::sort(captions.begin(), captions.end(), [](const auto& a, const auto& b) {
        const auto rank = [](const std::filesystem::path& file) {
            const std::string tag = platform::utf8Of(file.stem().extension());
            return tag.empty() ? 0 : tag == ".ru" ? 1 : 2;
        };
        return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
    });
    for (const auto& file : captions) {
        const auto named = file.parent_path() / file.stem();
        m_captions[platform::utf8Of(named)].push_back(file);
        if (isLanguageTag(platform::utf8Of(named.extension())))
            m_captions[platform::utf8Of(named.parent_path() / named.stem())].push_back(file);
    }

    // What ffprobe said of each file at an earlier start, that it could read it or not, stands
    // while the file is unchanged; the others are probed, several at once.
    const auto probesFile = m_cache / "probes.json";
    const nlohmann::json known = readProbes(probesFile);
    std::vector<std::string> relatives(files.size()), ids(files.size()), stamps(files.size()),
        failures(files.size());
    std::vector<nlohmann::json> probes(files.size());
    inParallel(files.size(), [&](size_t i) {
        relatives[i] = files[i].lexically_relative(m_folder).generic_string();
        ids[i] = idOf(relatives[i]);
        files[i] = nameablePath(files[i], ids[i]);
        stamps[i] = stampOf(files[i]);
        const auto earlier = known.find(ids[i]);
        if (earlier != known.end() && earlier->is_object() &&
            earlier->value("stamp", "") == stamps[i]) {
            probes[i] = earlier->value("probe", nlohmann::json());
            failures[i] = earlier->value("failure", "");
        } else {
            probes[i] = probe(files[i], failures[i]);
        }
    });

    nlohmann::json kept = nlohmann::json::object();
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string shown = validUtf8(relatives[i]);
        if (probes[i].is_null()) {
            std::fprintf(stderr, "media-service: %s is left out: %s\n", shown.c_str(),
                         failures[i].c_str());
            kept[ids[i]] = {{"path", shown}, {"stamp", stamps[i]}, {"failure", failures[i]}};
            continue;
        }
        kept[ids[i]] = {{"path", shown}, {"stamp", stamps[i]}, {"probe", probes[i]}};
        auto entry = entryOf(probes[i], files[i], relatives[i]);
        if (!entry)
            continue;
        if (!m_byId.emplace(entry->listed.id, m_entries.size()).second) {
            std::fprintf(stderr, "media-service: %s has the id of another file, left out\n",
                         shown.c_str());
            continue;
        }
        m_search.add(entry->listed.title + "\n" + entry->listed.simpleData);
        m_entries.push_back(std::move(*entry));
    }
    // If it cannot be kept, the next start probes again.
    writeWholeFile(probesFile, kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    m_search.finish();
    inParallel(m_entries.size(), [&](size_t i) { makeThumbnail(m_entries[i]); });
}

nlohmann::json FolderSource::probe(const std::filesystem::path& file, std::string& failure) const {
    auto arguments = readingMedia(
        {"-v", "error", "-print_format", "json", "-show_format", "-show_streams"}, file);
    const ProgramRun run =
        runProgram(m_programs.ffprobe, arguments, {}, ProgramLimits{kProbeTime, kProbeOutput, {}});
    const auto json = nlohmann::json::parse(run.output, nullptr, /*allow_exceptions=*/false);
    const auto format = json.is_object() ? json.find("format") : json.end();
    if (!run.ok() || format == json.end() || !format->is_object()) {
        failure = run.failure("ffprobe");
        return nullptr;
    }
    // Only what an entry is made of.
    nlohmann::json trimmed = {{"format",
                               {{"format_name", format->value("format_name", "")},
                                {"duration", format->value("duration", "0")},
                                {"tags", keptTags(*format)}}},
                              {"streams", nlohmann::json::array()}};
    for (const auto& stream : json.value("streams", nlohmann::json::array())) {
        const bool attached =
            stream.contains("disposition") && stream["disposition"].value("attached_pic", 0) == 1;
        trimmed["streams"].push_back({{"codec_type", stream.value("codec_type", "")},
                                      {"attached_pic", attached},
                                      {"tags", keptTags(stream)}});
    }
    return trimmed;
}

std::optional<FolderSource::Entry> FolderSource::entryOf(const nlohmann::json& probe,
                                                         const std::filesystem::path& file,
                                                         const std::string& relative) {
    const nlohmann::json& format = probe["format"];
    // A still picture (a photo beside the videos) is readable, but no media: left out quietly.
    const std::string formatName = format.value("format_name", "");
    if (formatName == "image2" || formatName.ends_with("_pipe"))
        return std::nullopt;
    Entry entry;
    entry.file = file;
    for (const auto& stream : probe["streams"]) {
        const std::string type = stream.value("codec_type", "");
        const bool attached = stream.value("attached_pic", false);
        entry.audio = entry.audio || type == "audio";
        entry.video = entry.video || (type == "video" && !attached);
        entry.cover = entry.cover || (type == "video" && attached);
    }
    if (!entry.audio && !entry.video) {
        std::fprintf(stderr, "media-service: %s is left out: neither video nor audio\n",
                     relative.c_str());
        return std::nullopt;
    }
    const std::string seconds = format.value("duration", "0");
    if (std::from_chars(seconds.data(), seconds.data() + seconds.size(), entry.duration).ec !=
        std::errc())
        entry.duration = 0;
    const std::string extension = platform::utf8Of(file.extension());
    entry.mp4 = entry.video && formatName.find("mp4") != std::string::npos && extension == ".mp4";
    entry.mp3 = !entry.video && formatName == "mp3";

    std::string title = tag(probe, "title");
    if (title.empty())
        title = platform::utf8Of(platform::pathOf(relative).stem());
    std::string description = tag(probe, "comment");
    if (description.empty())
        description = tag(probe, "description");
    if (description.empty())
        description = duration(entry.duration) + (entry.video ? " · видео" : " · аудио");
    entry.listed = {idOf(relative), validUtf8(title), validUtf8(description), {}};
    return entry;
}

std::filesystem::path FolderSource::cached(const std::string& id, const char* folder,
                                           const char* extension) const {
    return m_cache / folder / (id + extension);
}

std::optional<std::string> FolderSource::make(const std::filesystem::path& target,
                                              const std::filesystem::path& source,
                                              std::vector<std::string> arguments,
                                              const std::stop_token& stop) {
    const std::string stamp = stampOf(source);
    remakeFolderOf(target);
    const auto part =
        platform::newPartFile(target.parent_path(), platform::utf8Of(target.filename()));
    if (!part)
        return "cannot make a temporary file for " + platform::utf8Of(target.filename());
    std::vector<std::string> all = {"-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back(outputArgument(*part));
    const ProgramRun run = runProgram(m_programs.ffmpeg, all, stop, kMakeTime);
    std::error_code error;
    if (!run.ok() || std::filesystem::file_size(*part, error) == 0 || error) {
        std::filesystem::remove(*part, error); // nothing half-made stays in the cache
        return run.ok() ? "ffmpeg made nothing" : run.failure("ffmpeg");
    }
    std::filesystem::rename(*part, target, error);
    if (error) {
        std::filesystem::remove(*part, error);
        return "cannot keep " + platform::utf8Of(target.filename());
    }
    stampMade(target, stamp);
    return std::nullopt;
}

void FolderSource::makeThumbnail(const Entry& entry) {
    const auto target = cached(entry.listed.id, "thumbnails", ".jpg");
    if (isUpToDate(target, entry.file))
        return;
    std::vector<std::string> arguments;
    if (entry.video)
        arguments = readingMedia({"-ss", std::to_string(entry.duration / 10)}, entry.file);
    else if (entry.cover)
        arguments = readingMedia({}, entry.file);
    if (!arguments.empty()) {
        arguments.insert(arguments.end(), {"-map", "0:v:0", "-frames:v", "1", "-vf", "scale=480:-2",
                                           "-f", "image2"});
        if (!make(target, entry.file, arguments, {}))
            return;
    }
    // No picture of its own, or none could be taken: a plain one.
    if (const auto failed = make(
            target, entry.file,
            {"-f", "lavfi", "-i", "color=c=0x37474F:s=480x270", "-frames:v", "1", "-f", "image2"},
            {}))
        std::fprintf(stderr, "media-service: no picture for %s: %s\n",
                     platform::utf8Of(entry.file.filename()).c_str(), failed->c_str());
}

SourceResult<std::vector<SourceEntry>> FolderSource::search(const std::string& text,
                                                            std::stop_token) {
    std::vector<SourceEntry> found;
    for (const size_t position : m_search.find(text))
        found.push_back(m_entries[position].listed);
    return {std::move(found), {}};
}

std::optional<SourceResult<std::filesystem::path>> FolderSource::mediaAtHand(const std::string& id,
                                                                             MediaKind kind) {
    using Result = SourceResult<std::filesystem::path>;
    const auto found = m_byId.find(id);
    if (found == m_byId.end())
        return Result::failure(Failure::NotFound, "no such video");
    const Entry& entry = m_entries[found->second];
    const bool video = kind == MediaKind::Video;
    if (video && !entry.video)
        return Result::failure(Failure::NotFound, "this entry has no video");
    if (!video && !entry.audio)
        return Result::failure(Failure::Unusable, "this entry has no sound");
    if (video ? entry.mp4 : entry.mp3)
        return Result{entry.file, {}};
    const auto target = cached(id, "media", video ? ".mp4" : ".mp3");
    if (isUpToDate(target, entry.file))
        return Result{target, {}};
    return std::nullopt; // to be made
}

SourceResult<std::filesystem::path> FolderSource::media(const std::string& id, MediaKind kind,
                                                        std::stop_token stop) {
    using Result = SourceResult<std::filesystem::path>;
    if (auto atHand = mediaAtHand(id, kind))
        return std::move(*atHand);
    const Entry& entry = m_entries[m_byId.at(id)];
    const bool video = kind == MediaKind::Video;
    const auto target = cached(id, "media", video ? ".mp4" : ".mp3");
    const auto withInput = [&entry](const std::vector<std::string>& after) {
        return readingMedia({}, entry.file, after);
    };
    std::optional<std::string> failed;
    if (video) {
        // The streams as they are when MP4 can hold them; otherwise made anew.
        failed = make(target, entry.file,
                      withInput({"-map", "0:v:0", "-map", "0:a:0?", "-c", "copy", "-movflags",
                                 "+faststart", "-f", "mp4"}),
                      stop);
        if (failed && !stop.stop_requested())
            failed =
                make(target, entry.file,
                     withInput({"-map", "0:v:0", "-map", "0:a:0?", "-c:v", "libx264", "-preset",
                                "veryfast", "-c:a", "aac", "-movflags", "+faststart", "-f", "mp4"}),
                     stop);
    } else {
        failed = make(
            target, entry.file,
            withInput({"-map", "0:a:0", "-vn", "-c:a", "libmp3lame", "-q:a", "4", "-f", "mp3"}),
            stop);
    }
    if (failed)
        return Result::failure(stop.stop_requested() ? Failure::Stopped : Failure::Failed, *failed);
    return {target, {}};
}

const FolderSource::Entry* FolderSource::find(const std::string& id) const {
    const auto found = m_byId.find(id);
    return found == m_byId.end() ? nullptr : &m_entries[found->second];
}

std::filesystem::path FolderSource::textBeside(const Entry& entry) const {
    auto beside = entry.file;
    beside.replace_extension(".txt");
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error))
        return beside;
    auto named = entry.file;
    named.replace_extension();
    const auto found = m_captions.find(platform::utf8Of(named));
    return found == m_captions.end() ? beside : found->second.front();
}

Source::Transcript FolderSource::readText(const std::filesystem::path& file,
                                          platform::ReadFailure* failure) {
    auto bytes = readWholeFile(file, kTextBeside, failure);
    if (!bytes)
        return {};
    if (isCaptions(file))
        return timedCaptions(validUtf8(std::move(*bytes)));
    return TimedText(validUtf8(std::move(*bytes)));
}

SourceResult<Source::Transcript> FolderSource::transcript(const std::string& id, std::stop_token) {
    const Entry* entry = find(id);
    if (!entry)
        return SourceResult<Transcript>::failure(Failure::NotFound, "no such video");
    const auto beside = textBeside(*entry);
    std::error_code error;
    if (!std::filesystem::is_regular_file(beside, error))
        return {Transcript(), {}}; // none beside this file
    auto text = readText(beside);
    if (!text)
        return SourceResult<Transcript>::failure(
            Failure::Unusable, "the text beside the file cannot be read or is larger than 8 MiB");
    return {std::move(text), {}};
}

std::optional<size_t> FolderSource::placeOf(const std::string& id) const {
    const auto found = m_byId.find(id);
    return found == m_byId.end() ? std::nullopt : std::optional(found->second);
}

std::string FolderSource::textStamp(const std::string& id) const {
    const Entry* entry = find(id);
    if (!entry)
        return {};
    // The text beside the file, when there is one, is the transcript; else what is said in it.
    const std::string text = stampOf(textBeside(*entry));
    return text.empty() ? "media " + stampOf(entry->file) : "text " + text;
}

Source::Transcript FolderSource::textAtHand(const std::string& id) const {
    const Entry* entry = find(id);
    if (!entry)
        return {};
    const auto beside = textBeside(*entry);
    platform::ReadFailure failure = platform::ReadFailure::None;
    auto text = readText(beside, &failure);
    if (failure == platform::ReadFailure::TooLarge)
        std::fprintf(stderr, "media-service: %s is left out of the index: larger than 8 MiB\n",
                     platform::utf8Of(beside.filename()).c_str());
    return text;
}

bool FolderSource::hasPicture(const std::string& id) const {
    const Entry* entry = find(id);
    return entry && (entry->video || entry->cover);
}

std::optional<std::filesystem::path> FolderSource::soundFile(const std::string& id) const {
    const Entry* entry = find(id);
    return entry && entry->audio ? std::optional(entry->file) : std::nullopt;
}

std::optional<std::filesystem::path> FolderSource::remakeThumbnail(const std::string& id,
                                                                   const std::stop_token&) {
    const Entry* entry = find(id);
    if (!entry)
        return std::nullopt;
    makeThumbnail(*entry);
    const auto file = cached(id, "thumbnails", ".jpg");
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) ? std::optional(file) : std::nullopt;
}

std::optional<std::filesystem::path> FolderSource::thumbnail(const std::string& id) const {
    if (!m_byId.contains(id))
        return std::nullopt;
    return cached(id, "thumbnails", ".jpg"); // made at start; made again if it has gone
}
