// The main screen and the page frame, offscreen: cards from the results file, the spinner,
// pictures and their failures, entries that cannot be shown, searches and stale answers, and
// the frame's buttons.

#include "bundled_service.h"
#include "main_page.h"
#include "message_area.h"
#include "my_app.h"
#include "navigator.h"
#include "page_frame.h"
#include "settings.h"
#include "support/app_window.h"
#include "support/media_files.h"
#include "support/pool_hold.h"
#include "support/scripted_server.h"
#include "support/test_services.h"
#include "support/workspace.h"
#include "theme.h"
#include "thumbnail_cache.h"
#include "video_card_delegate.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

#include <QPaintEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Whether the screen shows the line, not only says it.
bool showsLine(const QWidget& screen, const QString& line) {
    const QList<QLabel*> labels = screen.findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
        return label->isVisible() && label->text() == line;
    });
}

QByteArray entry(QAnyStringView id, QAnyStringView title, QAnyStringView thumb) {
    return QStringLiteral(R"({"id":"%1","title":"%2","thumb":["%3"],"simple_data":"Описание %2"})")
        .arg(id.toString(), title.toString(), thumb.toString())
        .toUtf8();
}

QByteArray array(const QList<QByteArray>& entries) {
    return '[' + entries.join(',') + ']';
}

QStringList titles(const MainPage& page) {
    QStringList out;
    const auto* model = page.listView()->videoModel();
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row).data(Qt::DisplayRole).toString();
    return out;
}

// The colour at a point of the card's picture area, as painted.
QColor pictureColour(MainPage& page, int row) {
    VideoListView* view = page.listView();
    const QRect card = view->visualRect(view->videoModel()->index(row));
    const QImage shot = view->viewport()->grab().toImage();
    return shot.pixelColor(card.left() + 20, card.top() + 30);
}

// A program on a port that is not the service: it greets each connection in a protocol of its
// own and closes it (`speaks`), or accepts and says nothing. On a thread of its own.
class ForeignProgram {
public:
    explicit ForeignProgram(bool speaks)
        : m_thread([this, speaks] { serve(speaks); }) {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_port != 0; });
    }
    ~ForeignProgram() {
        m_stop = true;
        m_thread.join();
    }
    quint16 port() const { return m_port; }

private:
    void serve(bool speaks) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        {
            std::lock_guard lock(m_mutex);
            m_port = server.serverPort();
        }
        m_ready.notify_all();
        std::vector<std::unique_ptr<QTcpSocket>> held;
        while (!m_stop) {
            if (!server.waitForNewConnection(20))
                continue;
            std::unique_ptr<QTcpSocket> connection(server.nextPendingConnection());
            if (speaks) {
                connection->write("SSH-2.0-OpenSSH_9.2p1\r\n");
                connection->waitForBytesWritten(1000);
                connection->disconnectFromHost();
            }
            held.push_back(std::move(connection));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    quint16 m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// A main screen inside a whole window, the way the application shows it.
using Window = AppWindow;

} // namespace

class MainPageTest : public ServicesTest {
    Q_OBJECT

private slots:
    void init() override {
        ServicesTest::init();
        QDir::setCurrent(QDir::tempPath());
    }

    void showsTheResultsFileAsCardsInOrder();
    void showsWhyThereAreNoCards_data();
    void showsWhyThereAreNoCards();
    void largeResultsFileShowsItsFirstCardsAtOnce();
    void brokenResultsFileIsOneRuleAtAnySize_data();
    void brokenResultsFileIsOneRuleAtAnySize();
    void picturesLoadOnceAndFailuresShowTheGreyPanel();
    void firstFramePaintsBeforeAnyPictureLoads();
    void picturesAreBoundedInSize_data();
    void picturesAreBoundedInSize();
    void pictureLoadsAreBoundedAndFollowTheView();
    void scrolledListLooksAsIfPaintedAnew();
    void longWordsBreakInsideTheCard();
    void mainScreensShareTheDecodedFile();
    void entryThatCannotBeShownGetsItsOwnPlaceholder();
    void searchReplacesTheList();
    void answerOfAnEarlierSearchIsIgnored_data();
    void answerOfAnEarlierSearchIsIgnored();
    void failedSearchSaysWhy_data();
    void failedSearchSaysWhy();
    void frameOfTheMainScreen();
    void frameOfOtherScreensNavigates();
    void messagesQueueInTheWindowsArea();
    void screenshot();
};

void MainPageTest::showsTheResultsFileAsCardsInOrder() {
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"),
                    array({entry("a", "Первое", "http://127.0.0.1:9/a"), entry("b", "Второе", "x"),
                           entry("c", "Третье", "x")}));
    ConsoleCapture console;
    Window window;

    QCOMPARE(titles(window.main()), (QStringList{QStringLiteral("Первое"), QStringLiteral("Второе"),
                                                 QStringLiteral("Третье")}));
    QVERIFY(!window.main().showsSpinner());
    const auto card = window.main().listView()->videoModel()->cardAt(1);
    QVERIFY(card);
    QCOMPARE(card->simpleData, QStringLiteral("Описание Второе"));
    QCOMPARE(card->id, QStringLiteral("b"));
    QVERIFY(console.err.isEmpty());
}

