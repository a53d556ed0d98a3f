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

    Json list = Json::parse(file, nullptr, /*allow_exceptions=*/false);
    const Json given = Json::parse(entries, nullptr, /*allow_exceptions=*/false);
    if (list.is_discarded() || given.is_discarded())
        return 0;
    const size_t before = list.is_array() ? list.size() : 0;
    if (!mergeHistory(list, given))
        return 0;
    // Every given entry ends up in the list; nothing else is added.
    if (!list.is_array() || list.size() > before + given.size() || list.size() < given.size())
        __builtin_trap();
    (void)toCompactJson(list);
    return 0;
}
