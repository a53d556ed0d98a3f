#include "leftovers.h"

#include "get_data.h"
#include "history.h"
#include "services.h"
#include "whole_file.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <array>

QFuture<int> removeLeftoversOfEarlierRuns() {
    const Services& services = Services::current();
    const QString downloads = services.downloads ? services.downloads->path() : QString();
    const QString results = QFileInfo(searchResultsFilePath()).absoluteFilePath();
    const QString history = QFileInfo(historyFilePath()).absoluteFilePath();
    return QtConcurrent::run([downloads, results, history] {
        int removed = removeLeftoverParts(results) + removeLeftoverParts(history);
        if (!downloads.isEmpty()) {
            constexpr std::array<QStringView, 3> kDownloaded = {u".mp4", u".mp3", u".txt"};
            removed += removeLeftoverPartsIn(downloads, kDownloaded);
        }
        return removed;
    });
}