void MainPageTest::showsWhyThereAreNoCards_data() {
    QTest::addColumn<QByteArray>("file"); // empty: no file at all
    QTest::addColumn<bool>("reported");   // a line for the handler of uncaught errors
    QTest::addColumn<QString>("line");
    QTest::newRow("no file") << QByteArray() << true
                             << QStringLiteral("Введите запрос в поле «Поиск» или выберите «Теги»");
    QTest::newRow("empty array") << QByteArray("[]") << false
                                 << QStringLiteral("Ничего не найдено");
    QTest::newRow("not JSON") << QByteArray("[{") << true
                              << QStringLiteral(
                                     "Введите запрос в поле «Поиск» или выберите «Теги»");
    QTest::newRow("an object") << QByteArray(R"({"id":"a"})") << true
                               << QStringLiteral(
                                      "Введите запрос в поле «Поиск» или выберите «Теги»");
}

// Nothing is loading, so no spinner: one line says why there is nothing to show.
void MainPageTest::showsWhyThereAreNoCards() {
    QFETCH(QByteArray, file);
    QFETCH(bool, reported);
    QFETCH(QString, line);
    Workspace workspace;
    if (!file.isEmpty())
        workspace.write(QStringLiteral("assets/test.json"), file);
    ConsoleCapture console;
    Window window;

    QVERIFY(!window.main().showsSpinner());
    QCOMPARE(window.main().emptyText(), line);
    QVERIFY(showsLine(window.main(), line));
    QCOMPARE(console.err.size(), reported ? 1 : 0);
    if (reported)
        QVERIFY(console.err[0].startsWith(QStringLiteral("Uncaught error in loadAssets: ")));
}

// A results file larger than what is read for the first cards: those cards are there as soon
// as the screen is (the pool held, so that its read of the rest cannot land first), the others
// follow from the thread pool without moving the view.
void MainPageTest::largeResultsFileShowsItsFirstCardsAtOnce() {
    QList<QByteArray> entries;
    QByteArray file;
    for (int i = 0; file.size() <= MainPage::kHeadBytes * 2; ++i) {
        entries << entry(QStringLiteral("e%1").arg(i), QStringLiteral("Видео %1").arg(i),
                         QStringLiteral("http://127.0.0.1:9/%1.jpg").arg(i));
        file = array(entries);
    }
    const int all = int(entries.size());
    {
        Workspace workspace;
        workspace.write(QStringLiteral("assets/test.json"), file);
        ConsoleCapture console;
        PoolHold hold;
        Window window;
        VideoListView* view = window.main().listView();
        QCOMPARE(view->videoModel()->rowCount(), int(MainPage::kHeadEntries));
        QCOMPARE(titles(window.main()).first(), QStringLiteral("Видео 0"));
        view->verticalScrollBar()->setValue(500);
        view->setCurrentIndex(view->videoModel()->index(2));
        hold.release();
        QTRY_COMPARE(view->videoModel()->rowCount(), all);
        QCOMPARE(titles(window.main()).last(), QStringLiteral("Видео %1").arg(all - 1));
        QCOMPARE(view->verticalScrollBar()->value(), 500);
        QCOMPARE(view->currentIndex().row(), 2);
        QVERIFY(console.err.isEmpty());
    }
    // A search that fails before the rest of the file is read leaves the file's cards: all of
    // them come.
    {
        Workspace workspace;
        workspace.write(QStringLiteral("assets/test.json"), file);
        pointClientAt(unreachable());
        ConsoleCapture console;
        Window window;
        window.main().search(QStringLiteral("что-нибудь"));
        QTRY_COMPARE(window.main().listView()->videoModel()->rowCount(), all);
        QTRY_COMPARE(console.err.size(), 1); // the search's failure
    }
    // A search started before the rest of the file is read wins over it.
    {
        ScriptedServer server;
        server.routes().Post("/search_video", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"id":"s","title":"Найдено","thumb":["x"],"simple_data":"d"}])",
                            "application/json");
        });
        server.start();
        pointClientAt(server.baseAddress());
        Workspace workspace;
        workspace.write(QStringLiteral("assets/test.json"), file);
        ConsoleCapture console;
        Window window;
        window.main().search(QStringLiteral("что-нибудь"));
        QTRY_COMPARE(titles(window.main()), QStringList{QStringLiteral("Найдено")});
        // The file's rest read to its end and handed back, and not shown.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(titles(window.main()), QStringList{QStringLiteral("Найдено")});
    }
}

// A results file broken near its end, whatever its size: the line of a file that cannot be
// read once it has been read, and no card of it left to tap; nothing else is said on screen.
void MainPageTest::brokenResultsFileIsOneRuleAtAnySize_data() {
    QTest::addColumn<int>("entries");
    QTest::newRow("ten entries") << 10;
    QTest::newRow("160 KB, read at once") << 1500;
    QTest::newRow("330 KB, its first cards shown first") << 3100;
    QTest::newRow("1 MB") << 10000;
}

