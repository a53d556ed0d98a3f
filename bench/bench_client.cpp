// The client operations that bench/run measures, with the core library only (no widgets).
//
//   bench_client download BASE DOWNLOADS ID [--slow]   download_video of ID into DOWNLOADS
//   bench_client idle                                  the same start-up, no download
//   bench_client search BASE WORKDIR                   searchVideoForList("") into WORKDIR/assets
//   bench_client history WORKDIR ENTRIES CALLS         saveVideosToJson, one at a time as a user
//                                                      saves: ms of the first call, and the median
//                                                      of the later calls on the GUI thread and
//                                                      until the file is on disk, on stderr

#include "get_data.h"
#include "history.h"
#include "media_download.h"
#include "resident_memory.h"
#include "services.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each command runs with a registry of its own, pointed at the service under measure.
void pointAt(const char* base) {
    static Services services;
    Services::install(&services);
    services.settings = {QString::fromUtf8(base),
                         QStringLiteral("https://www.youtube.com/watch?v=")};
}

int download(int argc, char** argv) {
    if (argc < 5)
        return 2;
    QCoreApplication app(argc, argv);
    pointAt(argv[2]);
    Services::current().downloads =
        std::make_unique<FixedDownloadsFolder>(QString::fromUtf8(argv[3]));
    QTimer slow; // a consumer that is busy three quarters of the time, as a slow disk would be
    if (argc > 5 && std::strcmp(argv[5], "--slow") == 0) {
        QObject::connect(&slow, &QTimer::timeout, &app, [] { QThread::usleep(3000); });
        slow.start(1);
    }
    int status = 1;
    const QString id = QString::fromUtf8(argv[4]);
    download_video(idToUrl(id), id, &app, [&](bool saved) {
        status = saved ? 0 : 1;
        app.quit();
    });
    app.exec();
    return status;
}

int idle(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    pointAt("http://127.0.0.1:9");
    QTimer::singleShot(200, &app, &QCoreApplication::quit);
    app.exec();
    return 0;
}

int search(int argc, char** argv) {
    if (argc < 4)
        return 2;
    QCoreApplication app(argc, argv);
    pointAt(argv[2]);
    QDir::setCurrent(QString::fromUtf8(argv[3]));
    int status = 1;
    searchVideoForList(
        QString(), &app,
        [&](const VideoList& list, bool) {
            status = list->empty() ? 1 : 0;
            app.quit();
        },
        [&](const ClientFailure&) { app.quit(); });
    app.exec();
    return status;
}

int history(int argc, char** argv) {
    if (argc < 5)
        return 2;
    QCoreApplication app(argc, argv);
    QDir::setCurrent(QString::fromUtf8(argv[2]));
    pointAt("http://127.0.0.1:9"); // no service: the registry keeps the history's state
    const int entries = std::atoi(argv[3]);
    const int calls = std::atoi(argv[4]);
    // The file is written as text: a decoded tree of it, freed, would stay in the process's
    // heap and hide what the history costs.
    std::string text = "[";
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        text.append(i ? "," : "").append(R"({"id":"id)").append(n);
        text.append(R"(","simple_data":"Описание видео номер )").append(n);
        text.append(R"(","thumb":"http://127.0.0.1:5001/thumbnails/id)").append(n);
        text.append(R"(.jpg","title":"Видео номер )").append(n).append(R"("})");
    }
    text += "]";
    QDir().mkpath(QStringLiteral("assets"));
    if (!writeTextFile(historyFilePath(), QByteArrayView(text.data(), qsizetype(text.size()))))
        return 1;
    const double fileMiB = double(text.size()) / (1024.0 * 1024.0);
    std::string().swap(text);
    const double before = residentMiB();
    // Each save waits for the one before to land, as a user's clicks do: the call's own time
    // is what the GUI thread pays; the write in the pool is the rest, until the file is on disk.
    // The first call of a session reads and decodes the file; the others find it kept.
    std::vector<double> callMs, landedMs;
    for (int i = 0; i < calls; ++i) {
        const std::string id = "id" + std::to_string((i * 7919) % std::max(entries, 1));
        bool saved = false;
        QEventLoop landed;
        QElapsedTimer clock;
        clock.start();
        saveVideosToJson(
            Json::array({{{"id", id}, {"simple_data", "s"}, {"thumb", "t"}, {"title", "x"}}}),
            [&](const IoResult& result) {
                saved = result.ok;
                landed.quit();
            });
        callMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!saved)
            landed.exec();
        landedMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!saved)
            return 1;
    }
    const auto medianOfLater = [](std::vector<double> values) {
        values.erase(values.begin());
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    std::fprintf(stderr,
                 "history-first-call-ms %.3f\nhistory-call-ms %.3f\nhistory-landed-ms %.3f\n"
                 "history-kept-mib %.1f\nhistory-file-mib %.1f\n",
                 callMs.front(), medianOfLater(callMs), medianOfLater(landedMs),
                 residentMiB() - before, fileMiB);
    return 0;
}

} // namespace

int main(int argc, char** argv) try {
    if (argc < 2)
        return 2;
    const std::string_view what = argv[1];
    if (what == "download")
        return download(argc, argv);
    if (what == "idle")
        return idle(argc, argv);
    if (what == "search")
        return search(argc, argv);
    if (what == "history")
        return history(argc, argv);
    return 2;
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
}
