// The screens that bench/run measures, offscreen; timings on stderr.
//
//   bench_screens first-frame WORKDIR   ms from building the window to its first frame
//   bench_screens scroll WORKDIR        scroll the results top to bottom, frame times
//   bench_screens startup               show the window, quit after its first frame
//   bench_screens minimal               a bare Qt Widgets window, likewise

#include "main_page.h"
#include "my_app.h"
#include "navigator.h"
#include "services.h"
#include "thumbnail_cache.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace {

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

int firstFrame(int argc, char** argv) {
    if (argc < 3)
        return 2;
    QApplication app(argc, argv);
    QDir::setCurrent(QString::fromUtf8(argv[2]));
    QElapsedTimer clock;
    clock.start();
    Services services;
    Services::install(&services);
    MyApp window(services);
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
    Services services;
    Services::install(&services);
    MyApp window(services);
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

int startup(int argc, char** argv, bool minimal) {
    QApplication app(argc, argv);
    QWidget bare;
    MyApp* window = nullptr;
    Services services;
    Services::install(&services);
    if (!minimal)
        window = new MyApp(services);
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
    if (what == "first-frame")
        return firstFrame(argc, argv);
    if (what == "scroll")
        return scroll(argc, argv);
    if (what == "startup" || what == "minimal")
        return startup(argc, argv, what == "minimal");
    return 2;
}
