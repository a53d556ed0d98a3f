#pragma once

#include "json_files.h"

#include <QString>

// The viewing history: assets/history.json, newest first, one entry per `id`.
QString historyFilePath();

// Puts each given entry at the front of the history, in the order given, after removing the
// elements with the same `id`; every other element is carried over as it was read. The file is
// replaced whole; on success the console says "Сохранено в истории", on failure one line says
// why the history could not be saved, and the file stays as it was. Each call runs to its end
// before the next starts, so overlapping calls never lose an update.
IoResult saveVideosToJson(const Json& entries);