void MainPageTest::brokenResultsFileIsOneRuleAtAnySize() {
    QFETCH(int, entries);
    QList<QByteArray> list;
    for (int i = 0; i < entries; ++i)
        list << entry(QStringLiteral("e%1").arg(i), QStringLiteral("Видео %1").arg(i),
                      QStringLiteral("http://127.0.0.1:9/%1.jpg").arg(i));
    const QByteArray whole = array(list);
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), whole.chopped(20)); // its end cut off
    ConsoleCapture console;
    Window window;
    QSignalSpy messages(window.app.messages(), &MessageArea::posted);
    const QString hint = QStringLiteral("Введите запрос в поле «Поиск» или выберите «Теги»");
    QTRY_COMPARE(window.main().emptyText(), hint);
    QCOMPARE(window.main().listView()->videoModel()->rowCount(), 0);
    QVERIFY(!window.main().showsSpinner());
    QVERIFY(showsLine(window.main(), hint));
    QCOMPARE(console.err.size(), 1);
    QVERIFY(console.err[0].startsWith(QStringLiteral("Uncaught error in loadAssets: ")));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(messages.size(), 0);
    QCOMPARE(window.main().listView()->videoModel()->rowCount(), 0);
}

void MainPageTest::picturesLoadOnceAndFailuresShowTheGreyPanel() {
    std::atomic<int> okRequests = 0, allRequests = 0;
    ScriptedServer server;
    server.routes().Get("/ok.png", [&](const httplib::Request&, httplib::Response& res) {
        ++okRequests;
        ++allRequests;
        res.set_content(pngBytes(Qt::red).toStdString(), "image/png");
    });
    server.routes().Get("/missing.png", [&](const httplib::Request&, httplib::Response& res) {
        ++allRequests;
        res.status = 404;
    });
    server.routes().Get("/junk.png", [&](const httplib::Request&, httplib::Response& res) {
        ++allRequests;
        res.set_content("not a picture", "image/png");
    });
    server.start();
    const QString base = server.baseAddress();

    Workspace workspace;
    workspace.write(
        QStringLiteral("assets/test.json"),
        array({R"({"id":"a","title":"Две","thumb":[")" +
                   (base + QStringLiteral("/ok.png")).toUtf8() +
                   R"(","http://127.0.0.1:9/second"],"simple_data":"s"})",
               entry("b", "Нет", base + QStringLiteral("/missing.png")),
               entry("c", "Файл", QStringLiteral("file:///etc/hostname")),
               R"({"id":"d","title":"Текст","thumb":")" +
                   (base + QStringLiteral("/ok.png")).toUtf8() + R"(","simple_data":"s"})",
               entry("e", "Мусор", base + QStringLiteral("/junk.png"))}));
    Window window;
    ThumbnailCache* cache = window.navigator().thumbnails();
    window.app.resize(480, 2400); // all five cards in view

    QPixmap picture;
    QTRY_COMPARE(cache->request(base + QStringLiteral("/ok.png"), &picture),
                 ThumbnailCache::State::Ready);
    QTRY_COMPARE(cache->request(base + QStringLiteral("/missing.png"), &picture),
                 ThumbnailCache::State::Failed);
    QTRY_COMPARE(cache->request(base + QStringLiteral("/junk.png"), &picture),
                 ThumbnailCache::State::Failed);
    QCOMPARE(cache->request(QStringLiteral("file:///etc/hostname"), &picture),
             ThumbnailCache::State::Failed);

    MainPage& page = window.main();
    QTRY_COMPARE(pictureColour(page, 0), QColor(Qt::red));
    QCOMPARE(pictureColour(page, 1), theme::pictureFailed);
    QCOMPARE(pictureColour(page, 2), theme::pictureFailed);
    QCOMPARE(pictureColour(page, 3), QColor(Qt::red)); // a text thumb is the whole address
    QCOMPARE(pictureColour(page, 4), theme::pictureFailed);

    // Repaints and scrolling back ask the cache, not the network.
    page.listView()->viewport()->repaint();
    page.listView()->scrollToBottom();
    page.listView()->scrollToTop();
    page.listView()->viewport()->repaint();
    QCOMPARE(okRequests.load(), 1);
    QCOMPARE(allRequests.load(), 3);
    QCOMPARE(cache->loadsStarted(), 3);
}

// The first frame is painted without the network: the pictures its cards ask for start loading
// once the frame is done, and come.
void MainPageTest::firstFramePaintsBeforeAnyPictureLoads() {
    std::atomic<int> requests = 0;
    ScriptedServer server;
    server.routes().Get("/ok.png", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(pngBytes(Qt::red).toStdString(), "image/png");
    });
    server.start();
    const QString picture = server.baseAddress() + QStringLiteral("/ok.png");
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"),
                    array({entry("a", "Первое", picture), entry("b", "Второе", picture)}));
    useApplicationFont();
    MyApp app(Services::current());
    app.resize(480, 900);
    app.show();
    MainPage* page = app.findChild<MainPage*>();
    ThumbnailCache* cache = app.navigator()->thumbnails();
    // The first frame, painted here and now.
    QCOMPARE(pictureColour(*page, 0), theme::pictureLoading);
    QCOMPARE(cache->loadsStarted(), 0);
    QTRY_COMPARE(pictureColour(*page, 0), QColor(Qt::red));
    QCOMPARE(pictureColour(*page, 1), QColor(Qt::red));
    QCOMPARE(cache->loadsStarted(), 1);
    QCOMPARE(requests.load(), 1);
}

void MainPageTest::picturesAreBoundedInSize_data() {
    QTest::addColumn<qint64>("size"); // a real PNG, padded after its end to this many bytes
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("shown");
    const qint64 limit = ThumbnailCache::kMaxPictureBytes;
    QTest::newRow("at the limit") << limit << true << true;
    QTest::newRow("one byte over, length announced") << limit + 1 << true << false;
    QTest::newRow("one byte over, no length") << limit + 1 << false << false;
    QTest::newRow("50 MiB, no length") << qint64(50) * 1024 * 1024 << false << false;
}

