#include "history.h"

#include "console.h"
#include "services.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// The history as its bytes: the file's compact text, and where each element stands in it with
// the compact text of its `id`. No element is kept decoded, so what is kept costs about what
// the file does.
struct Indexed {
    struct Element {
        size_t begin = 0;
        size_t length = 0;
        std::string id; // compact JSON; empty: the element has no `id`
    };
    std::string text = "[]";
    std::vector<Element> elements;
};

// One element about to go in: its compact text and its id's.
struct Added {
    std::string text;
    std::string id;
};

std::string idOf(const Json& element) {
    const auto id = element.find("id");
    return id == element.end() ? std::string() : toCompactJson(*id);
}

IoResult toAdded(const Json& entries, std::vector<Added>& out) {
    if (!entries.is_array())
        return IoResult::failure(QStringLiteral("the entries to save are not a list"));
    for (const Json& entry : entries)
        if (!entry.is_object())
            return IoResult::failure(QStringLiteral("an entry to save is not a JSON object"));
    for (const Json& entry : entries)
        out.push_back({toCompactJson(entry), idOf(entry)});
    return {};
}

void append(Indexed& history, std::string_view element, std::string id) {
    if (!history.elements.empty())
        history.text += ',';
    history.elements.push_back({history.text.size(), element.size(), std::move(id)});
    history.text += element;
}

// Each added element at the front, in the order given, after removing the elements with the
// same `id`: the last one given ends first, and an id given twice keeps its last element.
Indexed merged(const Indexed& old, const std::vector<Added>& added) {
    Indexed out;
    out.text.clear();
    out.text.reserve(old.text.size() + 64 * added.size());
    out.text += '[';
    out.elements.reserve(old.elements.size() + added.size());
    std::unordered_set<std::string_view> ids;
    for (auto it = added.rbegin(); it != added.rend(); ++it)
        if (it->id.empty() || ids.insert(it->id).second)
            append(out, it->text, it->id);
    for (const Indexed::Element& element : old.elements)
        if (element.id.empty() || !ids.contains(element.id))
            append(out, std::string_view(old.text).substr(element.begin, element.length),
                   element.id);
    out.text += ']';
    return out;
}

// Reads the history from its text, one element at a time.
std::optional<Indexed> indexed(std::string_view text, QString* error) {
    Indexed history;
    history.text = "[";
    bool objects = true;
    const bool read = forEachJsonArrayElement(
        text,
        [&](Json&& element) {
            if (!element.is_object()) {
                objects = false;
                return;
            }
            if (objects)
                append(history, toCompactJson(element), idOf(element));
        },
        error);
    if (!read)
        return std::nullopt;
    if (!objects) {
        *error = QStringLiteral("an element is not a JSON object");
        return std::nullopt;
    }
    history.text += ']';
    return history;
}

// The history as this process last read or wrote it, and the stamp of that file (nothing: there
// was no file). The next write starts from it while the file still has that stamp.
struct Kept {
    QString path; // absolute
    std::optional<FileStamp> stamp;
    Indexed history;
};

std::optional<Kept> readKept(const QString& path, QString* error) {
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp)
        return Kept{path, std::nullopt, {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    std::optional<Indexed> history =
        indexed(std::string_view(bytes.constData(), size_t(bytes.size())), error);
    if (!history) {
        *error = QStringLiteral("%1: %2").arg(path, *error);
        return std::nullopt;
    }
    return Kept{path, stamp, std::move(*history)};
}

// What one write in the pool hands back: its outcome, and the history it left in the file.
struct Written {
    IoResult result;
    std::optional<Kept> kept;
};

// One write, in the pool: the added elements go into the history as kept, or as read again
// when the file is not the one kept; the file is replaced only while it is still the one the
// merge started from, so another writer's version is read and merged in, never overwritten.
Written writeHistory(const QString& path, std::optional<Kept> kept,
                     const std::vector<Added>& added) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!kept || kept->path != path || kept->stamp != stampOf(path)) {
            QString error;
            kept = readKept(path, &error);
            if (!kept)
                return {IoResult::failure(error), std::nullopt};
        }
        Indexed next = merged(kept->history, added);
        Replaced replaced = replaceFileIfUnchanged(path, next.text, kept->stamp);
        if (replaced.changedMeanwhile) {
            kept.reset();
            continue;
        }
        if (!replaced.result)
            return {std::move(replaced.result), std::nullopt};
        return {{}, Kept{path, replaced.stamp, std::move(next)}};
    }
    return {IoResult::failure(QStringLiteral("%1 kept changing while it was written").arg(path)),
            std::nullopt};
}

