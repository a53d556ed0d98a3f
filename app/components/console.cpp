#include "console.h"

#include "services.h"

#include <cstdio>

namespace console {
namespace {

// Where the installed registry sends console lines; none, or an empty one: the standard streams.
const Sink* sink() {
    const Services* services = Services::installed();
    return services && services->console ? &services->console : nullptr;
}

void writeUtf8(Stream stream, std::string_view text) {
    if (const Sink* to = sink()) {
        (*to)(stream, QString::fromUtf8(text.data(), qsizetype(text.size())));
        return;
    }
    std::FILE* out = stream == Stream::Out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void write(Stream stream, const QString& text) {
    if (const Sink* to = sink()) {
        (*to)(stream, text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    writeUtf8(stream, std::string_view(bytes.constData(), size_t(bytes.size())));
}

} // namespace

void line(const QString& text) {
    write(Stream::Out, text);
}

void lineUtf8(std::string_view text) {
    writeUtf8(Stream::Out, text);
}

void uncaughtError(const QString& operation, const QString& error) {
    QString oneLine = error;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    write(Stream::Err, QStringLiteral("Uncaught error in %1: %2").arg(operation, oneLine));
}

} // namespace console
