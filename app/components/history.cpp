#include "history.h"

#include "console.h"
#include "services.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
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
    if (id == element.end())
        return {};
    std::string text = toCompactJson(*id);
    text.shrink_to_fit(); // kept for every element: no spare room
    return text;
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
// same `id`: the last one given ends first, and an id given twice keeps its last element. The
// history is changed where it is, in its own buffer: the elements that stay move up over those
// removed, then make room at the front. A history of 20 MB is never held twice.
void merge(Indexed& history, const std::vector<Added>& added) {
    std::unordered_set<std::string_view> ids;
    std::vector<const Added*> front; // in the order they end up
    for (auto it = added.rbegin(); it != added.rend(); ++it)
        if (it->id.empty() || ids.insert(it->id).second)
            front.push_back(&*it);

    std::string& text = history.text;
    size_t end = 1; // after '['
    size_t kept = 0;
    for (Indexed::Element& element : history.elements) {
        if (!element.id.empty() && ids.contains(element.id))
            continue;
        if (end > 1)
            text[end++] = ',';
        std::memmove(text.data() + end, text.data() + element.begin, element.length);
        element.begin = end;
        end += element.length;
        // Never moved onto itself: a short string moved onto itself comes out empty, and an
        // element without its id would never be taken for a duplicate again.
        if (&history.elements[kept] != &element)
            history.elements[kept] = std::move(element);
        ++kept;
    }
    history.elements.resize(kept);
    text.resize(end);

    std::string prefix;
    std::vector<Indexed::Element> elements;
    elements.reserve(front.size() + kept);
    for (const Added* element : front) {
        if (!prefix.empty())
            prefix += ',';
        elements.push_back({1 + prefix.size(), element->text.size(), element->id});
        prefix += element->text;
    }
    if (!prefix.empty() && kept > 0)
        prefix += ',';
    text.insert(1, prefix);
    text += ']';
    for (Indexed::Element& element : history.elements) {
        element.begin += prefix.size();
        elements.push_back(std::move(element));
    }
    history.elements = std::move(elements);
}

// Reads the history from its text, one element at a time. The text of a file this process wrote
// is compact already: it is kept as it is, with the place of each element in it; another text is
// written anew in the compact form.
std::optional<Indexed> indexed(std::string text, QString* error) {
    Indexed history;
    bool objects = true;
    bool compact = false;
    std::vector<Indexed::Element> places;
    const bool read = forEachJsonArrayElement(
        text,
        [&](Json&& element, size_t begin, size_t end) {
            if (!element.is_object()) {
                objects = false;
                return;
            }
            if (objects)
                places.push_back({begin, end - begin, idOf(element)});
        },
        error, &compact);
    if (!read)
        return std::nullopt;
    if (!objects) {
        *error = QStringLiteral("an element is not a JSON object");
        return std::nullopt;
    }
    if (compact) {
        history.text = std::move(text);
        history.elements = std::move(places);
        return history;
    }
    history.text = "[";
    for (const Indexed::Element& place : places) {
        QString unused;
        const std::optional<Json> element =
            parseJson(std::string_view(text).substr(place.begin, place.length), &unused);
        append(history, toCompactJson(*element), place.id);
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
    // Read straight into what is kept: a file of this process's is kept as it was read.
    // With room to spare, so that the next entries go in where the history is.
    const size_t size = size_t(std::max<qint64>(file.size(), 0));
    std::string bytes;
    bytes.reserve(size + size / 8 + 64 * 1024);
    bytes.resize(size);
    const qint64 got = file.read(bytes.data(), qint64(bytes.size()));
    if (got < 0 || file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    bytes.resize(size_t(got));
    std::optional<Indexed> history = indexed(std::move(bytes), error);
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
// `kept` is changed where it is and handed back: the history is never copied.
Written writeHistory(const QString& path, std::optional<Kept>& kept,
                     const std::vector<Added>& added) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!kept || kept->path != path || kept->stamp != stampOf(path)) {
            QString error;
            kept = readKept(path, &error);
            if (!kept)
                return {IoResult::failure(error), std::nullopt};
        }
        // Changed in place: a failure below drops what is kept, and the next write reads the
        // file again.
        merge(kept->history, added);
        Replaced replaced = replaceFileIfUnchanged(path, kept->history.text, kept->stamp);
        if (replaced.changedMeanwhile) {
            kept.reset();
            continue;
        }
        if (!replaced.result)
            return {std::move(replaced.result), std::nullopt};
        kept->stamp = replaced.stamp;
        return {{}, std::move(kept)};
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
    // Told once no write is under way or waiting (whenHistoryWritten).
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> whenIdle;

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
        // A lambda that owns what it is given: QtConcurrent::run would pass its own stored
        // arguments by copy, and a copy of the history costs what the history does.
        running = QtConcurrent::run([path = std::exchange(nextPath, {}),
                                     history = std::exchange(kept, {}),
                                     added = std::exchange(nextAdded, {})]() mutable {
            return writeHistory(path, history, added);
        });
        watcher->setFuture(running);
    }

    void landed() {
        if (!busy() || !running.isFinished())
            return;                             // handled already by finish()
        Written written = running.takeResult(); // moved out: the history is not copied
        running = {};
        kept = std::move(written.kept);
        for (const HistorySaved& call : std::exchange(runningCalls, {}))
            report(written.result, call);
        startNext();
        tellIfIdle();
    }

    void tellIfIdle() {
        if (busy() || queued())
            return;
        for (auto& [context, then] : std::exchange(whenIdle, {}))
            if (context)
                QTimer::singleShot(0, context, std::move(then));
    }

    void finish() {
        while (busy() || queued()) {
            if (!busy())
                startNext();
            running.waitForFinished();
            landed();
        }
        tellIfIdle();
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
    merge(history, added);
    list = *parseJson(history.text, &error);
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

void whenHistoryWritten(QObject* context, std::function<void()> then) {
    const std::shared_ptr<HistoryState>& state = Services::current().client.history;
    if (!state || (!state->busy() && !state->queued())) {
        QTimer::singleShot(0, context, std::move(then));
        return;
    }
    state->whenIdle.emplace_back(context, std::move(then));
}

void finishHistoryWrites() {
    if (Services* services = Services::installed(); services && services->client.history)
        services->client.history->finish();
}