void MainPageTest::picturesAreBoundedInSize() {
    QFETCH(qint64, size);
    QFETCH(bool, announced);
    QFETCH(bool, shown);
    QByteArray body = pngBytes(Qt::green);
    body.resize(size, '\0');
    ScriptedServer server;
    server.routes().Get("/big.png", [&](const httplib::Request&, httplib::Response& res) {
        if (announced) {
            res.set_content(body.toStdString(), "image/png");
            return;
        }
        res.set_chunked_content_provider("image/png", [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= size_t(body.size())) {
                sink.done();
                return true;
            }
            return sink.write(body.constData() + offset,
                              std::min<size_t>(64 * 1024, size_t(body.size()) - offset));
        });
    });
    server.start();
    ThumbnailCache cache;
    const QString address = server.baseAddress() + QStringLiteral("/big.png");
    QPixmap picture;
    QCOMPARE(cache.request(address, &picture), ThumbnailCache::State::Loading);
    QTRY_VERIFY_WITH_TIMEOUT(cache.request(address, &picture) != ThumbnailCache::State::Loading,
                             20000);
    QCOMPARE(cache.request(address, &picture) == ThumbnailCache::State::Ready, shown);
}

// Twenty-four cards of their own pictures: at most six loads at a time; scrolled far away, the
// loads of the rows left behind are dropped and those of the rows in view go first; an arriving
// picture repaints its own row (the other row in view waits for its picture).
void MainPageTest::pictureLoadsAreBoundedAndFollowTheView() {
    std::mutex lock;
    QStringList asked;
    std::atomic<int> running = 0, most = 0;
    std::atomic<bool> release = false, releaseLast = false;
    ScriptedServer server;
    server.routes().Get(
        R"(/p(\d+)\.png)", [&](const httplib::Request& req, httplib::Response& res) {
            const bool last = req.path == "/p22.png"; // comes after the others
            {
                std::lock_guard guard(lock);
                asked << QString::fromStdString(req.path);
            }
            const int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
                ;
            for (int i = 0; i < 2000 && !(last ? releaseLast : release); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --running;
            res.set_content(pngBytes(Qt::blue).toStdString(), "image/png");
        });
    server.start();
    const auto address = [&](int i) -> QString {
        return server.baseAddress() + QStringLiteral("/p%1.png").arg(i);
    };

    // Twenty pictures asked for at once: six loads run, the rest wait their turn.
    {
        ThumbnailCache alone;
        QPixmap picture;
        for (int i = 0; i < 20; ++i)
            alone.request(address(i), &picture);
        QTRY_COMPARE(running.load(), ThumbnailCache::kMaxLoads);
        QCOMPARE(alone.loadsStarted(), ThumbnailCache::kMaxLoads);
        release = true;
        for (int i = 0; i < 20; ++i)
            QTRY_COMPARE(alone.request(address(i), &picture), ThumbnailCache::State::Ready);
        QCOMPARE(most.load(), ThumbnailCache::kMaxLoads);
        QCOMPARE(alone.loadsStarted(), 20);
    }
    release = false;
    most = 0;
    asked.clear();

    QList<QByteArray> entries;
    for (int i = 0; i < 24; ++i)
        entries << entry(QString::number(i), QStringLiteral("Видео %1").arg(i), address(i));
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), array(entries));
    Window window;
    window.app.resize(480, 900); // about two cards in view
    VideoListView* list = window.main().listView();
    const auto askedFor = [&](int row) {
        std::lock_guard guard(lock);
        return asked.contains(QStringLiteral("/p%1.png").arg(row));
    };

    QTRY_VERIFY(askedFor(0));
    list->scrollToBottom();
    const int bottom = list->indexAt(QPoint(1, list->viewport()->height() - 1)).row();
    QCOMPARE(bottom, 23);
    // The rows at the top no longer hold the slots: the bottom rows are asked for while those
    // first answers are still held back.
    QTRY_VERIFY(askedFor(23));
    QVERIFY(most.load() <= ThumbnailCache::kMaxLoads);

    QList<QRect> painted;
    struct PaintSpy : QObject {
        QList<QRect>* rects;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                    *rects << rect;
            return false;
        }
    } spy;
    spy.rects = &painted;
    list->viewport()->installEventFilter(&spy);
    release = true;
    QPixmap picture;
    ThumbnailCache* cache = window.navigator().thumbnails();
    QTRY_COMPARE(cache->request(server.baseAddress() + QStringLiteral("/p23.png"), &picture),
                 ThumbnailCache::State::Ready);
    QTRY_VERIFY(!painted.isEmpty());
    const int rowHeight = list->visualRect(list->videoModel()->index(23)).height();
    for (const QRect& rect : std::as_const(painted))
        QVERIFY2(rect.height() <= rowHeight, qPrintable(QString::number(rect.height())));
    QVERIFY(most.load() <= ThumbnailCache::kMaxLoads);
    list->viewport()->removeEventFilter(&spy);
    releaseLast = true;
}

