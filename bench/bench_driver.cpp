// The programs that bench/run measures. Each subcommand does one thing the application does,
// with the application's own libraries, and exits; timings taken inside the process are printed
// as "name value" lines.
//
//   bench_driver download BASE DOWNLOADS ID [--slow]   download_video of ID into DOWNLOADS
//   bench_driver idle                                  the same start-up, no download
//   bench_driver search BASE WORKDIR                   searchVideoForList("") into WORKDIR/assets
//   bench_driver first-frame WORKDIR                   ms from building the window to its first
//   frame bench_driver scroll WORKDIR                        scroll the results top to bottom,
//   frame times bench_driver history WORKDIR ENTRIES CALLS         µs per saveVideosToJson on that
//   history bench_driver startup                               show the window, quit after its
//   first frame bench_driver minimal                               a bare Qt Widgets window,
//   likewise

#include "get_data.h"
#include "history.h"
#include "main_page.h"
#include "media_download.h"
#include "my_app.h"
#include "navigator.h"
#include "platform_services.h"
#include "settings.h"
#include "thumbnail_cache.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

class FolderAt final : public DownloadsFolder {
public:
    explicit FolderAt(QString path)
        : m_path(std::move(path)) {}
    QString path() const override { return m_path; }

private:
    QString m_path;
};

void pointAt(const char* base) {
    overrideServiceSettingsForTesting(
        {QString::fromUtf8(base), QStringLiteral("https://www.youtube.com/watch?v=")});
}

// Quits the application at the first paint of the watched widget.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<void()> then)
        : m_then(std::move(then)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, this, m_then);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_then;
    bool m_seen = false;
};

int download(int argc, char** argv) {
    if (argc < 5)
        return 2;
    QCoreApplication app(argc, argv);
    pointAt(argv[2]);
    platform::setDownloadsFolder(std::make_unique<FolderAt>(QString::fromUtf8(argv[3])));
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
        [&](VideoList list) {
            status = list->empty() ? 1 : 0;
            app.quit();
        },
        [&](const QString&) { app.quit(); });
    app.exec();
    return status;
}

int firstFrame(int argc, char** argv) {
    if (argc < 3)
        return 2;
    QApplication app(argc, argv);
    QDir::setCurrent(QString::fromUtf8(argv[2]));
    QElapsedTimer clock;
    clock.start();
    MyApp window;
    window.resize(480, 900);
    FirstPaint painted([&] {
        std::fprintf(stderr, "first-frame-ms %.3f\n", double(clock.nsecsElapsed()) / 1e6);
        app.quit();
    });
    window.installEventFilter(&painted);
    window.show();
    app.exec();
    return 0;
}

int scroll(int argc, char** argv) {
    if (argc < 3)
        return 2;
    QApplication app(argc, argv);
    QDir::setCurrent(QString::fromUtf8(argv[2]));
    MyApp window;
    window.resize(480, 900);
    window.show();
    auto* list = window.findChild<MainPage*>()->listView();
    QScrollBar* bar = list->verticalScrollBar();
    const int step = list->viewport()->height() / 3;
    double worst = 0, total = 0;
    int frames = 0;
    QElapsedTimer clock;
    // One step a frame, as a user dragging the scroll bar: the pictures of the rows passed by
    // are asked for, arrive meanwhile, and are painted when they are in view.
    for (int value = 0; value <= bar->maximum(); value += step) {
        bar->setValue(value);
        clock.start();
        list->viewport()->repaint();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        worst = std::max(worst, ms);
        total += ms;
        ++frames;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const ThumbnailCache* cache = window.navigator()->thumbnails();
    std::fprintf(stderr, "frames %d\nworst-frame-ms %.3f\nmean-frame-ms %.3f\npictures-loaded %d\n",
                 frames, worst, total / frames, cache->loadsStarted());
    return 0;
}

int history(int argc, char** argv) {
    if (argc < 5)
        return 2;
    QCoreApplication app(argc, argv);
    QDir::setCurrent(QString::fromUtf8(argv[2]));
    const int entries = std::atoi(argv[3]);
    const int calls = std::atoi(argv[4]);
    Json list = Json::array();
    for (int i = 0; i < entries; ++i)
        list.push_back(
            {{"id", "id" + std::to_string(i)},
             {"simple_data", "Описание видео номер " + std::to_string(i)},
             {"thumb", "http://127.0.0.1:5001/thumbnails/id" + std::to_string(i) + ".jpg"},
             {"title", "Видео номер " + std::to_string(i)}});
    QDir().mkpath(QStringLiteral("assets"));
    if (!writeJsonFile(historyFilePath(), list))
        return 1;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < calls; ++i) {
        const std::string id = "id" + std::to_string((i * 7919) % std::max(entries, 1));
        if (!saveVideosToJson(
                Json::array({{{"id", id}, {"simple_data", "s"}, {"thumb", "t"}, {"title", "x"}}})))
            return 1;
    }
    std::fprintf(stderr, "history-call-us %.1f\n", double(clock.nsecsElapsed()) / 1e3 / calls);
    return 0;
}

int startup(int argc, char** argv, bool minimal) {
    QApplication app(argc, argv);
    QWidget bare;
    MyApp* window = nullptr;
    if (!minimal)
        window = new MyApp;
    QWidget* shown = minimal ? &bare : window;
    shown->resize(480, 900);
    FirstPaint painted([&] { app.quit(); });
    shown->installEventFilter(&painted);
    shown->show();
    app.exec();
    delete window;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string what = argv[1];
    if (what == "download")
        return download(argc, argv);
    if (what == "idle")
        return idle(argc, argv);
    if (what == "search")
        return search(argc, argv);
    if (what == "first-frame")
        return firstFrame(argc, argv);
    if (what == "scroll")
        return scroll(argc, argv);
    if (what == "history")
        return history(argc, argv);
    if (what == "startup" || what == "minimal")
        return startup(argc, argv, what == "minimal");
    return 2;
}
