// The screens that bench/run measures, offscreen; timings on stderr.
//
//   bench_screens first-frame WORKDIR   ms from building the window to its first frame
//   bench_screens scroll WORKDIR        scroll the results top to bottom, a step a frame: the
//                                       GUI thread's work in each frame, the pictures shown
//   bench_screens startup WORKDIR       show the window, say "painted" at its first painted
//                                       frame, and quit
//   bench_screens text-window           a bare window that draws one line of text, likewise

#include "main_page.h"
#include "my_app.h"
#include "navigator.h"
#include "services.h"
#include "thumbnail_cache.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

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

// An application that sums the time its GUI thread spends delivering events (network replies,
// decoding pictures, timers, layout, painting): all it does, but for waiting.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        // Qt calls notify() for the events of every thread (the network's own thread too): only
        // the GUI thread's are timed.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (m_depth++ == 0)
            m_clock.start();
        const bool handled = QApplication::notify(receiver, event);
        if (--m_depth == 0)
            m_busy += double(m_clock.nsecsElapsed()) / 1e6;
        return handled;
    }

    // The busy time since the last call, in ms.
    double takeBusy() { return std::exchange(m_busy, 0.0); }

private:
    QElapsedTimer m_clock;
    int m_depth = 0;
    double m_busy = 0;
};

int scroll(int argc, char** argv) {
    if (argc < 3)
        return 2;
    TimedApplication app(argc, argv);
    QDir::setCurrent(QString::fromUtf8(argv[2]));
    Services services;
    Services::install(&services);
    MyApp window(services);
    window.resize(480, 900);
    window.show();
    auto* list = window.findChild<MainPage*>()->listView();
    VideoListModel* model = list->videoModel();
    const ThumbnailCache* cache = window.navigator()->thumbnails();
    QScrollBar* bar = list->verticalScrollBar();
    const int step = list->viewport()->height() / 3;
    // The rows in view whose picture was there when a frame was painted: the pictures shown.
    QSet<int> shown;
    const auto countShown = [&] {
        const QRect view = list->viewport()->rect();
        for (QModelIndex index = list->indexAt(view.topLeft()); index.isValid();
             index = model->index(index.row() + 1)) {
            if (!list->visualRect(index).intersects(view))
                break;
            if (const auto card = model->cardAt(index.row()); card && cache->has(card->thumb))
                shown.insert(index.row());
        }
    };
    // One step a frame (60 a second), as a user dragging the scroll bar; the event loop runs as
    // it does for a user, and all the GUI thread did in each frame's 16 ms is timed.
    int frames = 0;
    double worst = 0, total = 0;
    QTimer frame;
    frame.setInterval(16);
    QObject::connect(&frame, &QTimer::timeout, &app, [&] {
        const double busy = app.takeBusy(); // the frame before this one, whole
        if (frames > 0) {
            worst = std::max(worst, busy);
            total += busy;
        }
        countShown();
        if (bar->value() >= bar->maximum()) {
            app.quit();
            return;
        }
        bar->setValue(bar->value() + step);
        ++frames;
    });
    frame.start();
    app.exec();
    std::fprintf(stderr,
                 "frames %d\nworst-frame-busy-ms %.3f\nmean-frame-busy-ms %.3f\n"
                 "pictures-shown %lld\nrows %d\npictures-loaded %d\n",
                 frames, worst, frames ? total / frames : 0.0, qlonglong(shown.size()),
                 model->rowCount(), cache->loadsStarted());
    return 0;
}

// Start-up to the first painted frame: of the application in WORKDIR (its assets/ as a user's),
// or of a bare window that draws one line of text (what any window that draws text pays:
// fontconfig, the font, the platform).
int startup(int argc, char** argv, bool bare) {
    QApplication app(argc, argv);
    if (argc > 2)
        QDir::setCurrent(QString::fromUtf8(argv[2]));
    Services services; // outlives the window
    Services::install(&services);
    std::unique_ptr<QWidget> shown;
    if (bare)
        shown = std::make_unique<QLabel>(QStringLiteral("Введите запрос в поле «Поиск»"));
    else
        shown = std::make_unique<MyApp>(services);
    shown->resize(480, 900);
    FirstPaint painted([&] {
        std::fputs("painted\n", stderr); // bench/run's clock stops here
        std::fflush(stderr);
        app.quit();
    });
    shown->installEventFilter(&painted);
    shown->show();
    app.exec();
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
    if (what == "startup" || what == "text-window")
        return startup(argc, argv, what == "text-window");
    return 2;
}
