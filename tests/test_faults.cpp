// Faults and bad input against real processes and folders: the service dying (crawling: see
// test_slow_service), folders that cannot be written, files holding every kind of wrong JSON, many
// downloads at once, a huge answer. Nothing may crash, hang or lose what was there before.

#include "get_data.h"
#include "history.h"
#include "history_page.h"
#include "in_pool.h"
#include "main_page.h"
#include "media_download.h"
#include "message_area.h"
#include "my_app.h"
#include "navigator.h"
#include "page_frame.h"
#include "player_page.h"
#include "settings.h"
#include "support/app_window.h"
#include "support/media_service_process.h"
#include "support/screens.h"
#include "support/scripted_server.h"
#include "support/test_services.h"
#include "support/workspace.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>

class FaultsTest : public ServicesTest {
    Q_OBJECT

private slots:
    // Work in the pool whose screen is gone before it ends (as at the exit): its result reaches
    // nobody, and nothing asserts (Qt 6.4's own continuation with a context did).
    void poolWorkOutlivesItsScreen() {
        auto* screen = new QObject;
        std::atomic<bool> release = false;
        bool called = false;
        inPool(
            screen,
            [&release] {
                while (!release)
                    QThread::msleep(1);
                return 7;
            },
            [&called](int) { called = true; });
        delete screen;
        release = true;
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QVERIFY(!called);

        // Kept, it gets the result.
        QObject kept;
        int got = 0;
        inPool(
            &kept, [] { return 7; }, [&got](int value) { got = value; });
        QTRY_COMPARE(got, 7);
    }

    // Jobs chained in the pool run in the order they were added, also those added while the one
    // before has not started yet (a continuation not started is no valid future: telling the
    // chain by that once let a download's commit run before its last write).
    void poolChainKeepsItsOrder() {
        PoolChain chain;
        std::mutex lock;
        std::vector<int> ran;
        chain.add([&] {
            QThread::msleep(50);
            const std::lock_guard<std::mutex> held(lock);
            ran.push_back(0);
        });
        for (int i = 1; i <= 20; ++i)
            chain.add([&, i] {
                const std::lock_guard<std::mutex> held(lock);
                ran.push_back(i);
            });
        chain.last().waitForFinished();
        std::vector<int> inOrder(21);
        std::iota(inOrder.begin(), inOrder.end(), 0);
        const std::lock_guard<std::mutex> held(lock);
        QCOMPARE(ran, inOrder);
    }

    void serviceKilledDuringADownloadOrTranscript();
    void serviceGoneDuringSearchesAndBack();
    void downloadsFolderThatCannotBeWritten_data();
    void downloadsFolderThatCannotBeWritten();
    void assetsHoldingFoldersInsteadOfFiles();
    void wrongJsonInTheFiles_data();
    void wrongJsonInTheFiles();
    void deeplyNestedSearchAnswer();
    void manyDownloadsAtOnce();
    void sameVideoThreeTimesAtOnce();
    void searchAnswerWithAHundredThousandEntries();
};

#ifndef Q_MOC_RUN

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// A library folder of our own: entries v0..v(n-1) whose media are `size` random bytes each.
struct Library {
    Library(int entries, qsizetype size) {
        QDir(dir.path()).mkpath(QStringLiteral("media"));
        QDir(dir.path()).mkpath(QStringLiteral("thumbnails"));
        QByteArray catalog = R"({"entries":[)";
        for (int i = 0; i < entries; ++i) {
            const QString id = QStringLiteral("v%1").arg(i);
            catalog += (i ? "," : "") +
                       QStringLiteral(R"({"id":"%1","title":"Видео %1","simple_data":"s"})")
                           .arg(id)
                           .toUtf8();
            bodies << randomBytes(size, quint32(i + 1));
            for (const char* ext : {".mp4", ".mp3"}) {
                QFile file(dir.filePath(QStringLiteral("media/") + id + QLatin1String(ext)));
                file.open(QIODevice::WriteOnly);
                file.write(bodies.last());
            }
            QFile text(dir.filePath(QStringLiteral("media/") + id + QStringLiteral(".txt")));
            text.open(QIODevice::WriteOnly);
            text.write("транскрипт");
        }
        QFile file(dir.filePath(QStringLiteral("catalog.json")));
        file.open(QIODevice::WriteOnly);
        file.write(catalog + "]}");
    }
    QString path() const { return dir.path(); }
    QTemporaryDir dir;
    QList<QByteArray> bodies;
};