// The list is scrolled by moving what is already painted, and the cards keep their laid-out
// texts and prepared pictures: after every step, what the window shows must be what painting
// the list from nothing gives.
// Every Home press makes a main screen; while the results file is the same file they all show
// one decoded list, and a file replaced since is read anew.
void MainPageTest::mainScreensShareTheDecodedFile() {
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), array({entry("a", "Первое", "x")}));
    Window window;
    const auto listOfTop = [&window] {
        return qobject_cast<MainPage*>(window.navigator().top())->listView()->videoModel()->list();
    };
    const VideoList first = window.main().listView()->videoModel()->list();
    window.navigator().openMain();
    window.navigator().openMain();
    QCOMPARE(listOfTop().get(), first.get());
    workspace.write(QStringLiteral("assets/test.json"), array({entry("b", "Другое", "x")}));
    window.navigator().openMain();
    QVERIFY(listOfTop().get() != first.get());
    QCOMPARE(titles(*qobject_cast<MainPage*>(window.navigator().top())),
             QStringList{QStringLiteral("Другое")});
}

// A title of letters without a break is broken inside the card: nothing is painted in the margin
// beside it.
void MainPageTest::longWordsBreakInsideTheCard() {
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"),
                    array({entry("w", QString(60, QChar(0x0416)), "x")}));
    Window window;
    VideoListView* view = window.main().listView();
    QVERIFY(QTest::qWaitForWindowExposed(&window.app));
    const QImage shown = view->viewport()->grab().toImage();
    const QRect card = view->visualRect(view->videoModel()->index(0));
    // The card's own margin, on its right: the screen's colour only.
    for (int x = card.right() - VideoCardDelegate::kMargin + 1; x <= card.right(); ++x)
        for (int y = card.top(); y <= card.bottom(); ++y)
            QCOMPARE(shown.pixelColor(x, y), theme::screenShown);
}

void MainPageTest::scrolledListLooksAsIfPaintedAnew() {
    ScriptedServer server;
    server.routes().Get(
        R"(/c(\d+)\.png)", [&](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1].str());
            res.set_content(pngBytes(QColor::fromHsv(n * 37 % 360, 200, 200)).toStdString(),
                            "image/png");
        });
    server.start();
    QList<QByteArray> entries;
    for (int i = 0; i < 30; ++i)
        entries << entry(QStringLiteral("e%1").arg(i),
                         QStringLiteral("Карточка %1 %2").arg(i).arg(QString(i % 4 * 12, u'ж')),
                         server.baseAddress() + QStringLiteral("/c%1.png").arg(i));
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), array(entries));
    Window window;
    VideoListView* view = window.main().listView();
    QTRY_COMPARE(view->videoModel()->rowCount(), 30);
    QScrollBar* bar = view->verticalScrollBar();

    const auto shown = [&] {
        const QRect area(view->viewport()->mapTo(&window.app, QPoint(0, 0)),
                         view->viewport()->size());
        return window.app.screen()->grabWindow(window.app.winId()).copy(area).toImage();
    };
    const auto paintedAnew = [&] { return view->viewport()->grab().toImage(); };
    for (int step = 0; bar->value() < bar->maximum(); ++step) {
        bar->setValue(bar->value() + 97 + step % 3 * 61); // steps that cut cards anywhere
        // Whatever the step started (picture loads, their decoding) is awaited, then compared.
        QTRY_COMPARE_WITH_TIMEOUT(shown(), paintedAnew(), 5000);
    }

    // Wider: the pictures made for the old width are made again for the new one, edge to edge
    // (a picture of the old width would leave the screen's colour at the right).
    const QModelIndex last = view->videoModel()->index(29);
    const int before = view->visualRect(last).width();
    window.app.resize(640, 900);
    view->scrollTo(last);
    QTRY_VERIFY(view->visualRect(last).width() > before);
    const QRect card = view->visualRect(last).adjusted(8, 8, -8, -8);
    const QColor expected = QColor::fromHsv(29 * 37 % 360, 200, 200);
    const auto alike = [](QColor a, QColor b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) <
               12;
    };
    const auto colourAt = [&](int x) {
        return view->viewport()->grab().toImage().pixelColor(x, card.top() + 100);
    };
    QTRY_VERIFY(alike(colourAt(card.left() + 2), expected));
    QVERIFY(alike(colourAt(card.right() - 2), expected));
    QVERIFY(!alike(colourAt(card.right() + 4), expected));
}

void MainPageTest::entryThatCannotBeShownGetsItsOwnPlaceholder() {
    Workspace workspace;
    workspace.write(
        QStringLiteral("assets/test.json"),
        array({entry("a", "Хорошее", "x"),
               R"({"id":"b","title":7,"thumb":["x"],"simple_data":"s"})", R"("not an object")",
               R"({"id":"d","title":"t","thumb":[],"simple_data":"s"})",
               R"({"id":"e","title":"t","thumb":[1],"simple_data":"s"})",
               R"({"id":"f","title":"t","thumb":["x"]})",
               R"({"title":"Без id","thumb":["x"],"simple_data":"s"})"}));
    Window window;
    const auto* model = window.main().listView()->videoModel();
    QCOMPARE(model->rowCount(), 7);

    const QList<bool> shown{true, false, false, false, false, false, true};
    for (int row = 0; row < model->rowCount(); ++row)
        QCOMPARE(model->index(row).data(VideoListModel::CardRole).isValid(), shown[row]);
    QVERIFY(!model->cardAt(6)->id); // shown; only a tap would need the id

    window.app.resize(480, 3200);
    QTRY_COMPARE(pictureColour(window.main(), 1), theme::brokenEntry);
    QCOMPARE(pictureColour(window.main(), 2), theme::brokenEntry);
    QVERIFY(pictureColour(window.main(), 0) != theme::brokenEntry);
}