void report(const IoResult& result, const HistorySaved& done) {
    if (result)
        console::line(QStringLiteral("Сохранено в истории"));
    else
        console::line(QStringLiteral("Не удалось сохранить историю: ") + result.error);
    if (done)
        done(result);
}

} // namespace

// The history's writes, one at a time, and what the last one left. Everything here runs on
// the GUI thread but the write itself.
struct HistoryState {
    std::optional<Kept> kept; // handed to the running write, and back
    QFuture<Written> running;
    std::vector<HistorySaved> runningCalls; // told when the running write ends
    QString nextPath;
    std::vector<Added> nextAdded; // the calls that wait for their turn share the next write
    std::vector<HistorySaved> nextCalls;
    std::unique_ptr<QFutureWatcher<Written>> watcher;

    ~HistoryState() {
        watcher.reset();
        if (running.isValid())
            running.waitForFinished(); // nobody is left to tell
    }

    bool busy() const { return running.isValid(); }
    bool queued() const { return !nextCalls.empty(); }

    void startNext() {
        if (busy() || !queued())
            return;
        if (!watcher) {
            watcher = std::make_unique<QFutureWatcher<Written>>();
            QObject::connect(watcher.get(), &QFutureWatcherBase::finished, watcher.get(),
                             [this] { landed(); });
        }
        runningCalls = std::exchange(nextCalls, {});
        running = QtConcurrent::run(writeHistory, std::exchange(nextPath, {}),
                                    std::exchange(kept, {}), std::exchange(nextAdded, {}));
        watcher->setFuture(running);
    }

    void landed() {
        if (!busy() || !running.isFinished())
            return; // handled already by finish()
        Written written = running.result();
        running = {};
        kept = std::move(written.kept);
        for (const HistorySaved& call : std::exchange(runningCalls, {}))
            report(written.result, call);
        startNext();
    }

    void finish() {
        while (busy() || queued()) {
            if (!busy())
                startNext();
            running.waitForFinished();
            landed();
        }
    }
};

IoResult mergeHistory(Json& list, const Json& entries) {
    if (!list.is_array())
        return IoResult::failure(QStringLiteral("it does not hold a JSON array"));
    Indexed history;
    history.text = "[";
    for (const Json& element : list) {
        if (!element.is_object())
            return IoResult::failure(QStringLiteral("an element is not a JSON object"));
        append(history, toCompactJson(element), idOf(element));
    }
    history.text += ']';
    std::vector<Added> added;
    if (IoResult checked = toAdded(entries, added); !checked)
        return checked;
    QString error;
    list = *parseJson(merged(history, added).text, &error);
    return {};
}

QString historyFilePath() {
    return QStringLiteral("assets/history.json");
}

void saveVideosToJson(const Json& entries, HistorySaved done) {
    std::vector<Added> added;
    if (IoResult checked = toAdded(entries, added); !checked) {
        report(checked, done);
        return;
    }
    std::shared_ptr<HistoryState>& state = Services::current().client.history;
    if (!state)
        state = std::make_shared<HistoryState>();
    const QString path = QFileInfo(historyFilePath()).absoluteFilePath();
    if (state->queued() && state->nextPath != path)
        state->finish(); // a write for another folder ends first
    state->nextPath = path;
    std::move(added.begin(), added.end(), std::back_inserter(state->nextAdded));
    state->nextCalls.push_back(std::move(done));
    state->startNext();
}

void finishHistoryWrites() {
    if (Services* services = Services::installed(); services && services->client.history)
        services->client.history->finish();
}
