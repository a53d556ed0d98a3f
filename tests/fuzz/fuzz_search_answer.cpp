// The reading of a search answer: the first line of the input is the Content-Type, the rest the
// body; the status is 200 unless the body starts with "!", then 404.

#include "get_data.h"
#include "json_text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    const int status = body.startsWith('!') ? 404 : 200;

    const SearchAnswer answer = readSearchAnswer(status, contentType, body);
    // Exactly one outcome, and a list only from a 200 that holds an array.
    if (!answer.failure.isEmpty() && (answer.list || !answer.lines.empty()))
        __builtin_trap();
    if (answer.list && status != 200)
        __builtin_trap();
    // What the results file gets is the writer's form of a list with the same cards: read
    // back and written again, the same bytes.
    if (answer.list) {
        const std::string_view file(answer.listText.constData(), size_t(answer.listText.size()));
        QString error;
        const std::optional<Json> stored = parseJson(file, &error);
        if (!stored || !stored->is_array() || cardsOf(*stored) != *answer.list ||
            toCompactJson(*stored) != file)
            __builtin_trap();
    }
    return 0;
}
