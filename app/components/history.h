#pragma once

#include "json_files.h"

#include <QString>

class QObject;

#include <functional>

// The viewing history: assets/history.json, newest first, one entry per `id`.
QString historyFilePath();

// The merge itself, on the history as decoded from its file (an empty array when there is none):
// fails when that is not an array of objects or the entries are not a list of objects.
IoResult mergeHistory(Json& list, const Json& entries);

// Puts each given entry at the front of the history, in the order given, after removing the
// elements with the same `id`; every other element is carried over as it was read. The write
// runs in Qt's thread pool, one at a time and in call order; calls that come while a write runs
// share the next one, so no call loses an update. A write starts from the history as this
// process last wrote it while the file is still that one (its stamp: size, times, identity),
// and reads the file again otherwise; a file changed by someone else during the write is read
// and merged again, never overwritten. When the file is on disk the console says "Сохранено в
// истории" and `done`, if given, gets the outcome on the GUI thread. On failure one line says
// why the history could not be saved, every call whose entries did not reach the file is told,
// and the file stays as it was; entries that are not objects are refused before the call
// returns.
using HistorySaved = std::function<void(const IoResult&)>;
void saveVideosToJson(const Json& entries, HistorySaved done = {});

// Waits until every history write asked for has ended, and reports each as saveVideosToJson
// says: at the application's exit, so that no entry is lost, and in tests.
void finishHistoryWrites();

// Calls `then` through the event loop once every history write asked for so far has ended
// (at once when none is under way), unless `context` is gone: a history screen reads the file
// then, without holding the window up.
void whenHistoryWritten(QObject* context, std::function<void()> then);
