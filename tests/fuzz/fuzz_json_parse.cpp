// Our JSON reader against the library's parser: on any text within the depth limit both accept
// or both refuse, and what they accept is the same value. A text the reader calls compact is
// byte for byte what the writer makes of its value.

#include "json_text.h"

#include <clocale>
#include <cstddef>
#include <cstdint>

// Takes the locale from the environment, as the application does through Qt: scripts/fuzz runs
// this target under ru_RU.UTF-8, whose decimal separator is a comma.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The library takes a NUL byte for the end of the input; we take it for what it is.
    if (text.find('\0') != std::string_view::npos)
        return 0;
    QString error;
    bool compact = false;
    const std::optional<Json> ours = parseJson(text, &error, &compact);
    if (!ours && error.contains(QLatin1String("nests deeper")))
        return 0; // the library has no such limit
    const Json theirs = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (ours.has_value() == theirs.is_discarded())
        __builtin_trap();
    if (ours && !(*ours == theirs) && toCompactJson(*ours) != toCompactJson(theirs))
        __builtin_trap(); // NaN never occurs; -0.0 == 0.0 compares equal
    if (compact && toCompactJson(*ours) != text)
        __builtin_trap();
    return 0;
}
