// The history merge on any file content and any entries: the input is the file's content, a
// NUL byte, then the entries' JSON.

#include "history.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string file = input.substr(0, split);
    const std::string entries = split == std::string::npos ? "[]" : input.substr(split + 1);

    // Parsed as the application parses what it reads.
    QString error;
    std::optional<Json> read = parseJson(file, &error);
    const std::optional<Json> givenRead = parseJson(entries, &error);
    if (!read || !givenRead)
        return 0;
    Json& list = *read;
    const Json& given = *givenRead;
    const size_t before = list.is_array() ? list.size() : 0;
    if (!mergeHistory(list, given))
        return 0;
    // Nothing but the given entries is added, and the last given one stands first. (Given
    // entries that share an id keep only the last of them, so the list may be shorter.)
    if (!list.is_array() || list.size() > before + given.size())
        __builtin_trap();
    if (!given.empty() && list.front() != given.back())
        __builtin_trap();
    (void)toCompactJson(list);
    return 0;
}