void MainPageTest::searchReplacesTheList() {
    ScriptedServer server;
    server.routes().Post("/search_video", [](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find("error") != std::string::npos) {
            res.status = 500;
            res.set_content("boom", "text/plain");
        } else if (req.body.find("nothing") != std::string::npos) {
            res.set_content("[]", "application/json");
        } else {
            res.set_content(array({entry("n", "Новое", "x")}).toStdString(), "application/json");
        }
    });
    server.start();
    pointClientAt(server.baseAddress());
    const QString nobody = unreachable();

    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), array({entry("a", "Старое", "x")}));
    ConsoleCapture console;
    Window window;
    MainPage& page = window.main();
    QLineEdit* field = page.frame()->searchField();
    const auto searchFor = [&](const QString& text) {
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    };

    searchFor(QStringLiteral("космос"));
    QTRY_COMPARE(titles(page), QStringList{QStringLiteral("Новое")});
    QCOMPARE(field->text(), QStringLiteral("космос")); // the field keeps its text

    // An unreachable service leaves the cards as they were.
    pointClientAt(nobody);
    searchFor(QStringLiteral("космос"));
    QTRY_COMPARE(console.err.size(), 1);
    QVERIFY(console.err[0].startsWith(QStringLiteral("Uncaught error in searchVideoForList")));
    QCOMPARE(titles(page), QStringList{QStringLiteral("Новое")});

    // Without cards, each outcome has its line: found nothing, refused, not reached.
    pointClientAt(server.baseAddress());
    searchFor(QStringLiteral("nothing"));
    QTRY_COMPARE(page.emptyText(), QStringLiteral("Ничего не найдено"));
    QVERIFY(showsLine(page, QStringLiteral("Ничего не найдено")));
    searchFor(QStringLiteral("error"));
    QTRY_COMPARE(page.emptyText(), QStringLiteral("Не удалось выполнить поиск"));
    searchFor(QStringLiteral("nothing"));
    QTRY_COMPARE(page.emptyText(), QStringLiteral("Ничего не найдено"));
    QVERIFY(showsLine(page, QStringLiteral("Ничего не найдено")));
    pointClientAt(nobody);
    searchFor(QStringLiteral("космос"));
    QTRY_COMPARE(page.emptyText(), QStringLiteral("Не удалось выполнить поиск"));
    QVERIFY(!page.showsSpinner());
}

void MainPageTest::answerOfAnEarlierSearchIsIgnored_data() {
    QTest::addColumn<QString>("later"); // what the later search's answer is
    QTest::newRow("answered") << QStringLiteral("fast");
    QTest::newRow("refused") << QStringLiteral("refused");
    QTest::newRow("cut off") << QStringLiteral("cut");
}

