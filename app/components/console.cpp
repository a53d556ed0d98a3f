#include "console.h"

#include "services.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace console {
namespace {

// Where the installed registry sends console lines; none, or an empty one: the standard streams.
const Sink* sink() {
    const Services* services = Services::installed();
    return services && services->console ? &services->console : nullptr;
}

void writeNow(Stream stream, const Pieces& line) {
    std::FILE* out = stream == Stream::Out ? stdout : stderr;
    for (const std::string& piece : line)
        std::fwrite(piece.data(), 1, piece.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

size_t sizeOf(const Pieces& line) {
    size_t size = 0;
    for (const std::string& piece : line)
        size += piece.size();
    return size;
}

// The standard streams, written in the order the lines came. A pipe's reader takes a line at
// its own pace, and a search's answer makes a line of tens of megabytes: a long line is handed
// to a thread of its own, and every line after it waits behind it until the queue is empty
// again. A short line that finds nothing queued is written at once. The exit waits for what is
// queued.
class StandardStreams {
public:
    static StandardStreams& instance() {
        static StandardStreams streams;
        return streams;
    }

    void write(Stream stream, Pieces line) {
        std::unique_lock lock(m_mutex);
        if (m_queue.empty() && !m_writing && sizeOf(line) < kLongLine) {
            writeNow(stream, line);
            return;
        }
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_queue.emplace_back(stream, std::move(line));
        m_wake.notify_one();
    }

    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    ~StandardStreams() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // A pipe holds 64 KiB: a shorter line rarely waits for its reader.
    static constexpr size_t kLongLine = 64 * 1024;

    StandardStreams() = default;

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, and everything written
            auto [stream, line] = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = true;
            lock.unlock();
            writeNow(stream, line);
            lock.lock();
            m_writing = false;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<Stream, Pieces>> m_queue;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_thread;
};

void writeUtf8(Stream stream, Pieces line) {
    if (const Sink* to = sink()) {
        QByteArray text;
        text.reserve(qsizetype(sizeOf(line)));
        for (const std::string& piece : line)
            text.append(piece.data(), qsizetype(piece.size()));
        (*to)(stream, QString::fromUtf8(text));
        return;
    }
    StandardStreams::instance().write(stream, std::move(line));
}

void write(Stream stream, const QString& text) {
    if (const Sink* to = sink()) {
        (*to)(stream, text);
        return;
    }
    writeUtf8(stream, {text.toStdString()});
}

} // namespace

void line(const QString& text) {
    write(Stream::Out, text);
}

void lineUtf8(Pieces pieces) {
    writeUtf8(Stream::Out, std::move(pieces));
}

void uncaughtError(const QString& operation, const QString& error) {
    QString oneLine = error;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    write(Stream::Err, QStringLiteral("Uncaught error in %1: %2").arg(operation, oneLine));
}

} // namespace console
