// Our JSON reader against the library's parser: on any text within the depth limit both accept
// or both refuse, and what they accept is the same value, but for the numbers no double holds
// exactly, which we keep as their text (where the library has a double, or refuses one out of a
// double's range). A text the reader calls compact is byte for byte what the writer makes of
// its value.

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

namespace {

bool agrees(const Json& ours, const Json& theirs) {
    if (numberTextOf(ours))
        return theirs.is_number();
    if (ours.type() != theirs.type())
        return false;
    if (ours.is_array()) {
        if (ours.size() != theirs.size())
            return false;
        for (size_t i = 0; i < ours.size(); ++i)
            if (!agrees(ours[i], theirs[i]))
                return false;
        return true;
    }
    if (ours.is_object()) {
        if (ours.size() != theirs.size())
            return false;
        for (auto a = ours.begin(), b = theirs.begin(); a != ours.end(); ++a, ++b)
            if (a.key() != b.key() || !agrees(*a, *b))
                return false;
        return true;
    }
    return ours == theirs || toCompactJson(ours) == toCompactJson(theirs); // -0.0 == 0.0
}

} // namespace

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
    if (!ours && !theirs.is_discarded())
        __builtin_trap();
    if (ours && theirs.is_discarded()) {
        // Only a number out of a double's range, which the library refuses and we keep.
        bool outOfRange = false;
        try {
            (void)Json::parse(text);
        } catch (const Json::out_of_range&) {
            outOfRange = true;
        } catch (const Json::exception&) {
        }
        if (!outOfRange)
            __builtin_trap();
    }
    if (ours && !theirs.is_discarded() && !agrees(*ours, theirs))
        __builtin_trap(); // NaN never occurs
    if (compact && toCompactJson(*ours) != text)
        __builtin_trap();
    return 0;
}
