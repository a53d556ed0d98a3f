#include "sources/whole_files.h"

#include "platform/system.h"

#include <cstdio>

namespace {

std::filesystem::path stampFile(const std::filesystem::path& made) {
    auto stamp = made;
    stamp += ".source";
    return stamp;
}

} // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path, size_t limit,
                                         platform::ReadFailure* failure) {
    platform::ReadFailure why = platform::ReadFailure::None;
    auto bytes = platform::readRegularFile(path, limit, why);
    if (failure)
        *failure = why;
    if (why == platform::ReadFailure::NotRegular)
        std::fprintf(stderr, "media-service: %s is skipped: not a regular file\n",
                     platform::utf8Of(path).c_str());
    return bytes;
}

bool writeWholeFile(const std::filesystem::path& path, const std::string& text) {
    remakeFolderOf(path);
    return !platform::replaceFile(path, text);
}

void remakeFolderOf(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
}

bool isUpToDate(const std::filesystem::path& made, const std::filesystem::path& source) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(made, error))
        return false;
    const auto stamp = readWholeFile(stampFile(made), 4096);
    const std::string now = stampOf(source);
    return stamp && !now.empty() && *stamp == now;
}

std::string stampOf(const std::filesystem::path& source) {
    return platform::fileStamp(source);
}

void stampMade(const std::filesystem::path& made, const std::string& sourceStamp) {
    writeWholeFile(stampFile(made), sourceStamp);
}

bool keepMade(const std::filesystem::path& made, const std::string& text,
              const std::string& sourceStamp) {
    if (!writeWholeFile(made, text))
        return false;
    stampMade(made, sourceStamp);
    return true;
}

void removePartFiles(const std::filesystem::path& folder) {
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        if (platform::utf8Of(it->path().filename()).starts_with(".part-"))
            std::filesystem::remove(it->path(), error);
    platform::removeLeftoverWholeFileParts(folder);
}