// Two searches whose answers come in the other order: the screen and the results file both
// end with the later search, and so does the next main screen. When the later one fails, the
// file keeps what it held: the earlier answer is not written all the same.
void MainPageTest::answerOfAnEarlierSearchIsIgnored() {
    QFETCH(QString, later);
    std::atomic<bool> releaseSlow = false;
    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request& req, httplib::Response& res) {
        const bool slow = req.body.find("slow") != std::string::npos;
        // The slow answer waits until the test has seen the fast one arrive.
        for (int i = 0; slow && !releaseSlow && i < 2000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (req.body.find("refused") != std::string::npos) {
            res.status = 404; // an answer, not a failure of the service
            return;
        }
        if (req.body.find("cut") != std::string::npos) {
            res.set_content_provider(100, "application/json",
                                     [](size_t, size_t, httplib::DataSink& sink) {
                                         sink.write("[{", 2);
                                         return false;
                                     });
            return;
        }
        res.set_content(array({entry("x", slow ? "Медленный" : "Быстрый", "x")}).toStdString(),
                        "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());

    Workspace workspace;
    const QByteArray before = array({entry("b", "Найденное раньше", "b")});
    workspace.write(QStringLiteral("assets/test.json"), before);
    ConsoleCapture console;
    Window window;
    MainPage& page = window.main();
    QLineEdit* field = page.frame()->searchField();

    field->setText(QStringLiteral("slow"));
    QTest::keyClick(field, Qt::Key_Return);
    field->setText(later);
    QTest::keyClick(field, Qt::Key_Return);
    const QStringList shown = later == QStringLiteral("fast")
                                  ? QStringList{QStringLiteral("Быстрый")}
                                  : QStringList{QStringLiteral("Найденное раньше")};
    if (later == QStringLiteral("fast"))
        QTRY_COMPARE(titles(page), shown);
    else
        QTRY_VERIFY(!console.err.isEmpty() || console.out.join(u'\n').contains(u"Error: 404"));
    releaseSlow = true;

    QTRY_VERIFY(console.out.contains(
        QStringLiteral("test.json keeps its answer: a later search was started")));
    QCOMPARE(console.out.count(QStringLiteral("Данные успешно сохранены в test.json")),
             later == QStringLiteral("fast") ? 1 : 0);
    QCOMPARE(console.out.count(QStringLiteral("Response data: [{id: x, title: Медленный, thumb: "
                                              "[x], simple_data: Описание Медленный}]")),
             1);
    // A refusal clears the cards (its line says so); a cut answer leaves them.
    QCOMPARE(titles(page), later == QStringLiteral("refused") ? QStringList() : shown);
    if (later == QStringLiteral("fast"))
        QVERIFY(workspace.read(QStringLiteral("assets/test.json")).contains("Быстрый"));
    else
        QCOMPARE(workspace.read(QStringLiteral("assets/test.json")), before);
    // The earlier answer, written beside the file while it was decoded, is gone with it.
    QCOMPARE(QDir(workspace.path(QStringLiteral("assets"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("test.json")});
    window.navigator().openMain();
    QTRY_COMPARE(titles(*qobject_cast<MainPage*>(window.navigator().top())), shown);
}

// A search that fails says so in the message area, in the user's words, whatever the screen
// shows: cards shown stay; with none, the line says the search failed.
void MainPageTest::failedSearchSaysWhy_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    const struct {
        const char* failure;
        const char* reason;
    } rows[] = {
        {"nothing listens", "служба не отвечает"},
        {"no service beside the application", "служба не найдена рядом с приложением"},
        {"another program on the port", "порт %1 занят другой программой"},
        {"accepts and never answers", "служба не отвечает"},
        {"5xx", "служба ответила ошибкой 503"},
        {"not JSON", "ответ службы не удалось прочитать"},
        {"an answer past 512 MiB", "ответ службы слишком велик"},
        {"results not saved", "не удалось сохранить результаты: папка не найдена"},
    };
    for (const auto& row : rows)
        for (const bool cards : {true, false})
            QTest::addRow("%s, %s", row.failure, cards ? "over cards" : "no cards")
                << QString::fromUtf8(row.failure) << QString::fromUtf8(row.reason);
}

void MainPageTest::failedSearchSaysWhy() {
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    const bool overCards = QString::fromLatin1(QTest::currentDataTag()).endsWith(u"over cards");
    if (failure == u"accepts and never answers")
        Services::current().durations.silenceMs = 300; // the others are told apart at once

    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request&, httplib::Response& res) {
        if (failure == u"5xx") {
            res.status = 503;
            res.set_content("later", "text/plain");
        } else if (failure == u"not JSON") {
            res.set_content("<html>", "application/json");
        } else if (failure == u"an answer past 512 MiB") {
            res.set_content_provider(
                size_t(1) << 30, "application/json",
                [](size_t, size_t, httplib::DataSink& sink) { return sink.write("[", 1); });
        } else {
            res.set_content(array({entry("n", "Новое", "n")}).toStdString(), "application/json");
        }
    });
    server.start();
    // Another program: it answers what no HTTP client can read, on a thread of its own so that
    // nothing on the test's thread holds it up. A hung one: it never answers.
    ForeignProgram other(failure == u"another program on the port");
    const QString otherAddress = QStringLiteral("http://127.0.0.1:%1").arg(other.port());
    reason = reason.arg(other.port());
    std::optional<BundledService> beside;
    if (failure == u"nothing listens") {
        pointClientAt(unreachable());
    } else if (failure == u"no service beside the application") {
        pointClientAt(unreachable());
        beside.emplace(QUrl(unreachable()), QStringLiteral("no-such-program"));
        Services::current().startService = [&beside](QObject* context, auto done) {
            beside->startAgain(context, std::move(done));
        };
    } else if (failure == u"another program on the port" ||
               failure == u"accepts and never answers") {
        pointClientAt(otherAddress);
    } else {
        pointClientAt(server.baseAddress());
    }

    Workspace workspace;
    const QByteArray before = array({entry("b", "Найденное раньше", "b")});
    if (overCards)
        workspace.write(QStringLiteral("assets/test.json"), before);
    ConsoleCapture console;
    Window window;
    QSignalSpy messages(window.app.messages(), &MessageArea::posted);
    if (failure == u"results not saved")
        QVERIFY(QDir(workspace.path(QStringLiteral("assets"))).removeRecursively());

    window.main().search(QStringLiteral("что-нибудь"));
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 10000);
    QCOMPARE(messages.at(0).at(0).toString(),
             QStringLiteral("Не удалось выполнить поиск: ") + reason);
    QVERIFY(!window.main().showsSpinner());
    if (overCards) {
        QCOMPARE(titles(window.main()), QStringList{QStringLiteral("Найденное раньше")});
    } else {
        QCOMPARE(titles(window.main()), QStringList());
        QCOMPARE(window.main().emptyText(), QStringLiteral("Не удалось выполнить поиск"));
    }
    // The console has the system's own words for it.
    QCOMPARE(console.err.filter(QStringLiteral("Uncaught error in searchVideoForList: ")).size(),
             1);
}

