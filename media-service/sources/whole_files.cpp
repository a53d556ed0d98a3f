#include "sources/whole_files.h"

#include <atomic>
#include <fstream>
#include <iterator>

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isUpToDate(const std::filesystem::path& made, const std::filesystem::path& source) {
    std::error_code error;
    const auto madeTime = std::filesystem::last_write_time(made, error);
    if (error)
        return false;
    const auto sourceTime = std::filesystem::last_write_time(source, error);
    return !error && madeTime >= sourceTime;
}

bool writeWholeFile(const std::filesystem::path& path, const std::string& text) {
    static std::atomic<unsigned> serial = 0; // two writers of one file never share a temporary
    auto part = path;
    part += ".part-" + std::to_string(++serial);
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(part, path, error);
    if (error)
        std::filesystem::remove(part, error);
    return !error;
}
