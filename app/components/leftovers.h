#pragma once

#include <QFuture>

// Removes, in Qt's thread pool, what an earlier run that was killed left of the client's own
// writes: the part files beside the results and history files and beside the downloads (never
// one that a running copy of the application is still writing). At start-up; the future ends
// with how many were removed.
QFuture<int> removeLeftoversOfEarlierRuns();