struct Outcome {
    bool done = false;
    bool saved = false;
};

std::shared_ptr<Outcome> startVideo(const QString& id) {
    auto outcome = std::make_shared<Outcome>();
    download_video(idToUrl(id), id, nullptr, [outcome](bool saved) {
        outcome->saved = saved;
        outcome->done = true;
    });
    return outcome;
}

} // namespace

void FaultsTest::serviceKilledDuringADownloadOrTranscript() {
    Library library(1, 2 * 1024 * 1024);
    MediaServiceProcess service;
    QVERIFY(service.start({QStringLiteral("--library"), library.path(),
                           QStringLiteral("--chunk-delay-ms"), QStringLiteral("100"),
                           QStringLiteral("--transcribe-delay-ms"), QStringLiteral("5000")}));
    pointClientAt(service.baseAddress());
    TemporaryDownloads downloads;
    downloads.write(QStringLiteral("v0.mp4"), "the earlier, complete video");
    ConsoleCapture console;

    const auto video = startVideo(QStringLiteral("v0"));
    bool transcriptDone = false;
    download_text(idToUrl(QStringLiteral("v0")), QStringLiteral("v0"), nullptr,
                  [&](bool) { transcriptDone = true; });
    // The body takes 32 chunks 100 ms apart and the transcript 5 s: the kill comes once both
    // requests have been sent and the video's body is arriving.
    const QList<QNetworkReply*> replies =
        Services::current().network().findChildren<QNetworkReply*>();
    QCOMPARE(replies.size(), 2);
    QSet<QNetworkReply*> sent;
    qint64 received = 0;
    for (QNetworkReply* reply : replies) {
        connect(reply, &QNetworkReply::uploadProgress, this, [&, reply](qint64 done, qint64 total) {
            if (total > 0 && done == total)
                sent.insert(reply);
        });
        connect(reply, &QNetworkReply::downloadProgress, this,
                [&](qint64 done, qint64) { received = std::max(received, done); });
    }
    QTRY_VERIFY(sent.size() == 2 && received > 0);
    QVERIFY(!video->done && !transcriptDone);
    service.kill();

    QTRY_VERIFY_WITH_TIMEOUT(video->done && transcriptDone, 10000);
    QVERIFY(!video->saved);
    QCOMPARE(console.out.size(), 2);
    for (const QString& line : console.out)
        QVERIFY2(line.startsWith(QStringLiteral("не мяу: ")), qPrintable(line));
    QCOMPARE(downloads.files(), QStringList{QStringLiteral("v0.mp4")});
    QCOMPARE(downloads.read(QStringLiteral("v0.mp4")), QByteArray("the earlier, complete video"));
}

