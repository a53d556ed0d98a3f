// The details, reader, tags and history screens inside the whole window, offscreen, against
// scripted servers on 127.0.0.1 and temporary working and Downloads folders.

#include "history.h"
#include "history_page.h"
#include "icons.h"
#include "main_page.h"
#include "message_area.h"
#include "my_app.h"
#include "navigator.h"
#include "page_frame.h"
#include "picture_view.h"
#include "player_page.h"
#include "reader_page.h"
#include "reasons.h"
#include "settings.h"
#include "support/app_window.h"
#include "support/media_files.h"
#include "support/recording_launcher.h"
#include "support/screens.h"
#include "support/scripted_server.h"
#include "support/test_services.h"
#include "support/workspace.h"
#include "system_services.h"
#include "tags_page.h"
#include "theme.h"
#include "thumbnail_cache.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

// moc reads no further than the class: it cannot lex the raw-string fixtures below.
#ifndef Q_MOC_RUN
namespace {

const QByteArray kEntries =
    R"([{"id":"v1","title":"Первое видео","thumb":["http://127.0.0.1:9/1.jpg"],"simple_data":"Описание 1","extra":1},)"
    R"({"id":"v2","title":"Второе видео","thumb":["http://127.0.0.1:9/2.jpg","x"],"simple_data":"Описание 2"}])";

void press(QWidget* screen, const QString& label) {
    QPushButton* button = buttonLabelled(screen, label);
    QVERIFY2(button, qPrintable(label));
    QTest::mouseClick(button, Qt::LeftButton);
}

void tapCard(VideoListView* list, int row) {
    const QRect card = list->visualRect(list->videoModel()->index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, card.center());
}

// The whole window over a temporary working folder, Downloads folder and launcher.
struct Fixture {
    explicit Fixture(const QByteArray& results = kEntries)
        : resultsWritten((workspace.write(QStringLiteral("assets/test.json"), results), true)) {}
    Navigator& navigator() { return *app.navigator(); }
    template <typename Screen> Screen* top() { return qobject_cast<Screen*>(navigator().top()); }
    MainPage* firstMain() { return app.findChild<MainPage*>(); }

    Workspace workspace;
    bool resultsWritten; // before the window: its first main screen reads the file
    TemporaryDownloads downloads;
    RecordingLauncher::Record& launcher = RecordingLauncher::install();
    ConsoleCapture console;
    AppWindow window{QSize(480, 860)};
    MyApp& app = window.app;
    QSignalSpy messages{app.messages(), &MessageArea::posted};
};

QStringList postedMessages(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& call : spy)
        out << call.at(0).toString();
    return out;
}

void serveMedia(ScriptedServer& server, std::atomic<int>* transcriptions = nullptr) {
    server.routes().Post(
        R"(/download_(video|audio))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.path == "/download_video" ? "VIDEO BYTES" : "AUDIO BYTES",
                            "application/octet-stream");
        });
    server.routes().Post(
        "/transcribe_audio", [transcriptions](const httplib::Request&, httplib::Response& res) {
            if (transcriptions)
                ++*transcriptions;
            res.set_content("Расшифровка видео.\nВторая строка.", "text/plain; charset=utf-8");
        });
}

PlayerPage* openPlayer(Fixture& f, const QString& id = QStringLiteral("v1")) {
    f.navigator().openDetails(VideoCard{QStringLiteral("Видео"),
                                        QStringLiteral("http://127.0.0.1:9/t.jpg"),
                                        QStringLiteral("Описание"), id});
    return f.top<PlayerPage>();
}

} // namespace

#endif

class ScreensTest : public ServicesTest {
    Q_OBJECT

private slots:
    void cardTapOpensTheDetailsOfThatEntry();
    void iconsAreThePicturesDrawn();
    void stackOfScreens();
    void downloadsReportTheirRealOutcome_data();
    void downloadsReportTheirRealOutcome();
    void outcomeIsShownAfterTheDetailsAreClosed();
    void playButtons();
    void momentRow_data();
    void momentRow();
    void watchFromTheMomentThroughTheDesktopOpener();
    void emptyIdentifierStartsNothing();
    void readerFlow();
    void readerReports_data();
    void readerReports();
    void readerSaveErrorStaysAndLeavesTheFile();
    void messagesNeverCoverAControl();
    void readerOpensOnlyOverItsDetails();
    void readerLearnsTheOutcome_data();
    void readerLearnsTheOutcome();
    void readerWritesTheFileBackAsItWas_data();
    void readerWritesTheFileBackAsItWas();
    void closedScreensAreNotTouchedByWhatIsPending();
    void tagsSelectionAndConfirm();
    void tagsGridFitsANarrowWindow();
    void detailsPictureOutlivesTheListThatLetItGo();
    void longWordsStayInsideTheWindow();
    void aSecondEnterDoesNotSearchAgain_data();
    void aSecondEnterDoesNotSearchAgain();
    void historyListsNewestFirstAndOpensDetails();
    void historyKeepsOneEntryPerVideo_data();
    void historyKeepsOneEntryPerVideo();
#ifndef Q_OS_WIN
    void replacedFilesKeepTheirMode_data();
    void replacedFilesKeepTheirMode();
#endif
    void keyboardAndAccessibleNames();
    void screenshots();
    void theApplicationsWaits();
};

