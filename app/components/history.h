#pragma once

#include "json_files.h"

#include <QString>

// The viewing history: assets/history.json, newest first, one entry per `id`.
QString historyFilePath();

// The merge itself, on the history as decoded from its file (an empty array when there is none):
// fails when that is not an array of objects or the entries are not a list of objects.
IoResult mergeHistory(Json& list, const Json& entries);

// Puts each given entry at the front of the history, in the order given, after removing the
// elements with the same `id`; every other element is carried over as it was read. The file is
// replaced whole; on success the console says "Сохранено в истории", on failure one line says
// why the history could not be saved, and the file stays as it was. Each call runs to its end
// before the next starts, so overlapping calls never lose an update.
IoResult saveVideosToJson(const Json& entries);