void MainPageTest::frameOfTheMainScreen() {
    Workspace workspace;
    Window window;
    PageFrame* frame = window.main().frame();

    QCOMPARE(frame->topButton()->text(), QStringLiteral("Теги"));
    QCOMPARE(frame->searchField()->placeholderText(), QStringLiteral("Поиск"));
    QCOMPARE(frame->searchField()->parentWidget()->width(), 250);
    QVERIFY(frame->homeButton()->property("highlighted").toBool());
    QVERIFY(!frame->historyButton()->property("highlighted").toBool());

    QSignalSpy home(frame, &PageFrame::homePressed);
    QTest::mouseClick(frame->homeButton(), Qt::LeftButton);
    QCOMPARE(home.count(), 0);
    QCOMPARE(window.navigator().depth(), 1);

    const QImage homeIcon = frame->homeButton()->grab().toImage();
    const QImage historyIcon = frame->historyButton()->grab().toImage();
    const auto hasColour = [](const QImage& image, const QColor& colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    QVERIFY(hasColour(homeIcon, theme::accent));
    QVERIFY(!hasColour(historyIcon, theme::accent));
    QVERIFY(hasColour(historyIcon, theme::inactiveIcon));
}

void MainPageTest::frameOfOtherScreensNavigates() {
    ScriptedServer server;
    std::atomic<int> searches = 0;
    server.routes().Post("/search_video", [&](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++searches;
        res.set_content(array({entry("s", "Найдено", "x")}).toStdString(), "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    ConsoleCapture console;
    Window window;
    Navigator& navigator = window.navigator();

    // A screen other than the main one, framed with "Назад" and no current-screen marker.
    auto* body = new QWidget;
    auto* other = new PageFrame(PageFrame::TopButton::Back, PageFrame::Current::None, body);
    navigator.attach(other, /*ownSearch=*/false);
    navigator.push(other);
    QCOMPARE(other->topButton()->text(), QStringLiteral("Назад"));
    QVERIFY(!other->homeButton()->property("highlighted").toBool());
    QVERIFY(!other->historyButton()->property("highlighted").toBool());

    // Enter opens a new main screen at once, before the service has answered.
    other->searchField()->setText(QStringLiteral("космос"));
    QTest::keyClick(other->searchField(), Qt::Key_Return);
    QCOMPARE(navigator.depth(), 3);
    QCOMPARE(searches.load(), 0);
    auto* opened = qobject_cast<MainPage*>(navigator.top());
    QVERIFY(opened);
    QVERIFY(opened->showsSpinner()); // no file when it was set up; its search is under way
    QCOMPARE(opened->frame()->searchField()->text(), QStringLiteral("космос")); // what is searched
    // Then it shows the answer of the search that opened it.
    QTRY_COMPARE(titles(*opened), QStringList{QStringLiteral("Найдено")});
    QVERIFY(workspace.read(QStringLiteral("assets/test.json")).contains("Найдено"));

    navigator.back();
    QCOMPARE(navigator.depth(), 2);
    QSignalSpy home(other, &PageFrame::homePressed);
    QTest::mouseClick(other->homeButton(), Qt::LeftButton);
    QCOMPARE(home.count(), 1);
    QCOMPARE(navigator.depth(), 3);
    QCOMPARE(titles(*qobject_cast<MainPage*>(navigator.top())),
             QStringList{QStringLiteral("Найдено")});

    navigator.back();
    QTest::mouseClick(other->topButton(), Qt::LeftButton);
    QCOMPARE(navigator.depth(), 1);
    navigator.back(); // the first screen is never popped
    QCOMPARE(navigator.depth(), 1);
}

void MainPageTest::messagesQueueInTheWindowsArea() {
    Workspace workspace;
    Window window;
    MessageArea* area = window.app.messages();
    QVERIFY(area->current().isEmpty());

    // A screen on top asks for two messages, then goes away: the window keeps showing them.
    auto* other = new PageFrame(PageFrame::TopButton::Back, PageFrame::Current::None, new QWidget);
    window.navigator().push(other);
    showSnackBar(other, QStringLiteral("Первое"));
    showSnackBar(other, QStringLiteral("Второе"));
    window.navigator().back();
    QCOMPARE(area->current(), QStringLiteral("Первое"));
    // Over the bottom of the window, just above the bar with Home and History.
    QVERIFY(area->geometry().bottom() < window.app.height() - PageFrame::kBottomBarHeight);
    QVERIFY(area->geometry().bottom() > window.app.height() - PageFrame::kBottomBarHeight - 20);

    QElapsedTimer shown;
    shown.start();
    QTRY_COMPARE_WITH_TIMEOUT(area->current(), QStringLiteral("Второе"), 4000);
    QVERIFY(shown.elapsed() >= Services::current().durations.messageMs - 100);
    QTRY_VERIFY_WITH_TIMEOUT(area->current().isEmpty(), 4000);
}

void MainPageTest::screenshot() {
    ScriptedServer server;
    server.routes().Get(R"(/(\d+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        res.set_content(pngBytes(QColor::fromHsv((n * 70) % 360, 160, 200)).toStdString(),
                        "image/png");
    });
    server.start();
    Workspace workspace;
    QList<QByteArray> entries;
    for (int n = 0; n < 4; ++n)
        entries << entry(QString::number(n),
                         QStringLiteral("Видео номер %1 с довольно длинным названием").arg(n),
                         server.baseAddress() + QStringLiteral("/%1.png").arg(n));
    workspace.write(QStringLiteral("assets/test.json"), array(entries));
    Window window;
    QPixmap picture;
    ThumbnailCache* cache = window.navigator().thumbnails();
    QTRY_COMPARE(cache->request(server.baseAddress() + QStringLiteral("/1.png"), &picture),
                 ThumbnailCache::State::Ready);

    QDir().mkpath(QStringLiteral(SCREENSHOT_FOLDER));
    QVERIFY(window.app.grab().save(QStringLiteral(SCREENSHOT_FOLDER "/main_page.png")));
}

QTEST_MAIN(MainPageTest)
#include "test_main_page.moc"