#ifndef Q_MOC_RUN
void ScreensTest::cardTapOpensTheDetailsOfThatEntry() {
    Fixture f;
    const QByteArray historyBefore = f.workspace.readHistory();
    tapCard(f.firstMain()->listView(), 1);
    auto* player = f.top<PlayerPage>();
    QVERIFY(player);
    QCOMPARE(
        QByteArray::fromStdString(player->historyVideos().dump()),
        QByteArray(
            R"([{"id":"v2","simple_data":"Описание 2","thumb":"http://127.0.0.1:9/2.jpg","title":"Второе видео"}])"));
    QVERIFY(player->findChildren<QLabel*>().size() >= 2);
    QCOMPARE(player->frame()->topButton()->text(), QStringLiteral("Назад"));
    QVERIFY(!player->frame()->homeButton()->property("highlighted").toBool());
    QCOMPARE(f.workspace.readHistory(), historyBefore);
    QTRY_VERIFY(player->picture()->failed()); // an unreachable picture gives the grey box

    // An entry without an identifier opens a screen that says it cannot be shown.
    f.navigator().back();
    f.firstMain()->listView()->videoModel()->setList(std::make_shared<const CardList>(
        cardsOf(Json::parse(R"([{"title":"t","thumb":"x","simple_data":"s"}])"))));
    tapCard(f.firstMain()->listView(), 0);
    QCOMPARE(f.navigator().depth(), 2);
    QVERIFY(!f.top<PlayerPage>());

    // A placeholder, standing in for an entry that cannot be shown as a card, does nothing:
    // tapped or chosen with Enter.
    f.navigator().back();
    f.firstMain()->listView()->videoModel()->setList(std::make_shared<const CardList>(
        cardsOf(Json::parse(R"([{"title":"no picture or text"}])"))));
    tapCard(f.firstMain()->listView(), 0);
    f.firstMain()->listView()->setCurrentIndex(f.firstMain()->listView()->videoModel()->index(0));
    QTest::keyClick(f.firstMain()->listView(), Qt::Key_Return);
    QCOMPARE(f.navigator().depth(), 1);
}

void ScreensTest::stackOfScreens() {
    Fixture f;
    MainPage* first = f.firstMain();
    QTest::mouseClick(first->frame()->homeButton(), Qt::LeftButton);
    QCOMPARE(f.navigator().depth(), 1);

    tapCard(first->listView(), 0);
    QTest::mouseClick(f.top<PlayerPage>()->frame()->homeButton(), Qt::LeftButton);
    tapCard(f.top<MainPage>()->listView(), 1);
    QTest::mouseClick(f.top<PlayerPage>()->frame()->homeButton(), Qt::LeftButton);
    QCOMPARE(f.navigator().depth(), 5);
    QVERIFY(f.top<MainPage>());

    tapCard(f.top<MainPage>()->listView(), 0);
    QTest::mouseClick(f.top<PlayerPage>()->frame()->topButton(), Qt::LeftButton); // "Назад"
    QCOMPARE(f.navigator().depth(), 5);
    QVERIFY(f.top<MainPage>());

    QTest::mouseClick(f.top<MainPage>()->frame()->historyButton(), Qt::LeftButton);
    auto* history = f.top<HistoryPage>();
    QVERIFY(history);
    QTest::mouseClick(history->frame()->historyButton(), Qt::LeftButton);
    QCOMPARE(f.navigator().depth(), 6);
    QTest::mouseClick(history->frame()->topButton(), Qt::LeftButton); // "Теги"
    QVERIFY(f.top<TagsPage>());
    QTest::mouseClick(f.top<TagsPage>()->frame()->topButton(), Qt::LeftButton);
    QCOMPARE(f.top<HistoryPage>(), history);
}

void ScreensTest::downloadsReportTheirRealOutcome_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("video") << true << QStringLiteral("Скачать видео") << QStringLiteral("v1.mp4")
                           << QStringLiteral("Видео успешно установлено");
    QTest::newRow("audio") << true << QStringLiteral("Скачать аудио") << QStringLiteral("v1.mp3")
                           << QStringLiteral("Аудио успешно установлено");
    QTest::newRow("video, service unreachable")
        << false << QStringLiteral("Скачать видео") << QString()
        << QStringLiteral("Не удалось скачать видео: служба не отвечает");
    QTest::newRow("audio, service unreachable")
        << false << QStringLiteral("Скачать аудио") << QString()
        << QStringLiteral("Не удалось скачать аудио: служба не отвечает");
}

void ScreensTest::downloadsReportTheirRealOutcome() {
    QFETCH(bool, reachable);
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QString, outcome);
    ScriptedServer server;
    serveMedia(server);
    server.start();
    pointClientAt(reachable ? server.baseAddress() : unreachable());
    Fixture f;
    f.workspace.write(QStringLiteral("assets/history.json"),
                      R"([{"id":"old"},{"id":"v1","title":"было"}])");
    PlayerPage* player = openPlayer(f);

    press(player, button);
    QCOMPARE(postedMessages(f.messages),
             QStringList{QStringLiteral("Это может занять некоторое время")});
    QCOMPARE(
        f.workspace.readHistory(),
        QByteArray(
            R"([{"id":"v1","simple_data":"Описание","thumb":"http://127.0.0.1:9/t.jpg","title":"Видео"},{"id":"old"}])"));
    QTRY_COMPARE(postedMessages(f.messages),
                 (QStringList{QStringLiteral("Это может занять некоторое время"), outcome}));
    QCOMPARE(f.downloads.files(), file.isEmpty() ? QStringList() : QStringList{file});
}

void ScreensTest::outcomeIsShownAfterTheDetailsAreClosed() {
    ScriptedServer server;
    server.routes().Post("/download_video", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        res.set_content("late", "video/mp4");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;
    PlayerPage* player = openPlayer(f);
    press(player, QStringLiteral("Скачать видео"));
    QTest::mouseClick(player->frame()->topButton(), Qt::LeftButton);
    QCOMPARE(f.navigator().depth(), 1);
    QTRY_COMPARE(postedMessages(f.messages).size(), 2);
    QCOMPARE(postedMessages(f.messages).last(), QStringLiteral("Видео успешно установлено"));
    QCOMPARE(f.downloads.read(QStringLiteral("v1.mp4")), QByteArray("late"));
}

void ScreensTest::playButtons() {
    Fixture f;
    PlayerPage* player = openPlayer(f);

    press(player, QStringLiteral("Воспроизвести видео"));
    QCOMPARE(postedMessages(f.messages), QStringList{QStringLiteral("Файл не найден")});
    QVERIFY(f.launcher.opened.isEmpty());

    f.downloads.write(QStringLiteral("v1.mp4"), "video");
    press(player, QStringLiteral("Воспроизвести видео"));
    QCOMPARE(f.launcher.opened,
             QList<QUrl>{QUrl::fromLocalFile(f.downloads.path(QStringLiteral("v1.mp4")))});
    QVERIFY(f.launcher.opened[0].toString().startsWith(QStringLiteral("file:///")));
    press(player, QStringLiteral("Воспроизвести аудио")); // only the video is here
    QCOMPARE(postedMessages(f.messages).last(), QStringLiteral("Файл не найден"));

    f.launcher.canOpen = false;
    press(player, QStringLiteral("Воспроизвести видео"));
    QCOMPARE(postedMessages(f.messages).last(),
             QStringLiteral("Не удалось запустить приложение для открытия файла"));
    f.launcher.canOpen = true;
    f.launcher.opens = false; // the platform reports, later, that the launch failed
    const qsizetype shown = f.messages.size();
    press(player, QStringLiteral("Воспроизвести видео"));
    QTRY_COMPARE(f.messages.size(), shown + 1);
    QCOMPARE(postedMessages(f.messages).last(),
             QStringLiteral("Не удалось запустить приложение для открытия файла"));
    QCOMPARE(f.launcher.opened.size(), 2);

    // A path with a space comes out percent-encoded; an identifier that is not a file name
    // names nothing at all.
    f.launcher.opens = true;
    f.downloads.write(QStringLiteral("a b.mp4"), "video");
    press(openPlayer(f, QStringLiteral("a b")), QStringLiteral("Воспроизвести видео"));
    QVERIFY(f.launcher.opened.last()
                .toString(QUrl::FullyEncoded)
                .endsWith(QStringLiteral("/a%20b.mp4")));
    press(openPlayer(f, QStringLiteral("../v1")), QStringLiteral("Воспроизвести видео"));
    QCOMPARE(postedMessages(f.messages).last(), QStringLiteral("Файл не найден"));
}

void ScreensTest::momentRow_data() {
    QTest::addColumn<double>("saidAt");
    QTest::addColumn<QString>("watchAt");
    QTest::addColumn<QString>("watchButton"); // empty: none shown
    QTest::addColumn<QByteArray>("clipType"); // what the service answers the clip with
    QTest::addColumn<int>("clipStatus");
    QTest::addColumn<QString>("clipFile"); // empty: none saved
    QTest::addColumn<QByteArray>("asked"); // the stretch asked for
    const QString page = QStringLiteral("https://www.youtube.com/watch?v=v1&t=724s");
    QTest::newRow("a video with a watch page")
        << 724.3 << page << QStringLiteral("Смотреть с 12:04") << QByteArray("video/mp4") << 200
        << QStringLiteral("v1-12m04s.mp4") << QByteArray(R"("from":"714.3","to":"774.3")");
    QTest::newRow("a sound: its clip is an MP3")
        << 724.3 << QString() << QString() << QByteArray("Audio/MPEG; x=1") << 200
        << QStringLiteral("v1-12m04s.mp3") << QByteArray(R"("from":"714.3","to":"774.3")");
    QTest::newRow("near the start: the minute from the start")
        << 5.0 << page << QStringLiteral("Смотреть с 0:05") << QByteArray("video/mp4") << 200
        << QStringLiteral("v1-0m05s.mp4") << QByteArray(R"("from":"0.0","to":"60.0")");
    QTest::newRow("past an hour") << 3724.0 << page << QStringLiteral("Смотреть с 1:02:04")
                                  << QByteArray("video/mp4") << 200
                                  << QStringLiteral("v1-1h02m04s.mp4")
                                  << QByteArray(R"("from":"3714.0","to":"3774.0")");
    QTest::newRow("an address elsewhere is no watch page")
        << 724.3 << QStringLiteral("https://evil.example/watch?v=v1&t=724s") << QString()
        << QByteArray("video/mp4") << 200 << QStringLiteral("v1-12m04s.mp4")
        << QByteArray(R"("from":"714.3","to":"774.3")");
    QTest::newRow("the service refuses the clip")
        << 724.3 << page << QStringLiteral("Смотреть с 12:04") << QByteArray("text/plain") << 422
        << QString() << QByteArray(R"("from":"714.3","to":"774.3")");
}

// A card found in what was said: its details say when, open the watch page there, and download
// the minute around the moment beside the video's files, then open it.
void ScreensTest::momentRow() {
    QFETCH(double, saidAt);
    QFETCH(QString, watchAt);
    QFETCH(QString, watchButton);
    QFETCH(QByteArray, clipType);
    QFETCH(int, clipStatus);
    QFETCH(QString, clipFile);
    QFETCH(QByteArray, asked);
    ScriptedServer server;
    std::mutex lock;
    QByteArray body;
    server.routes().Post("/download_clip",
                         [&](const httplib::Request& req, httplib::Response& res) {
                             const std::lock_guard<std::mutex> held(lock);
                             body = QByteArray::fromStdString(req.body);
                             res.status = clipStatus;
                             res.set_content("CLIP BYTES", clipType.toStdString());
                         });
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;

    // No moment, no row.
    QVERIFY(!buttonLabelled(openPlayer(f), QStringLiteral("Скачать фрагмент")));
    f.navigator().openDetails(
        VideoCard{QStringLiteral("Видео"), QStringLiteral("http://127.0.0.1:9/t.jpg"),
                  QStringLiteral("12:04 · о космосе"), QStringLiteral("v1"), saidAt, watchAt});
    auto* player = f.top<PlayerPage>();
    QList<QPushButton*> watch;
    for (QPushButton* button : player->findChildren<QPushButton*>())
        if (button->text().startsWith(QStringLiteral("Смотреть с")))
            watch << button;
    QCOMPARE(watch.size(), watchButton.isEmpty() ? 0 : 1);
    if (!watch.isEmpty()) {
        QCOMPARE(watch[0]->text(), watchButton);
        QTest::mouseClick(watch[0], Qt::LeftButton);
        QCOMPARE(f.launcher.opened, QList<QUrl>{QUrl(watchAt)});
        f.launcher.opened.clear();
    }

    press(player, QStringLiteral("Скачать фрагмент"));
    QCOMPARE(postedMessages(f.messages),
             QStringList{QStringLiteral("Это может занять некоторое время")});
    QVERIFY(f.workspace.readHistory().startsWith(R"([{"id":"v1",)"));
    QTRY_COMPARE(f.messages.size(), 2);
    {
        const std::lock_guard<std::mutex> held(lock);
        QCOMPARE(body, R"({"url":"https://www.youtube.com/watch?v=v1",)" + asked + "}");
    }
    if (clipFile.isEmpty()) {
        QCOMPARE(postedMessages(f.messages).last(),
                 QStringLiteral("Не удалось скачать фрагмент: ") + reason::ofStatus(clipStatus));
        QCOMPARE(f.downloads.files(), QStringList());
        QVERIFY(f.launcher.opened.isEmpty());
        return;
    }
    QCOMPARE(postedMessages(f.messages).last(), QStringLiteral("Фрагмент успешно установлен"));
    QCOMPARE(f.downloads.files(), QStringList{clipFile});
    QCOMPARE(f.downloads.read(clipFile), QByteArray("CLIP BYTES"));
    QCOMPARE(f.launcher.opened, QList<QUrl>{QUrl::fromLocalFile(f.downloads.path(clipFile))});
}

// «Смотреть с …» hands the page's address, as it is, to the desktop's opener: a program on the
// free desktops, stood in for by a script that writes down its one argument.
void ScreensTest::watchFromTheMomentThroughTheDesktopOpener() {
#ifdef Q_OS_WIN
    QSKIP("the desktop opener is a program on Linux and other free desktops only; Windows "
          "opens an address by the system's own call, which would start a browser here");
#else
    Fixture f;
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("opener"));
    const QString argument = dir.filePath(QStringLiteral("argument"));
    {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + argument.toUtf8() + "'\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    }
    Services::current().launcher = std::make_unique<OpenerProgramLauncher>(program);
    const QString page = QStringLiteral("https://www.youtube.com/watch?v=a%26b&t=724s");
    f.navigator().openDetails(VideoCard{QStringLiteral("Видео"), QString(), QString(),
                                        QStringLiteral("a&b"), 724.3, page});
    press(f.top<PlayerPage>(), QStringLiteral("Смотреть с 12:04"));
    // The opener's process is the application's child until it has ended and been reported.
    QTRY_VERIFY(QCoreApplication::instance()->findChildren<QProcess*>().isEmpty());
    QFile written(argument);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()), page); // one argument, no shell
    QCoreApplication::processEvents();
    QCOMPARE(postedMessages(f.messages), QStringList()); // it reported success
#endif
}

void ScreensTest::emptyIdentifierStartsNothing() {
    Fixture f;
    PlayerPage* player = openPlayer(f, QString());
    for (const QString& button : {QStringLiteral("Скачать видео"), QStringLiteral("Скачать аудио"),
                                  QStringLiteral("Читалка")})
        press(player, button);
    QVERIFY(f.messages.isEmpty());
    QVERIFY(!f.workspace.exists(QStringLiteral("assets/history.json")));
    QCOMPARE(f.console.err.size(), 3);
    for (const QString& line : f.console.err)
        QVERIFY(line.endsWith(QStringLiteral(": ID cannot be empty")));
}

void ScreensTest::readerFlow() {
    std::atomic<int> transcriptions = 0;
    ScriptedServer server;
    serveMedia(server, &transcriptions);
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;
    PlayerPage* player = openPlayer(f);
    Services::current().durations.readerWaitMs = 60000; // so that only the transcript opens it

    press(player, QStringLiteral("Читалка"));
    QCOMPARE(postedMessages(f.messages),
             QStringList{QStringLiteral("Это может занять некоторое время")});
    // Recorded at the press, as the downloads are; the reader opens as soon as the transcript
    // is saved, long before the wait is over.
    QVERIFY(f.workspace.readHistory().startsWith(R"([{"id":"v1")"));
    QTRY_VERIFY(f.top<ReaderPage>());
    ReaderPage* reader = f.top<ReaderPage>();
    QTRY_COMPARE(reader->editor()->toPlainText(),
                 QStringLiteral("Расшифровка видео.\nВторая строка."));
    QCOMPARE(reader->statusMessage(), QString());
    QCOMPARE(reader->frame()->topButton()->text(), QStringLiteral("Назад"));

    reader->editor()->setPlainText(QStringLiteral("Исправленный текст"));
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QCOMPARE(reader->statusMessage(), QStringLiteral("Изменения успешно сохранены"));
    QCOMPARE(f.downloads.read(QStringLiteral("v1.txt")),
             QStringLiteral("Исправленный текст").toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(reader->statusMessage(), QString(),
                              Services::current().durations.savedLineMs + 1000);

    // Back, and the reader again: the saved edit is opened as it is, with no new request.
    QTest::mouseClick(reader->frame()->topButton(), Qt::LeftButton);
    QCOMPARE(f.top<PlayerPage>(), player);
    press(player, QStringLiteral("Читалка"));
    reader = f.top<ReaderPage>();
    QVERIFY(reader);
    QTRY_COMPARE(reader->editor()->toPlainText(), QStringLiteral("Исправленный текст"));
    QCOMPARE(transcriptions.load(), 1);
}

void ScreensTest::readerReports_data() {
    QTest::addColumn<QString>("setup"); // none, directory, malformed, empty
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("saves");
    QTest::newRow("no file") << QStringLiteral("none")
                             << QStringLiteral("Подождите немного и попробуйте снова") << false;
    QTest::newRow("unreadable") << QStringLiteral("directory")
                                << QStringLiteral("Ошибка при чтении файла: ") << false;
    QTest::newRow("not UTF-8") << QStringLiteral("malformed")
                               << QStringLiteral("Ошибка при чтении файла: ") << false;
    QTest::newRow("empty file") << QStringLiteral("empty") << QString() << true;
}

void ScreensTest::readerReports() {
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(bool, saves);
    Fixture f;
    const QString name = QStringLiteral("v1.txt");
    if (setup == QLatin1String("directory"))
        QDir(f.downloads.path()).mkdir(name);
    else if (setup == QLatin1String("malformed"))
        f.downloads.write(name, "caf\xe9 \xff");
    else if (setup == QLatin1String("empty"))
        f.downloads.write(name, "");

    f.navigator().openReader(QStringLiteral("v1"));
    ReaderPage* reader = f.top<ReaderPage>();
    QCOMPARE(reader->statusMessage(), QString()); // opening
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QCOMPARE(reader->statusMessage(), QStringLiteral("Файл не загружен")); // too early to save
    QTRY_VERIFY(message.isEmpty() ? reader->statusMessage().isEmpty()
                                  : reader->statusMessage().startsWith(message));
    QVERIFY(message.isEmpty() || reader->statusMessage().size() > message.size() ||
            !message.endsWith(QStringLiteral(": ")));
    QVERIFY(reader->editor()->toPlainText().isEmpty());

    reader->editor()->setPlainText(QStringLiteral("новое"));
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QCOMPARE(reader->statusMessage(), saves ? QStringLiteral("Изменения успешно сохранены")
                                            : QStringLiteral("Файл не загружен"));
    if (setup == QLatin1String("malformed"))
        QCOMPARE(f.downloads.read(name), QByteArray("caf\xe9 \xff")); // never overwritten
    if (saves)
        QCOMPARE(f.downloads.read(name), QStringLiteral("новое").toUtf8());
    QVERIFY2(f.console.out.isEmpty(), qPrintable(f.console.out.join(QLatin1Char('|'))));
}

void ScreensTest::readerSaveErrorStaysAndLeavesTheFile() {
    Fixture f;
    f.downloads.write(QStringLiteral("v1.txt"), "текст");
    f.navigator().openReader(QStringLiteral("v1"));
    ReaderPage* reader = f.top<ReaderPage>();
    QTRY_COMPARE(reader->editor()->toPlainText(), QStringLiteral("текст"));

    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QCOMPARE(reader->statusMessage(), QStringLiteral("Изменения успешно сохранены"));

    // The transcript's place is taken by a folder: the next save fails and must leave it be.
    QVERIFY(QFile::remove(f.downloads.path(QStringLiteral("v1.txt"))));
    QVERIFY(QDir(f.downloads.path()).mkpath(QStringLiteral("v1.txt/inside")));
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QVERIFY(reader->statusMessage().startsWith(QStringLiteral("Ошибка при сохранении файла: ")));
    QVERIFY(QFileInfo(f.downloads.path(QStringLiteral("v1.txt/inside"))).isDir());

    // The first save's time passes; the error is still there.
    passTimersOf(Services::current().durations.savedLineMs);
    QVERIFY(reader->statusMessage().startsWith(QStringLiteral("Ошибка при сохранении файла: ")));
    QCOMPARE(f.downloads.files(), QStringList());
}

// A message takes its own place: every button of the screen stays where a click reaches it, and
// a click sent to the window at a button's place (the way a pointer's is) presses it.
void ScreensTest::messagesNeverCoverAControl() {
    ScriptedServer server;
    serveMedia(server);
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;
    f.downloads.write(QStringLiteral("v1.txt"), "текст");
    const auto reachable = [&](QWidget* screen) {
        QTRY_VERIFY(f.app.messages()->isVisible());
        const QRect message(f.app.messages()->mapTo(&f.app, QPoint(0, 0)),
                            f.app.messages()->size());
        for (QAbstractButton* button : screen->findChildren<QAbstractButton*>()) {
            if (!button->isVisible() || button->width() < 2)
                continue;
            const QPoint centre = button->mapTo(&f.app, button->rect().center());
            QVERIFY2(!message.contains(centre), qPrintable(button->accessibleName()));
            QWidget* hit = f.app.childAt(centre);
            QVERIFY2(hit == button || button->isAncestorOf(hit),
                     qPrintable(button->accessibleName()));
        }
    };
    const auto clickInWindow = [&](QWidget* widget) {
        QTest::mouseClick(f.app.windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(&f.app, widget->rect().center()));
    };

    PlayerPage* player = openPlayer(f);
    QPushButton* downloadAudio = buttonLabelled(player, QStringLiteral("Скачать аудио"));
    const QPoint before = downloadAudio->mapTo(&f.app, QPoint(0, 0));
    press(player, QStringLiteral("Воспроизвести видео")); // "Файл не найден"
    reachable(player);
    // The row of actions stays where the pointer aims; the body above gives way.
    QCOMPARE(downloadAudio->mapTo(&f.app, QPoint(0, 0)), before);
    clickInWindow(buttonLabelled(player, QStringLiteral("Скачать аудио")));
    QTRY_VERIFY(
        postedMessages(f.messages).contains(QStringLiteral("Это может занять некоторое время")));
    QTRY_VERIFY(f.downloads.exists(QStringLiteral("v1.mp3")));

    f.navigator().openReader(QStringLiteral("v1"));
    ReaderPage* reader = f.top<ReaderPage>();
    QTRY_COMPARE(reader->editor()->toPlainText(), QStringLiteral("текст"));
    showSnackBar(reader, QStringLiteral("Сообщение"));
    reachable(reader);
    clickInWindow(reader->saveButton());
    QCOMPARE(reader->statusMessage(), QStringLiteral("Изменения успешно сохранены"));
}

void ScreensTest::readerOpensOnlyOverItsDetails() {
    std::atomic<bool> release = false;
    ScriptedServer server;
    server.routes().Post("/transcribe_audio", [&](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content("текст", "text/plain; charset=utf-8");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;

    // "Читалка", then History during the wait: History stays on top, with the video in it.
    press(openPlayer(f), QStringLiteral("Читалка"));
    QTest::mouseClick(f.top<PlayerPage>()->frame()->historyButton(), Qt::LeftButton);
    auto* history = f.top<HistoryPage>();
    QVERIFY(historyShown(history));
    QCOMPARE(history->listView()->videoModel()->cardAt(0)->id, QStringLiteral("v1"));
    passTimersOf(Services::current().durations.readerWaitMs);
    QCOMPARE(f.top<HistoryPage>(), history);
    release = true;
    QTRY_VERIFY(f.downloads.exists(QStringLiteral("v1.txt")));
    QCOMPARE(f.top<HistoryPage>(), history);
}

void ScreensTest::readerLearnsTheOutcome_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("typed"); // the user types into the empty editor while waiting
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("transcript lands") << 200 << false << QString() << QStringLiteral("текст");
    // The user's text stays, the line says what came, and saving writes the text to the file.
    QTest::newRow("lands after the user typed")
        << 200 << true
        << QStringLiteral("Расшифровка получена, но не показана: вы уже изменили текст")
        << QStringLiteral("mine");
    QTest::newRow("service refuses")
        << 500 << false
        << QStringLiteral("Не удалось получить расшифровку: служба ответила ошибкой 500")
        << QString();
    QTest::newRow("connection cut")
        << 0 << false << QStringLiteral("Не удалось получить расшифровку: передача прервалась")
        << QString();
}

// The reader opens while the transcription is still under way, and then tells how it ended.
void ScreensTest::readerLearnsTheOutcome() {
    QFETCH(int, status);
    QFETCH(bool, typed);
    QFETCH(QString, message);
    QFETCH(QString, text);
    std::atomic<bool> release = false;
    ScriptedServer server;
    server.routes().Post("/transcribe_audio", [&](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (status == 0) { // announces more than it sends
            res.set_content_provider(100, "text/plain",
                                     [](size_t, size_t, httplib::DataSink& sink) {
                                         sink.write("тек", 6);
                                         return false;
                                     });
            return;
        }
        res.status = status;
        res.set_content("текст", "text/plain; charset=utf-8");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;

    press(openPlayer(f), QStringLiteral("Читалка"));
    QTRY_VERIFY_WITH_TIMEOUT(f.top<ReaderPage>(),
                             Services::current().durations.readerWaitMs + 2000);
    ReaderPage* reader = f.top<ReaderPage>();
    QTRY_COMPARE(reader->statusMessage(), QStringLiteral("Подождите немного и попробуйте снова"));
    if (typed)
        QTest::keyClicks(reader->editor(), QStringLiteral("mine"));
    release = true;

    QTRY_COMPARE(reader->statusMessage(), message);
    QThreadPool::globalInstance()->waitForDone(); // the transfer's work on the disk, and
    QCoreApplication::processEvents();            // what it hands back
    QCOMPARE(reader->editor()->toPlainText(), text);
    QCOMPARE(reader->statusMessage(), message);
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QCOMPARE(reader->statusMessage(), status == 200 ? QStringLiteral("Изменения успешно сохранены")
                                                    : QStringLiteral("Файл не загружен"));
    if (status == 200)
        QCOMPARE(f.downloads.read(QStringLiteral("v1.txt")), text.toUtf8());
}

void ScreensTest::readerWritesTheFileBackAsItWas_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("edited"); // after a line is added at the end
    QTest::newRow("BOM and CRLF") << QByteArray("\xEF\xBB\xBFПервая\r\nвторая\r\n")
                                  << QByteArray("\xEF\xBB\xBFПервая\r\nвторая\r\n\r\nmore");
    QTest::newRow("plain LF") << QByteArray("один\nдва") << QByteArray("один\nдва\nmore");
    QTest::newRow("CRLF, no BOM") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\nmore");
    // What the editor cannot show as it is: unedited, it is written back untouched all the same.
    QTest::newRow("lone CR, no-break space, mixed ends") << QByteArray("a\rb\xC2\xA0"
                                                                       "c\r\nd\ne")
                                                         << QByteArray();
}

// Saving without an edit leaves the file byte for byte as it was; with an edit, the file keeps
// its byte-order mark and its line ends.
void ScreensTest::readerWritesTheFileBackAsItWas() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, edited);
    Fixture f;
    f.downloads.write(QStringLiteral("v1.txt"), file);
    f.navigator().openReader(QStringLiteral("v1"));
    ReaderPage* reader = f.top<ReaderPage>();
    QTRY_VERIFY(!reader->editor()->toPlainText().isEmpty());
    QVERIFY(!reader->editor()->toPlainText().contains(QChar(0xFEFF)));

    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QCOMPARE(reader->statusMessage(), QStringLiteral("Изменения успешно сохранены"));
    QCOMPARE(f.downloads.read(QStringLiteral("v1.txt")), file);
    if (edited.isEmpty())
        return;
    reader->editor()->moveCursor(QTextCursor::End);
    QTest::keyClick(reader->editor(), Qt::Key_Return);
    QTest::keyClicks(reader->editor(), QStringLiteral("more"));
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QCOMPARE(f.downloads.read(QStringLiteral("v1.txt")), edited);
}

void ScreensTest::closedScreensAreNotTouchedByWhatIsPending() {
    ScriptedServer server;
    serveMedia(server);
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;

    // Details closed during the reader's wait: no reader; the press was recorded.
    PlayerPage* player = openPlayer(f);
    press(player, QStringLiteral("Читалка"));
    QTest::mouseClick(player->frame()->topButton(), Qt::LeftButton);
    passTimersOf(Services::current().durations.readerWaitMs);
    QCOMPARE(f.navigator().depth(), 1);
    QVERIFY(f.workspace.readHistory().startsWith(R"([{"id":"v1")"));

    // A reader closed before its file was looked for, and one closed during its message time.
    f.downloads.write(QStringLiteral("v2.txt"), "x");
    f.navigator().openReader(QStringLiteral("v2"));
    f.navigator().back();
    f.navigator().openReader(QStringLiteral("v2"));
    ReaderPage* reader = f.top<ReaderPage>();
    QTRY_COMPARE(reader->editor()->toPlainText(), QStringLiteral("x"));
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    f.navigator().back();
    passTimersOf(Services::current().durations.savedLineMs);
    QCOMPARE(f.navigator().depth(), 1);
}

void ScreensTest::tagsSelectionAndConfirm() {
    std::mutex lock;
    std::string searched;
    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        searched = req.body;
        res.set_content(R"([{"id":"t1","title":"По тегам","thumb":["x"],"simple_data":"s"}])",
                        "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;
    QTest::mouseClick(f.firstMain()->frame()->topButton(), Qt::LeftButton);
    auto* tags = f.top<TagsPage>();
    QVERIFY(tags);
    QCOMPARE(tags->tiles().size(), 12);
    QVERIFY(!tags->confirmButton()->isEnabled());

    const auto tile = [&](const QString& label) {
        for (TagTile* t : tags->tiles())
            if (t->text() == label)
                return t;
        return static_cast<TagTile*>(nullptr);
    };
    QTest::mouseClick(tile(QStringLiteral("Космос")), Qt::LeftButton);
    QTest::mouseClick(tile(QStringLiteral("Спорт")), Qt::LeftButton);
    QTest::mouseClick(tile(QStringLiteral("Химия")), Qt::LeftButton);
    QTest::mouseClick(tile(QStringLiteral("Химия")), Qt::LeftButton); // twice: as before
    QCOMPARE(tags->selectedTags(), (QStringList{QStringLiteral("Space"), QStringLiteral("Sport")}));
    QVERIFY(tags->confirmButton()->isEnabled());
    QTest::mouseClick(tile(QStringLiteral("Космос")), Qt::LeftButton);
    QTest::mouseClick(tile(QStringLiteral("Космос")), Qt::LeftButton); // goes to the end
    QCOMPARE(tags->selectedTags(), (QStringList{QStringLiteral("Sport"), QStringLiteral("Space")}));
    QVERIFY(tile(QStringLiteral("Космос"))->isChecked());
    QVERIFY(!tile(QStringLiteral("Химия"))->isChecked());

    // The ring is the mark of selection.
    const auto ringAt = [](TagTile* t) {
        const QImage image = t->grab().toImage();
        return image.pixelColor(image.width() / 2, 6 + 1);
    };
    QCOMPARE(ringAt(tile(QStringLiteral("Космос"))), QColor(0xFF, 0x98, 0x00));
    QVERIFY(ringAt(tile(QStringLiteral("Химия"))) != QColor(0xFF, 0x98, 0x00));

    QTest::mouseClick(tile(QStringLiteral("Спорт")), Qt::LeftButton);
    QTest::mouseClick(tile(QStringLiteral("Космос")), Qt::LeftButton);
    QVERIFY(!tags->confirmButton()->isEnabled());
    QTest::mouseClick(tile(QStringLiteral("Космос")), Qt::LeftButton);
    QTest::mouseClick(tile(QStringLiteral("Спорт")), Qt::LeftButton);
    const int depth = f.navigator().depth();
    QTest::mouseClick(tags->confirmButton(), Qt::LeftButton);
    QCOMPARE(f.navigator().depth(), depth + 1);
    MainPage* opened = f.top<MainPage>();
    QVERIFY(opened);
    // The new main screen shows the file's entries, then the answer of the tags' search.
    QTRY_COMPARE(opened->listView()->videoModel()->rowCount(), 1);
    QCOMPARE(opened->listView()->videoModel()->cardAt(0)->title, QStringLiteral("По тегам"));
    QCOMPARE(f.console.out.size(), 2); // the search's answer was logged and stored
    std::lock_guard guard(lock);
    QCOMPARE(QByteArray::fromStdString(searched), QByteArray(R"({"title":"Space Sport"})"));
}

// A title of letters without a break, and a description of one 400 KiB word: the details screen
// breaks them inside the window, and the picture and both play buttons stay in view.
void ScreensTest::longWordsStayInsideTheWindow() {
    Fixture f;
    f.navigator().openDetails(
        VideoCard{QString(70, QChar(0x0416)), QStringLiteral("x"),
                  QString(400 * 1024, QLatin1Char('w')), QStringLiteral("v1"), 3724.0,
                  QStringLiteral("https://www.youtube.com/watch?v=v1&t=3724s")});
    auto* player = f.top<PlayerPage>();
    QVERIFY(player);
    QCoreApplication::processEvents();
    // The window keeps the width it was given: what does not fit on a line wraps.
    QCOMPARE(f.app.width(), 480);
    const QRect window = f.app.rect();
    QList<QWidget*> shown{player->picture()};
    for (QPushButton* button : player->findChildren<QPushButton*>())
        shown << button;
    QCOMPARE(shown.size(), 1 + 2 + 2 + 4 + 1); // and the top bar's «Назад»
    for (QWidget* control : shown) {           // side to side: the moment's row is scrolled to
        const QRect at(control->mapTo(&f.app, QPoint(0, 0)), control->size());
        QVERIFY2(at.left() >= window.left() && at.right() <= window.right(),
                 qPrintable(control->accessibleName()));
    }
    for (QLabel* label : player->findChildren<QLabel*>())
        QVERIFY(label->mapTo(&f.app, QPoint(label->width(), 0)).x() <= window.width());

    // The row of actions: two and two when a line cannot hold them all, one line when it can.
    const auto lineOf = [&](const char16_t* label) {
        return buttonLabelled(player, QString::fromUtf16(label))->mapTo(&f.app, QPoint()).y();
    };
    QCOMPARE(lineOf(u"Скачать аудио"), lineOf(u"Скачать видео"));
    QCOMPARE(lineOf(u"Скачать субтитры"), lineOf(u"Читалка"));
    QVERIFY(lineOf(u"Скачать видео") < lineOf(u"Скачать субтитры"));
    f.app.resize(900, 860);
    QCoreApplication::processEvents();
    QCOMPARE(lineOf(u"Скачать аудио"), lineOf(u"Читалка"));
}

// A card list lets a picture go (scrolled away, replaced) while the details screen of that card
// shows it: its load goes on, and the picture appears.
void ScreensTest::detailsPictureOutlivesTheListThatLetItGo() {
    ScriptedServer server;
    server.routes().Get("/slow.png", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        res.set_content(pngBytes(Qt::darkCyan).toStdString(), "image/png");
    });
    server.start();
    const QString picture = server.baseAddress() + QStringLiteral("/slow.png");
    Fixture f;
    ThumbnailCache* thumbnails = f.navigator().thumbnails();
    QObject list;
    thumbnails->setWanted(&list, {picture});
    QPixmap unused;
    QCOMPARE(thumbnails->request(picture, &unused), ThumbnailCache::State::Loading);

    f.navigator().openDetails(VideoCard{QStringLiteral("Видео"), picture,
                                        QStringLiteral("Описание"), QStringLiteral("v1")});
    // Painted, as loading, before the list lets go: nothing else would paint it again.
    QCoreApplication::processEvents();
    f.top<PlayerPage>()->picture()->repaint();
    QCoreApplication::processEvents();
    thumbnails->setWanted(&list, {});
    QTRY_VERIFY(thumbnails->has(picture));
    QVERIFY(!f.top<PlayerPage>()->picture()->failed());
}

// Below the width of three tiles the grid has fewer columns, every tile in reach, and its scroll
// bar is the screens' own.
void ScreensTest::tagsGridFitsANarrowWindow() {
    Fixture f;
    f.navigator().openTags();
    auto* tags = f.top<TagsPage>();
    auto* scroll = tags->findChild<QScrollArea*>();
    QVERIFY(scroll);
    QCOMPARE(scroll->verticalScrollBar()->styleSheet(), scrollBarStyle());
    for (const auto& [width, columns] : {std::pair{480, 3}, std::pair{360, 2}, std::pair{480, 3}}) {
        f.app.resize(width, 700);
        QTRY_COMPARE(tags->columns(), columns);
        QCoreApplication::processEvents();
        const QList<TagTile*> tiles = tags->tiles();
        for (TagTile* tile : tiles) {
            const int right = tile->mapTo(scroll->viewport(), QPoint(tile->width(), 0)).x();
            QVERIFY2(right <= scroll->viewport()->width(), qPrintable(tile->text()));
            for (TagTile* other : tiles) // each in a place of its own
                QVERIFY(other == tile || !other->geometry().intersects(tile->geometry()));
        }
    }
}

void ScreensTest::aSecondEnterDoesNotSearchAgain_data() {
    QTest::addColumn<bool>("confirm"); // Enter on «Подтвердить» rather than in the search field
    QTest::newRow("search field") << false;
    QTest::newRow("confirm button") << true;
}

// Enter pressed twice on the tags screen: the first press opens a main screen and its search,
// the second lands on that screen, whose field shows the text searched, and searches nothing
// else (once it sent an empty text, whose answer, started last, won).
void ScreensTest::aSecondEnterDoesNotSearchAgain() {
    QFETCH(bool, confirm);
    std::mutex lock;
    QStringList searched;
    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard guard(lock);
            searched << QString::fromStdString(req.body);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the second press comes first
        res.set_content(R"([{"id":"t1","title":"Найдено","thumb":["x"],"simple_data":"s"}])",
                        "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;
    f.navigator().openTags();
    auto* tags = f.top<TagsPage>();
    const QString text = confirm ? QStringLiteral("Space") : QStringLiteral("space");
    if (confirm) {
        QTest::mouseClick(tags->tiles()[6], Qt::LeftButton);
        tags->confirmButton()->setFocus();
    } else {
        tags->frame()->searchField()->setFocus();
        QTest::keyClicks(tags->frame()->searchField(), text);
    }
    const int depth = f.navigator().depth();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents(); // what the first press set going, before the second
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    MainPage* opened = f.top<MainPage>();
    QVERIFY(opened);
    QCOMPARE(f.navigator().depth(), depth + 1);
    QCOMPARE(opened->frame()->searchField()->text(), text);
    QTRY_COMPARE(opened->listView()->videoModel()->rowCount(), 1);
    QCOMPARE(opened->listView()->videoModel()->cardAt(0)->title, QStringLiteral("Найдено"));
    std::lock_guard guard(lock);
    QCOMPARE(searched, QStringList(QStringLiteral(R"({"title":"%1"})").arg(text)));
}

void ScreensTest::historyListsNewestFirstAndOpensDetails() {
    Fixture f;
    f.workspace.write(
        QStringLiteral("assets/history.json"),
        R"([{"id":"h1","simple_data":"Первое","thumb":"http://127.0.0.1:9/h1.jpg","title":"Новое"},)"
        R"({"id":"h2","simple_data":"Второе","thumb":"http://127.0.0.1:9/h2.jpg","title":"Старое","x":1},)"
        R"({"id":"h2","simple_data":"Второе","thumb":"http://127.0.0.1:9/h2.jpg","title":"Старое"}])");
    QTest::mouseClick(f.firstMain()->frame()->historyButton(), Qt::LeftButton);
    auto* history = f.top<HistoryPage>();
    QVERIFY(historyShown(history));
    QVERIFY(history->frame()->historyButton()->property("highlighted").toBool());
    QCOMPARE(history->frame()->topButton()->text(), QStringLiteral("Теги"));
    const VideoListModel* model = history->listView()->videoModel();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->cardAt(0)->title, QStringLiteral("Новое"));
    QCOMPARE(model->cardAt(1)->thumb, QStringLiteral("http://127.0.0.1:9/h2.jpg"));

    tapCard(history->listView(), 1);
    auto* player = f.top<PlayerPage>();
    QVERIFY(player);
    QCOMPARE(
        QByteArray::fromStdString(player->historyVideos().dump()),
        QByteArray(
            R"([{"id":"h2","simple_data":"Второе","thumb":"http://127.0.0.1:9/h2.jpg","title":"Старое"}])"));

    // A history screen opened while the last save is still being written shows that entry: a
    // long history, so that its write is sure to be under way.
    {
        Fixture longer;
        std::string many = "[";
        for (int i = 0; i < 50000; ++i)
            many += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + "\"}";
        longer.workspace.write(QStringLiteral("assets/history.json"),
                               QByteArray::fromStdString(many + "]"));
        saveVideosToJson(Json::parse(R"([{"id":"h1"}])"));
        saveVideosToJson(
            Json::parse(R"([{"id":"just saved","title":"t","thumb":"x","simple_data":"s"}])"));
        longer.navigator().openHistory();
        QVERIFY(historyShown(longer.top<HistoryPage>()));
        const auto first = longer.top<HistoryPage>()->listView()->videoModel()->cardAt(0);
        QVERIFY(first);
        QCOMPARE(first->id, QStringLiteral("just saved"));
    }
    QTest::mouseClick(player->frame()->topButton(), Qt::LeftButton);
    QCOMPARE(f.top<HistoryPage>(), history);
    QCOMPARE(history->listView()->videoModel()->rowCount(), 3);

    // No spinner for a history that is not being loaded: a line says why there are no cards.
    const struct {
        QByteArray file; // empty: no file at all
        QString line;
    } empties[] = {{{}, QStringLiteral("История пуста")},
                   {"[]", QStringLiteral("История пуста")},
                   {"[{", QStringLiteral("Не удалось прочитать историю")},
                   {R"({"id":"a"})", QStringLiteral("Не удалось прочитать историю")}};
    for (const auto& empty : empties) {
        QFile::remove(f.workspace.path(QStringLiteral("assets/history.json")));
        if (!empty.file.isEmpty())
            f.workspace.write(QStringLiteral("assets/history.json"), empty.file);
        QTest::mouseClick(f.top<QWidget>()->findChild<PageFrame*>()->homeButton(), Qt::LeftButton);
        QTest::mouseClick(f.top<MainPage>()->frame()->historyButton(), Qt::LeftButton);
        QVERIFY(historyShown(f.top<HistoryPage>()));
        QCOMPARE(f.top<HistoryPage>()->emptyText(), empty.line);
    }
}

// One entry per video whatever the sequence of presses: each step taps the card of a video on
// the main screen ("d ID") or on a new History screen ("h ID"), presses «Скачать видео», then
// «Назад» (and Home from the History screen), and lets its write land unless the step ends in
// "!". The file is read once at the end, and the History screen opened then lists the same ids.
void ScreensTest::historyKeepsOneEntryPerVideo_data() {
    QTest::addColumn<QByteArray>("seed"); // empty: no history file
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("ids");
    const auto entry = [](const char* id) -> QByteArray {
        return QByteArray(R"({"id":")") + id +
               R"(","simple_data":"s","thumb":"http://127.0.0.1:9/t.jpg","title":"Видео )" + id +
               R"("})";
    };
    const QByteArray abc = '[' + entry("a") + ',' + entry("b") + ',' + entry("c") + ']';
    const auto steps = [](const char* text) {
        return QString::fromUtf8(text).split(u',', Qt::SkipEmptyParts);
    };
    QTest::newRow("details, no file")
        << QByteArray() << steps("d ok,d tx2,d ok") << QStringList{u"ok"_qs, u"tx2"_qs};
    QTest::newRow("details, no file, four presses")
        << QByteArray() << steps("d ok,d tx2,d ok,d tx2") << QStringList{u"tx2"_qs, u"ok"_qs};
    QTest::newRow("details, no pauses")
        << QByteArray() << steps("d ok!,d tx2!,d ok!,d tx2!") << QStringList{u"tx2"_qs, u"ok"_qs};
    QTest::newRow("details, the same one twice")
        << QByteArray() << steps("d ok,d ok") << QStringList{u"ok"_qs};
    QTest::newRow("details over a seeded file")
        << abc << steps("d ok,d tx2,d ok")
        << QStringList{u"ok"_qs, u"tx2"_qs, u"a"_qs, u"b"_qs, u"c"_qs};
    QTest::newRow("history screen, seeded")
        << abc << steps("h a,h b") << QStringList{u"b"_qs, u"a"_qs, u"c"_qs};
    QTest::newRow("history screen, the last one twice")
        << abc << steps("h c,h b,h c,h a") << QStringList{u"a"_qs, u"c"_qs, u"b"_qs};
    QTest::newRow("both screens") << abc << steps("d ok,h b,d ok,h c,h ok")
                                  << QStringList{u"ok"_qs, u"c"_qs, u"b"_qs, u"a"_qs};
}

void ScreensTest::historyKeepsOneEntryPerVideo() {
    QFETCH(QByteArray, seed);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, ids);
    ScriptedServer server;
    serveMedia(server);
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f(
        R"([{"id":"ok","title":"Видео ok","thumb":["http://127.0.0.1:9/1.jpg"],"simple_data":"s"},)"
        R"({"id":"tx2","title":"Видео tx2","thumb":["http://127.0.0.1:9/2.jpg"],"simple_data":"s"}])");
    if (!seed.isEmpty())
        f.workspace.write(QStringLiteral("assets/history.json"), seed);

    const auto tapId = [](VideoListView* list, const QString& id) {
        const VideoListModel* model = list->videoModel();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->cardAt(row) && model->cardAt(row)->id == id) {
                tapCard(list, row);
                return true;
            }
        return false;
    };
    const auto listedIds = [](const VideoListModel* model) {
        QStringList listed;
        for (int row = 0; row < model->rowCount(); ++row)
            listed << (model->cardAt(row) ? model->cardAt(row)->id.value_or(u"?"_qs) : u"?"_qs);
        return listed;
    };
    const auto mainOnTop = [&f] { // the first main screen lies inside the window's home widget
        MainPage* page = f.top<MainPage>();
        return page ? page : f.navigator().top()->findChild<MainPage*>();
    };
    for (const QString& step : steps) {
        const QString id = step.mid(2).remove(u'!');
        const bool fromHistory = step.startsWith(u'h');
        if (fromHistory) {
            QTest::mouseClick(mainOnTop()->frame()->historyButton(), Qt::LeftButton);
            QVERIFY(historyShown(f.top<HistoryPage>()));
            QVERIFY2(tapId(f.top<HistoryPage>()->listView(), id), qPrintable(step));
        } else {
            QVERIFY2(tapId(mainOnTop()->listView(), id), qPrintable(step));
        }
        PlayerPage* player = f.top<PlayerPage>();
        QVERIFY(player);
        press(player, QStringLiteral("Скачать видео"));
        QTest::mouseClick(player->frame()->topButton(), Qt::LeftButton); // «Назад»
        if (fromHistory)
            QTest::mouseClick(f.top<HistoryPage>()->frame()->homeButton(), Qt::LeftButton);
        if (!step.endsWith(u'!'))
            finishHistoryWrites(); // a user's pause: each write lands before the next press
    }
    const Json written = Json::parse(f.workspace.readHistory().toStdString());
    QStringList writtenIds;
    for (const Json& element : written)
        writtenIds << QString::fromStdString(element.at("id").get<std::string>());
    QCOMPARE(writtenIds, ids);

    QTest::mouseClick(mainOnTop()->frame()->historyButton(), Qt::LeftButton);
    QVERIFY(historyShown(f.top<HistoryPage>()));
    QCOMPARE(listedIds(f.top<HistoryPage>()->listView()->videoModel()), ids);
}

#ifndef Q_OS_WIN
// Every writer that replaces a file keeps the permission bits the user gave it (0600: a private
// transcript stays private); a file that was not there gets the default of the user's mask.
void ScreensTest::replacedFilesKeepTheirMode_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<int>("mode"); // 0: no file before
    for (const char* writer : {"download", "history", "reader", "results"})
        for (const int mode : {0, 0600, 0640, 0664})
            QTest::addRow("%s, %o", writer, mode) << QString::fromLatin1(writer) << mode;
}

void ScreensTest::replacedFilesKeepTheirMode() {
    QFETCH(QString, writer);
    QFETCH(int, mode);
    const QByteArray answer =
        R"([{"id":"v1","title":"Найдено","thumb":["http://127.0.0.1:9/1.jpg"],"simple_data":"s"}])";
    ScriptedServer server;
    serveMedia(server);
    server.routes().Post("/search_video", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(answer.toStdString(), "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Fixture f;

    // The file each writer replaces, what it holds before (when there is one) and after.
    struct File {
        QString path;
        QByteArray before;
        QByteArray after;
    };
    const QByteArray history =
        R"([{"id":"v1","simple_data":"Описание","thumb":"http://127.0.0.1:9/t.jpg","title":"Видео"}])";
    const File file =
        writer == u"download"  ? File{f.downloads.path(u"v1.mp4"_qs), "old", "VIDEO BYTES"}
        : writer == u"history" ? File{f.workspace.path(u"assets/history.json"_qs), "[]", history}
        : writer == u"reader" ? File{f.downloads.path(u"v1.txt"_qs), "текст", "текст\nmore"}
                              : File{f.workspace.path(u"assets/test.json"_qs), kEntries, answer};
    QFile::remove(file.path);
    if (mode != 0) {
        TemporaryFolder::writeFile(file.path, file.before);
        QVERIFY(::chmod(QFile::encodeName(file.path).constData(), mode_t(mode)) == 0);
    }

    if (writer == u"download" || writer == u"history") {
        press(openPlayer(f), QStringLiteral("Скачать видео"));
        QTRY_COMPARE(postedMessages(f.messages).size(), 2);
        finishHistoryWrites();
    } else if (writer == u"reader") {
        if (mode == 0) // the reader saves only a file that is there
            TemporaryFolder::writeFile(file.path, file.before);
        f.navigator().openReader(QStringLiteral("v1"));
        ReaderPage* reader = f.top<ReaderPage>();
        QTRY_VERIFY(!reader->editor()->toPlainText().isEmpty());
        reader->editor()->moveCursor(QTextCursor::End);
        QTest::keyClick(reader->editor(), Qt::Key_Return);
        QTest::keyClicks(reader->editor(), QStringLiteral("more"));
        QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
        QCOMPARE(reader->statusMessage(), QStringLiteral("Изменения успешно сохранены"));
    } else {
        QLineEdit* field = f.firstMain()->frame()->searchField();
        field->setText(QStringLiteral("найти"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(f.workspace.read(u"assets/test.json"_qs), answer);
    }

    QCOMPARE(TemporaryFolder::readFile(file.path), file.after);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const int expected = mode != 0 ? mode : int(0666 & ~mask);
    struct stat status {};
    QVERIFY(::stat(QFile::encodeName(file.path).constData(), &status) == 0);
    QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(expected, 8));
    // Nothing else is left beside it.
    const QStringList beside = QDir(QFileInfo(file.path).absolutePath())
                                   .entryList({u"*.part"_qs}, QDir::Files | QDir::Hidden);
    QCOMPARE(beside, QStringList());
}
#endif

void ScreensTest::keyboardAndAccessibleNames() {
    Fixture f;
    // Arrow keys move between cards and Enter opens the details.
    VideoListView* list = f.firstMain()->listView();
    list->setFocus();
    QCOMPARE(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    auto* player = f.top<PlayerPage>();
    QVERIFY(player);
    QCOMPARE(QString::fromStdString(player->historyVideos()[0]["id"].get<std::string>()),
             QStringLiteral("v2"));
    // Enter presses the focused button, as Space does: a pill button, a bottom-bar button.
    QPushButton* play = buttonLabelled(player, QStringLiteral("Воспроизвести видео"));
    play->setFocus();
    QTest::keyClick(play, Qt::Key_Return);
    QCOMPARE(postedMessages(f.messages), QStringList{QStringLiteral("Файл не найден")});
    QTest::keyClick(play, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(f.messages.size(), 2);
    // Escape is "Назад" where the frame has it, and nothing on the main screen.
    QTest::keyClick(player, Qt::Key_Escape);
    QCOMPARE(f.navigator().depth(), 1);
    QTest::keyClick(f.firstMain(), Qt::Key_Escape);
    QCOMPARE(f.navigator().depth(), 1);
    f.firstMain()->frame()->historyButton()->setFocus();
    QTest::keyClick(f.firstMain()->frame()->historyButton(), Qt::Key_Return);
    QVERIFY(f.top<HistoryPage>());
    f.navigator().openReader(QStringLiteral("v1"));
    QTest::keyClick(f.top<ReaderPage>()->editor(), Qt::Key_Escape);
    QVERIFY(f.top<HistoryPage>());

    // The tag grid: arrows by rows and columns, stopping at the edges; Enter toggles a tile.
    f.navigator().openTags();
    auto* tags = f.top<TagsPage>();
    const QList<TagTile*> tiles = tags->tiles();
    tiles[0]->setFocus();
    const struct {
        Qt::Key key;
        int focused;
    } moves[] = {{Qt::Key_Left, 0}, {Qt::Key_Up, 0},    {Qt::Key_Right, 1},
                 {Qt::Key_Down, 4}, {Qt::Key_Right, 5}, {Qt::Key_Right, 5},
                 {Qt::Key_Down, 8}, {Qt::Key_Down, 11}, {Qt::Key_Down, 11}};
    for (const auto& move : moves) {
        QTest::keyClick(QApplication::focusWidget(), move.key);
        QCOMPARE(QApplication::focusWidget(), tiles[move.focused]);
    }
    QTest::keyClick(tiles[11], Qt::Key_Return);
    QCOMPARE(tags->selectedTags(), QStringList{QStringLiteral("Chemistry")});
    QTest::keyClick(tiles[11], Qt::Key_Escape);
    QVERIFY(f.top<HistoryPage>());

    f.navigator().openTags();
    f.navigator().openReader(QStringLiteral("v1"));
    f.navigator().openHistory();
    openPlayer(f);
    for (int i = 0; i < f.navigator().depth(); ++i) {
        QWidget* screen =
            qobject_cast<QStackedWidget*>(f.navigator().top()->parentWidget())->widget(i);
        for (QWidget* control : screen->findChildren<QWidget*>()) {
            if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QLineEdit*>(control) &&
                !qobject_cast<QPlainTextEdit*>(control))
                continue;
            const auto* button = qobject_cast<QAbstractButton*>(control);
            QVERIFY2(!control->accessibleName().isEmpty(),
                     qPrintable(QString::fromLatin1(control->metaObject()->className()) +
                                QLatin1Char(' ') + (button ? button->text() : QString())));
            if (control->isEnabled())
                QVERIFY2(control->focusPolicy() & Qt::TabFocus,
                         qPrintable(control->accessibleName()));
        }
    }
}

void ScreensTest::screenshots() {
    ScriptedServer server;
    server.routes().Get(R"(/(\w+)\.png)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(pngBytes(QColor(0x3F, 0x51, 0xB5), {480, 270}).toStdString(), "image/png");
    });
    server.start();
    const QString picture = server.baseAddress() + QStringLiteral("/p.png");
    Fixture f;
    QDir().mkpath(QStringLiteral(SCREENSHOT_FOLDER));
    const auto save = [&](const char* name) {
        QCoreApplication::processEvents();
        QVERIFY(f.app.grab().save(
            QStringLiteral(SCREENSHOT_FOLDER "/%1.png").arg(QLatin1String(name))));
    };

    f.navigator().openDetails(
        VideoCard{QStringLiteral("Первый полёт человека в космос"), picture,
                  QStringLiteral("Двенадцатое апреля 1961 года: сто восемь минут, изменившие мир."),
                  QStringLiteral("v1")});
    QTRY_VERIFY(!f.top<PlayerPage>()->picture()->failed());
    save("details");

    f.downloads.write(QStringLiteral("v1.txt"),
                      "Первый полёт человека в космос.\nДвенадцатое апреля.");
    f.navigator().openReader(QStringLiteral("v1"));
    QTRY_VERIFY(!f.top<ReaderPage>()->editor()->toPlainText().isEmpty());
    save("reader");

    f.navigator().openTags();
    QTest::mouseClick(f.top<TagsPage>()->tiles()[6], Qt::LeftButton);
    QTest::mouseClick(f.top<TagsPage>()->tiles()[9], Qt::LeftButton);
    save("tags");

    f.workspace.write(
        QStringLiteral("assets/history.json"),
        QStringLiteral(
            R"([{"id":"v1","simple_data":"Двенадцатое апреля.","thumb":"%1","title":"Первый полёт"}])")
            .arg(picture)
            .toUtf8());
    f.navigator().openHistory();
    QVERIFY(historyShown(f.top<HistoryPage>()));
    save("history");

    // The focused pill button, with a message in its own place above the row of actions.
    f.navigator().openDetails(
        VideoCard{QStringLiteral("Видео"), picture, QString(), QStringLiteral("v2")});
    press(f.top<PlayerPage>(), QStringLiteral("Воспроизвести аудио")); // "Файл не найден"
    buttonLabelled(f.top<PlayerPage>(), QStringLiteral("Читалка"))->setFocus(Qt::TabFocusReason);
    save("details_focus_and_message");

    // Every line that stands in for cards.
    f.workspace.write(QStringLiteral("assets/history.json"), "[]");
    f.navigator().openHistory();
    QVERIFY(historyShown(f.top<HistoryPage>()));
    save("history_empty");
    f.workspace.write(QStringLiteral("assets/history.json"), "{");
    f.navigator().openHistory();
    QVERIFY(historyShown(f.top<HistoryPage>()));
    save("history_unreadable");
    QFile::remove(f.workspace.path(QStringLiteral("assets/test.json")));
    f.navigator().openMain();
    save("main_nothing_searched");
    f.workspace.write(QStringLiteral("assets/test.json"), "[]");
    f.navigator().openMain();
    save("main_nothing_found");
    pointClientAt(unreachable());
    f.top<MainPage>()->search(QStringLiteral("космос"));
    QTRY_COMPARE(f.top<MainPage>()->emptyText(), QStringLiteral("Не удалось выполнить поиск"));
    save("main_search_failed");
}

// The tests run the screens' waits short; these are the application's own.
void ScreensTest::theApplicationsWaits() {
    const Services product;
    QCOMPARE(product.durations.messageMs, 2000);
    QCOMPARE(product.durations.readerWaitMs, 3000);
    QCOMPARE(product.durations.savedLineMs, 3000);
}

#endif

// The icons compiled in as raw pixels are, pixel for pixel and in every channel, the pictures
// that rsvg-convert drew at build time (read here as PNG), at 1x and 2x.
void ScreensTest::iconsAreThePicturesDrawn() {
    const QDir drawn(QStringLiteral(ICON_FOLDER));
    const QStringList pictures = drawn.entryList({QStringLiteral("*.png")}, QDir::Files);
    QCOMPARE(pictures.size(), 32); // sixteen icons, twice
    for (const QString& file : pictures) {
        const QImage expected =
            QImage(drawn.filePath(file)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(!expected.isNull(), qPrintable(file));
        const bool twice = file.endsWith(QStringLiteral("@2x.png"));
        const QString name = file.left(file.size() - (twice ? 7 : 4));
        const int side = twice ? expected.width() / 2 : expected.width();
        const QImage shown = iconPixmap(name, QSize(side, side), twice ? 2.0 : 1.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(shown == expected, qPrintable(file));
    }
}

QTEST_MAIN(ScreensTest)
#include "test_screens.moc"
