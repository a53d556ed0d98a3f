#include "console.h"

#include <cstdio>

namespace console {
namespace {

Sink& sink() {
    static Sink s;
    return s;
}

void write(Stream stream, const QString& text) {
    if (sink()) {
        sink()(stream, text);
        return;
    }
    std::FILE* out = stream == Stream::Out ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
    std::fputc('\n', out);
    std::fflush(out);
}

} // namespace

void line(const QString& text) {
    write(Stream::Out, text);
}

void uncaughtError(const QString& operation, const QString& error) {
    QString oneLine = error;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    write(Stream::Err, QStringLiteral("Uncaught error in %1: %2").arg(operation, oneLine));
}

void setSinkForTesting(Sink s) {
    sink() = std::move(s);
}

} // namespace console
