// The screens that bench/run measures, offscreen; timings on stderr.
//
//   bench_screens first-frame WORKDIR   ms from building the window to its first frame
//   bench_screens scroll WORKDIR        scroll the results top to bottom, a step a frame: the
//                                       GUI thread's work in each frame, the pictures shown
//   bench_screens startup WORKDIR       show the window, say "painted" at its first painted
//                                       frame, and quit
//   bench_screens text-window           a bare window that draws one line of text, likewise
//   bench_screens answer BASE WORKDIR   search the service at BASE from the main screen: the
//                                       GUI thread's longest stall until the answer's cards show
//   bench_screens home WORKDIR PRESSES  press Home PRESSES times over WORKDIR's results file:
//                                       resident memory after the first press and after all
//   bench_screens history WORKDIR       press History over WORKDIR's history file: the GUI
//                                       thread's longest event until its cards show, and the
//                                       longest of an idle second before it (the anchor)

#include "console.h"
#include "history_page.h"
#include "main_page.h"
#include "my_app.h"
#include "navigator.h"
#include "resident_memory.h"
#include "services.h"
#include "theme.h"
#include "thumbnail_cache.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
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
        // Taken before the event is delivered: the receiver may be gone after it.
        const int type = m_depth == 1 ? int(event->type()) : 0;
        const char* name = m_depth == 1 ? receiver->metaObject()->className() : nullptr;
        const bool handled = QApplication::notify(receiver, event);
        if (--m_depth == 0) {
            const double busy = double(m_clock.nsecsElapsed()) / 1e6;
            m_busy += busy;
            if (busy > m_longest) {
                m_longest = busy;
                m_longestWhat = std::string(name ? name : "?") + " " + std::to_string(type);
            }
        }
        return handled;
    }

    // The receiver's class and the event's type of that longest event.
    std::string longestWhat() const { return m_longestWhat; }

    // The busy time since the last call, in ms.
    double takeBusy() { return std::exchange(m_busy, 0.0); }
    // The longest single event since the last call, in ms: how long input had to wait.
    double takeLongest() { return std::exchange(m_longest, 0.0); }

private:
    QElapsedTimer m_clock;
    int m_depth = 0;
    double m_busy = 0;
    double m_longest = 0;
    std::string m_longestWhat;
};

// A search from the main screen, as the user starts it, against the service at BASE: the GUI
// thread's longest single event from the press until the answer's cards are shown.
int answer(int argc, char** argv) {
    if (argc < 4)
        return 2;
    TimedApplication app(argc, argv);
    QDir::setCurrent(QString::fromUtf8(argv[3]));
    Services services;
    Services::install(&services);
    services.settings = {QString::fromUtf8(argv[2]),
                         QStringLiteral("https://www.youtube.com/watch?v=")};
    MyApp window(services);
    window.resize(480, 900);
    window.show();
    MainPage* page = window.findChild<MainPage*>();
    VideoListModel* model = page->listView()->videoModel();
    QElapsedTimer clock;
    QTimer::singleShot(200, &app, [&] { // the window settled
        app.takeLongest();
        clock.start();
        page->search(QString());
    });
    QObject::connect(model, &QAbstractItemModel::modelReset, &app, [&] {
        if (model->rowCount() > 1)
            QTimer::singleShot(0, &app, [&] { app.quit(); }); // once the cards are painted
    });
    app.exec();
    const std::string what = app.longestWhat();
    std::fprintf(stderr,
                 "answer-longest-stall-ms %.3f\nanswer-longest-event %s\nanswer-ms %.3f\n"
                 "answer-rows %d\n",
                 app.takeLongest(), what.c_str(), double(clock.nsecsElapsed()) / 1e6,
                 model->rowCount());
    return 0;
}

// History pressed over a large history file: the GUI thread's longest single event from the
// press until its cards are shown, beside the longest of an idle second before the press.
int history(int argc, char** argv) {
    if (argc < 3)
        return 2;
    TimedApplication app(argc, argv);
    QDir::setCurrent(QString::fromUtf8(argv[2]));
    Services services;
    Services::install(&services);
    services.console = [](console::Stream, const QString&) {};
    MyApp window(services);
    window.resize(480, 900);
    window.show();
    double idle = 0;
    QElapsedTimer clock;
    QTimer::singleShot(200, &app, [&] { app.takeLongest(); }); // the window settled
    QTimer::singleShot(1200, &app, [&] {
        idle = app.takeLongest();
        clock.start();
        window.navigator()->openHistory();
        auto* page = qobject_cast<HistoryPage*>(window.navigator()->top());
        QObject::connect(page, &HistoryPage::loaded, &app, [&app] {
            QTimer::singleShot(0, &app, [&app] { app.quit(); }); // once the cards are painted
        });
    });
    app.exec();
    std::fprintf(stderr, "history-longest-stall-ms %.3f\nidle-longest-ms %.3f\nhistory-ms %.3f\n",
                 app.takeLongest(), idle, double(clock.nsecsElapsed()) / 1e6);
    return 0;
}

// Home pressed again and again over a large results file: every press a main screen.
int home(int argc, char** argv) {
    if (argc < 4)
        return 2;
    QApplication app(argc, argv);
    QDir::setCurrent(QString::fromUtf8(argv[2]));
    const int presses = std::atoi(argv[3]);
    Services services;
    Services::install(&services);
    services.console = [](console::Stream, const QString&) {};
    MyApp window(services);
    window.resize(480, 900);
    window.show();
    const auto pressAndSettle = [&] {
        window.navigator()->openMain();
        auto* page = qobject_cast<MainPage*>(window.navigator()->top());
        // Its whole list is there: the file's rest read in the pool, if it was read at all.
        QElapsedTimer waited;
        waited.start();
        const int rows = window.findChild<MainPage*>()->listView()->videoModel()->rowCount();
        while (page->listView()->videoModel()->rowCount() < rows && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
    };
    // The first screen's whole file first.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    pressAndSettle();
    const double afterOne = residentMiB();
    for (int i = 1; i < presses; ++i)
        pressAndSettle();
    std::fprintf(stderr, "rss-after-one-mib %.1f\nrss-after-all-mib %.1f\n", afterOne,
                 residentMiB());
    return 0;
}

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
    if (bare) {
        shown = std::make_unique<QLabel>(QStringLiteral("Введите запрос в поле «Поиск»"));
    } else {
        useApplicationFont(); // as main() starts the application
        shown = std::make_unique<MyApp>(services);
    }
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
    if (what == "answer")
        return answer(argc, argv);
    if (what == "home")
        return home(argc, argv);
    if (what == "history")
        return history(argc, argv);
    if (what == "startup" || what == "text-window")
        return startup(argc, argv, what == "text-window");
    return 2;
}
