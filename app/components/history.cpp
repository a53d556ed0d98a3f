#include "history.h"

#include "console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <optional>
#include <vector>

namespace {

// The history's elements and, when it is kept between calls, each one's compact text beside it,
// so that writing the file is a concatenation.
struct Elements {
    Json::array_t list;
    std::vector<std::string> texts; // empty unless kept
    bool withTexts = false;
};

IoResult mergeInto(Elements& history, const Json& entries) {
    if (!entries.is_array())
        return IoResult::failure(QStringLiteral("the entries to save are not a list"));
    for (const Json& entry : entries)
        if (!entry.is_object())
            return IoResult::failure(QStringLiteral("an entry to save is not a JSON object"));
    for (const Json& entry : entries) {
        const auto id = entry.find("id");
        if (id != entry.end()) {
            size_t kept = 0;
            for (size_t i = 0; i < history.list.size(); ++i) {
                const auto other = history.list[i].find("id");
                if (other != history.list[i].end() && *other == *id)
                    continue;
                if (kept != i) {
                    history.list[kept] = std::move(history.list[i]);
                    if (history.withTexts)
                        history.texts[kept] = std::move(history.texts[i]);
                }
                ++kept;
            }
            history.list.resize(kept);
            if (history.withTexts)
                history.texts.resize(kept);
        }
        history.list.insert(history.list.begin(), entry);
        if (history.withTexts)
            history.texts.insert(history.texts.begin(), toCompactJson(entry));
    }
    return {};
}

IoResult checkElements(const Json& list) {
    if (!list.is_array())
        return IoResult::failure(QStringLiteral("it does not hold a JSON array"));
    for (const Json& element : list)
        if (!element.is_object())
            return IoResult::failure(QStringLiteral("an element is not a JSON object"));
    return {};
}

// What says that a file is still the one last written: its size and modification time.
struct Stamp {
    uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stampOf(const QString& path) {
    std::error_code error;
    const std::filesystem::path file = path.toStdU16String();
    Stamp stamp{std::filesystem::file_size(file, error), {}};
    if (error)
        return std::nullopt;
    stamp.modified = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    return stamp;
}

// The history as this process last wrote it. The application is the file's only writer, so
// it need not read and decode it again for the next entry; a file changed since by anyone else
// (another size or time) is read again.
struct KeptHistory {
    QString path; // absolute
    Stamp stamp;
    Elements elements;
};

std::optional<KeptHistory>& kept() {
    static std::optional<KeptHistory> history;
    return history;
}

std::string compactText(const Elements& history) {
    size_t size = 2;
    for (const std::string& text : history.texts)
        size += text.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (size_t i = 0; i < history.texts.size(); ++i) {
        if (i > 0)
            out += ',';
        out += history.texts[i];
    }
    out += ']';
    return out;
}

// What a write in the pool hands back: its outcome and the file's stamp after it.
struct Written {
    IoResult result;
    std::optional<Stamp> stamp;
};

Written writeText(const QString& path, const std::string& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        return {
            IoResult::failure(
                QStringLiteral("cannot write %1: %2").arg(historyFilePath(), file.errorString())),
            std::nullopt};
    return {{}, stampOf(path)};
}

void report(const IoResult& result, const HistorySaved& done) {
    if (result)
        console::line(QStringLiteral("Сохранено в истории"));
    else
        console::line(QStringLiteral("Не удалось сохранить историю: ") + result.error);
    if (done)
        done(result);
}

// The writes of the history, one at a time. Everything here runs on the GUI thread but the
// write itself.
struct Writes {
    QFuture<Written> running;
    std::vector<HistorySaved> runningCalls; // told when the running write ends
    std::optional<std::string> next;        // the newest text, when it waits for its turn
    std::vector<HistorySaved> nextCalls;
    QPointer<QFutureWatcher<Written>> watcher;

    bool busy() const { return running.isValid(); }
};

Writes& writes() {
    static Writes state;
    return state;
}

void landed();

void startNextWrite() {
    Writes& w = writes();
    if (w.busy() || !w.next)
        return;
    if (!w.watcher) {
        w.watcher = new QFutureWatcher<Written>(QCoreApplication::instance());
        QObject::connect(w.watcher, &QFutureWatcherBase::finished, w.watcher, landed);
    }
    w.runningCalls = std::exchange(w.nextCalls, {});
    w.running = QtConcurrent::run(writeText, kept()->path, std::move(*w.next));
    w.next.reset();
    w.watcher->setFuture(w.running);
}

void landed() {
    Writes& w = writes();
    if (!w.busy() || !w.running.isFinished())
        return; // already handled by finishHistoryWrites()
    const Written written = w.running.result();
    w.running = {};
    std::vector<HistorySaved> calls = std::exchange(w.runningCalls, {});
    if (written.result && written.stamp) {
        if (kept())
            kept()->stamp = *written.stamp;
    } else {
        // What is kept is dropped, and the next call reads the file, which stays as it was;
        // the calls whose entries were to follow in the next write fail with this one.
        kept().reset();
        w.next.reset();
        for (HistorySaved& call : w.nextCalls)
            calls.push_back(std::move(call));
        w.nextCalls.clear();
    }
    for (const HistorySaved& call : calls)
        report(written.result, call);
    startNextWrite();
}

} // namespace

IoResult mergeHistory(Json& list, const Json& entries) {
    if (IoResult checked = checkElements(list); !checked)
        return checked;
    Elements history{std::move(list.get_ref<Json::array_t&>()), {}, false};
    IoResult merged = mergeInto(history, entries);
    list = Json(std::move(history.list));
    return merged;
}

QString historyFilePath() {
    return QStringLiteral("assets/history.json");
}

void saveVideosToJson(const Json& entries, HistorySaved done) {
    const QString path = QFileInfo(historyFilePath()).absoluteFilePath();
    std::optional<KeptHistory>& history = kept();
    // While this process writes the file, what it keeps is the history; otherwise the file is
    // read again when its stamp says that someone else changed it.
    const bool trusted = history && history->path == path &&
                         (writes().busy() || writes().next || history->stamp == stampOf(path));
    IoResult result;
    if (!trusted) {
        finishHistoryWrites(); // a write for another folder ends first
        history.reset();
        const std::optional<Stamp> stamp = stampOf(path);
        Elements read{{}, {}, true};
        if (stamp) {
            JsonRead file = readJsonFile(historyFilePath());
            if (!file.value)
                result = IoResult::failure(file.error);
            else if (result = checkElements(*file.value); result) {
                read.list = std::move(file.value->get_ref<Json::array_t&>());
                read.texts.reserve(read.list.size());
                for (const Json& element : read.list)
                    read.texts.push_back(toCompactJson(element));
            }
        }
        if (result)
            history = KeptHistory{path, {}, std::move(read)};
    }
    if (result) {
        // A failed merge changes nothing: mergeInto checks every entry before it moves any.
        result = mergeInto(history->elements, entries);
    }
    if (!result) {
        report(result, done);
        return;
    }
    Writes& w = writes();
    w.next = compactText(history->elements);
    w.nextCalls.push_back(std::move(done));
    startNextWrite();
}

void finishHistoryWrites() {
    Writes& w = writes();
    while (w.busy()) {
        w.running.waitForFinished();
        landed();
    }
}