void FaultsTest::serviceGoneDuringSearchesAndBack() {
    MediaServiceProcess service;
    QVERIFY(service.start());
    pointClientAt(service.baseAddress());
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), "[]");
    ConsoleCapture console;
    AppWindow window;
    MyApp& app = window.app;
    auto* main = app.findChild<MainPage*>();
    QLineEdit* field = main->frame()->searchField();

    field->setText(QStringLiteral("Space"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(main->listView()->videoModel()->rowCount(), 2);
    const QByteArray stored = workspace.read(QStringLiteral("assets/test.json"));

    service.kill();
    field->setText(QStringLiteral("Music"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(console.err.size(), 1);
    QVERIFY(console.err[0].startsWith(QStringLiteral("Uncaught error in searchVideoForList: ")));
    QCOMPARE(main->listView()->videoModel()->rowCount(), 2);
    QCOMPARE(workspace.read(QStringLiteral("assets/test.json")), stored);

    // The window keeps working once a service is there again.
    MediaServiceProcess again;
    QVERIFY(again.start());
    pointClientAt(again.baseAddress());
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(main->listView()->videoModel()->cardAt(0)->title,
                 QStringLiteral("Как читать ноты за один вечер"));
}

void FaultsTest::downloadsFolderThatCannotBeWritten_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // the user's words for it
    QTest::newRow("missing") << QStringLiteral("missing")
                             << QStringLiteral("Не удалось скачать видео: папка не найдена");
    QTest::newRow("a file where the folder should be")
        << QStringLiteral("file") << QStringLiteral("Не удалось скачать видео: папка не найдена");
    QTest::newRow("read-only") << QStringLiteral("read-only")
                               << QStringLiteral(
                                      "Не удалось скачать видео: нет прав на запись в папку");
}

void FaultsTest::downloadsFolderThatCannotBeWritten() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    MediaServiceProcess service;
    QVERIFY(service.start());
    pointClientAt(service.baseAddress());
    Workspace workspace;
    TemporaryDownloads downloads;
    const QString folder = downloads.path();
    if (kind == QLatin1String("read-only")) {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile probe(folder + QStringLiteral("/probe"));
        if (probe.open(QIODevice::WriteOnly)) { // as root, permissions do not hold
            probe.remove();
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
            QSKIP("running with rights that ignore a read-only folder");
        }
    } else {
        QVERIFY(QDir(folder).removeRecursively());
        if (kind == QLatin1String("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    ConsoleCapture console;
    AppWindow window;
    MyApp& app = window.app;
    QSignalSpy messages(app.messages(), &MessageArea::posted);
    app.navigator()->openDetails(VideoCard{QStringLiteral("t"), QStringLiteral("x"),
                                           QStringLiteral("s"), QStringLiteral("sQ9xe1Mo3Em")});
    auto* player = qobject_cast<PlayerPage*>(app.navigator()->top());
    for (QPushButton* button : player->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Скачать видео"))
            QTest::mouseClick(button, Qt::LeftButton);

    QTRY_COMPARE(messages.size(), 2);
    QCOMPARE(messages.at(1).at(0).toString(), message);
    const QStringList failures = console.out.filter(QStringLiteral("не мяу: "));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures[0].contains(QStringLiteral("cannot write")), qPrintable(failures[0]));
    QVERIFY(QDir(QFileInfo(folder).path()).entryList({QStringLiteral("sQ9xe1Mo3Em*")}).isEmpty());
    if (kind == QLatin1String("read-only")) {
        QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    }
    if (kind == QLatin1String("file"))
        QFile::remove(folder);
}

void FaultsTest::assetsHoldingFoldersInsteadOfFiles() {
    MediaServiceProcess service;
    QVERIFY(service.start());
    pointClientAt(service.baseAddress());
    Workspace workspace;
    QVERIFY(
        QDir(workspace.path(QStringLiteral("assets"))).mkpath(QStringLiteral("test.json/kept")));
    QVERIFY(
        QDir(workspace.path(QStringLiteral("assets"))).mkpath(QStringLiteral("history.json/kept")));
    ConsoleCapture console;
    AppWindow window;
    MyApp& app = window.app;
    auto* main = app.findChild<MainPage*>();
    QCOMPARE(main->emptyText(),
             QStringLiteral("Введите запрос в поле «Поиск» или выберите «Теги»"));
    QCOMPARE(console.err.size(), 1); // the results file could not be read

    QTest::keyClick(main->frame()->searchField(), Qt::Key_Return);
    QTRY_COMPARE(console.err.size(), 2);
    QVERIFY(console.err[1].startsWith(
        QStringLiteral("Uncaught error in searchVideoForList: cannot write")));
    QCOMPARE(main->emptyText(), QStringLiteral("Не удалось выполнить поиск"));

    QVERIFY(!saveHistoryAndWait(Json::parse(R"([{"id":"a"}])")));
    QVERIFY(console.out.last().startsWith(QStringLiteral("Не удалось сохранить историю: ")));
    app.navigator()->openHistory();
    QVERIFY(historyShown(qobject_cast<HistoryPage*>(app.navigator()->top())));
    QCOMPARE(qobject_cast<HistoryPage*>(app.navigator()->top())->emptyText(),
             QStringLiteral("Не удалось прочитать историю"));

    QVERIFY(QFileInfo(workspace.path(QStringLiteral("assets/test.json/kept"))).isDir());
    QVERIFY(QFileInfo(workspace.path(QStringLiteral("assets/history.json/kept"))).isDir());
}

void FaultsTest::wrongJsonInTheFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("rows");       // what a screen over it shows; 0: the spinner
    QTest::addColumn<int>("shown");      // of which this many are proper cards
    QTest::addColumn<bool>("mergeable"); // whether the history can be written over it

    const QByteArray huge = "[{\"id\":\"h\",\"title\":\"" + QByteArray(100 * 1024 * 1024, 'x') +
                            "\",\"thumb\":\"x\",\"simple_data\":\"s\"}]";
    QTest::newRow("not JSON") << QByteArray("[{\"id\":") << 0 << 0 << false;
    QTest::newRow("empty") << QByteArray() << 0 << 0 << false;
    QTest::newRow("not UTF-8") << QByteArray("[\"\xff\xfe\"]") << 0 << 0 << false;
    QTest::newRow("an object") << QByteArray(R"({"id":"a","title":"t"})") << 0 << 0 << false;
    QTest::newRow("a number") << QByteArray("42") << 0 << 0 << false;
    QTest::newRow("a text") << QByteArray("\"[]\"") << 0 << 0 << false;
    QTest::newRow("elements of every kind")
        << QByteArray(R"([1,"x",null,true,[],{},{"id":1,"title":["t"],"thumb":{},"simple_data":2},)"
                      R"({"id":"ok","title":"t","thumb":"x","simple_data":"s"}])")
        << 8 << 1 << false;
    QTest::newRow("members of wrong kinds")
        << QByteArray(R"([{"id":null,"title":"t","thumb":[null],"simple_data":"s"},)"
                      R"({"id":"b","title":"t","thumb":"x","simple_data":"s","extra":[[[]]]}])")
        << 2 << 1 << true;
    QTest::newRow("deeply nested")
        << QByteArray(100000, '[') + QByteArray(100000, ']') << 0 << 0 << false;
    QTest::newRow("nested within an entry")
        << QByteArray(R"([{"id":"n","title":"t","thumb":"x","simple_data":"s","deep":)") +
               QByteArray(5000, '[') + QByteArray(5000, ']') + "}]"
        << 0 << 0 << false;
    QTest::newRow("100 MB") << huge << 1 << 1 << true;
}

void FaultsTest::wrongJsonInTheFiles() {
    QFETCH(QByteArray, content);
    QFETCH(int, rows);
    QFETCH(int, shown);
    QFETCH(bool, mergeable);
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), content);
    workspace.write(QStringLiteral("assets/history.json"), content);
    ConsoleCapture console;
    {
        AppWindow window({480, 900});
        MyApp& app = window.app;
        app.navigator()->openHistory();
        auto* history = qobject_cast<HistoryPage*>(app.navigator()->top());
        QVERIFY(historyShown(history));
        for (VideoListView* list : {app.findChild<MainPage*>()->listView(), history->listView()}) {
            const VideoListModel* model = list->videoModel();
            QTRY_COMPARE(model->rowCount(), rows); // a large file's cards may come later
            int cards = 0;
            for (int row = 0; row < model->rowCount(); ++row)
                cards += model->cardAt(row).has_value();
            QCOMPARE(cards, shown);
        }
        QVERIFY(!history->showsSpinner());
        QVERIFY(!app.grab().isNull()); // every card or placeholder painted
        // The screens only read: nothing was rewritten.
        QCOMPARE(workspace.read(QStringLiteral("assets/test.json")), content);
    }
    QCOMPARE(bool(saveHistoryAndWait(Json::parse(R"([{"id":"new"}])"))), mergeable);
    const QByteArray after = workspace.read(QStringLiteral("assets/history.json"));
    if (mergeable)
        QVERIFY(after.startsWith(R"([{"id":"new"},)"));
    else
        QCOMPARE(after, content);
}

void FaultsTest::deeplyNestedSearchAnswer() {
    const QByteArray nested = QByteArray(100000, '[') + QByteArray(100000, ']');
    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(nested.toStdString(), "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), "[]");
    ConsoleCapture console;

    searchVideo(QStringLiteral("x"));
    QTRY_COMPARE(console.err.size(), 1);
    QVERIFY(console.err[0].contains(QStringLiteral("nests deeper")));
    QVERIFY(console.out.isEmpty());
    QCOMPARE(workspace.read(QStringLiteral("assets/test.json")), QByteArray("[]"));
}

void FaultsTest::manyDownloadsAtOnce() {
    Library library(20, 512 * 1024);
    MediaServiceProcess service;
    QVERIFY(service.start({QStringLiteral("--library"), library.path()}));
    pointClientAt(service.baseAddress());
    TemporaryDownloads downloads;
    ConsoleCapture console;

    QList<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 20; ++i)
        outcomes << startVideo(QStringLiteral("v%1").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(outcomes.cbegin(), outcomes.cend(), [](const auto& o) { return o->done; }),
        60000);
    for (int i = 0; i < 20; ++i) {
        QVERIFY(outcomes[i]->saved);
        QVERIFY(downloads.read(QStringLiteral("v%1.mp4").arg(i)) == library.bodies[i]);
    }
    QCOMPARE(downloads.files().size(), 20);
    QCOMPARE(console.out.count(QStringLiteral("мяу downloaded_video.mp4")), 20);
}

void FaultsTest::sameVideoThreeTimesAtOnce() {
    // Each request of the same video gets a body of its own; the file must be one of them whole.
    std::atomic<int> served = 0;
    QList<QByteArray> bodies;
    for (quint32 i = 0; i < 3; ++i)
        bodies << randomBytes(3 * 1024 * 1024, 100 + i);
    ScriptedServer server;
    server.routes().Post("/download_video", [&](const httplib::Request&, httplib::Response& res) {
        const QByteArray& body = bodies[served++ % 3];
        res.set_content_provider(size_t(body.size()), "video/mp4",
                                 [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     return sink.write(body.constData() + offset,
                                                       std::min<size_t>(length, 32768));
                                 });
    });
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    ConsoleCapture console;

    QList<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 3; ++i)
        outcomes << startVideo(QStringLiteral("same"));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(outcomes.cbegin(), outcomes.cend(), [](const auto& o) { return o->done; }),
        60000);
    QCOMPARE(downloads.files(), QStringList{QStringLiteral("same.mp4")});
    QVERIFY(bodies.contains(downloads.read(QStringLiteral("same.mp4"))));
}

void FaultsTest::searchAnswerWithAHundredThousandEntries() {
    std::string answer = "[";
    for (int i = 0; i < 100000; ++i)
        answer +=
            (i ? "," : "") +
            QStringLiteral(
                R"({"id":"id%1","title":"Видео %1","thumb":["http://127.0.0.1:9/%1.jpg"],"simple_data":"Описание %1"})")
                .arg(i)
                .toStdString();
    answer += "]";
    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(answer, "application/json; charset=utf-8");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    ConsoleCapture console;
    AppWindow window({480, 900});
    MyApp& app = window.app;
    auto* main = app.findChild<MainPage*>();
    QTest::keyClick(main->frame()->searchField(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(main->listView()->videoModel()->rowCount(), 100000, 60000);

    QScrollBar* scroll = main->listView()->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    QVERIFY(!app.grab().isNull());
    const QModelIndex last =
        main->listView()->indexAt(main->listView()->viewport()->rect().center());
    QVERIFY(last.row() > 99990);
    QCOMPARE(main->listView()->videoModel()->cardAt(99999)->title, QStringLiteral("Видео 99999"));
}

#endif

QTEST_MAIN(FaultsTest)
#include "test_faults.moc"
