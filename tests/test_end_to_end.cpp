// The application's window against the real media-service executable on a free port: a search
// typed on the main screen shows the library's cards with their pictures.

#include "find_line.h"
#include "history_page.h"
#include "main_page.h"
#include "media_download.h"
#include "message_area.h"
#include "my_app.h"
#include "navigator.h"
#include "page_frame.h"
#include "player_page.h"
#include "reader_page.h"
#include "settings.h"
#include "support/app_window.h"
#include "support/media_files.h"
#include "support/media_service_process.h"
#include "support/recording_launcher.h"
#include "support/screens.h"
#include "support/test_services.h"
#include "support/workspace.h"
#include "tags_page.h"
#include "thumbnail_cache.h"
#include "video_list_model.h"
#include "video_list_view.h"
#include "whisper_model.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Types `text` into the main screen's search field and gives the one card its answer shows, once
// it is there; nothing when the answer shows another number of cards.
std::optional<VideoCard> onlyCardFor(MyApp& app, const QString& text) {
    auto* main = app.findChild<MainPage*>();
    main->frame()->searchField()->setText(text);
    QTest::keyClick(main->frame()->searchField(), Qt::Key_Return);
    VideoListModel* model = main->listView()->videoModel();
    if (!QTest::qWaitFor([&] { return model->rowCount() == 1; }, 10000))
        return std::nullopt;
    return model->cardAt(0);
}

} // namespace

class EndToEndTest : public ServicesTest {
    Q_OBJECT

private:
    MediaServiceProcess m_service;

private slots:
    void initTestCase() {
        QVERIFY(m_service.start({QStringLiteral("--transcribe-delay-ms"), QStringLiteral("200")}));
    }
    void init() override {
        ServicesTest::init();
        pointClientAt(m_service.baseAddress());
    }

    void searchShowsTheLibrarysCardsWithPictures();
    void downloadPlayReadTagsAndHistory();
    void wordSaidOpensAtItsMoment();
    void transcriptRaceKeepsTheUsersEdits();
    void folderLibraryFromSearchToHistory();
    void spokenTranscriptOpensInTheReader();
};

#ifndef Q_MOC_RUN

void EndToEndTest::searchShowsTheLibrarysCardsWithPictures() {
    Workspace workspace;
    ConsoleCapture console;
    AppWindow window({520, 1400});
    MyApp& app = window.app;
    auto* main = app.findChild<MainPage*>();
    QCOMPARE(main->emptyText(),
             QStringLiteral("Введите запрос в поле «Поиск» или выберите «Теги»"));

    QLineEdit* field = main->frame()->searchField();
    QTest::keyClicks(field, QStringLiteral("Space"));
    QTest::keyClick(field, Qt::Key_Return);

    VideoListModel* model = main->listView()->videoModel();
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, 10000);
    QCOMPARE(model->cardAt(0)->title, QStringLiteral("Первый полёт человека в космос"));
    QCOMPARE(model->cardAt(1)->title, QStringLiteral("Как устроена Солнечная система"));
    QVERIFY(workspace.read(QStringLiteral("assets/test.json")).contains("Солнечная"));

    ThumbnailCache* cache = app.navigator()->thumbnails();
    QPixmap picture;
    for (int row = 0; row < 2; ++row) {
        QTRY_COMPARE_WITH_TIMEOUT(cache->request(model->cardAt(row)->thumb, &picture),
                                  ThumbnailCache::State::Ready, 10000);
        QCOMPARE(picture.size(), QSize(480, 270));
    }

    // A later main screen starts with what that search stored.
    app.navigator()->openMain();
    auto* second = qobject_cast<MainPage*>(app.navigator()->top());
    QCOMPARE(second->listView()->videoModel()->rowCount(), 2);

    QDir().mkpath(QStringLiteral(SCREENSHOT_FOLDER));
    app.resize(520, 900);
    app.navigator()->back();
    QCoreApplication::processEvents();
    QVERIFY(app.grab().save(QStringLiteral(SCREENSHOT_FOLDER "/end_to_end.png")));
}

namespace {

QByteArray libraryFile(const QString& relative) {
    QFile file(QStringLiteral(MEDIA_SERVICE_LIBRARY "/") + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// What a user does with one video, through the real service: download, play, read and edit
// the transcript, search by tags, and find the video again in the history.
void EndToEndTest::downloadPlayReadTagsAndHistory() {
    const QString id = QStringLiteral("sQ9xe1Mo3Em");
    Workspace workspace;
    TemporaryDownloads downloads;
    RecordingLauncher::Record& launcher = RecordingLauncher::install();
    ConsoleCapture console;
    AppWindow window({480, 860});
    MyApp& app = window.app;
    QSignalSpy messages(app.messages(), &MessageArea::posted);
    Navigator& navigator = *app.navigator();
    const auto top = [&] { return navigator.top(); };

    auto* main = app.findChild<MainPage*>();
    main->frame()->searchField()->setText(QStringLiteral("космос"));
    QTest::keyClick(main->frame()->searchField(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(main->listView()->videoModel()->rowCount(), 1, 10000);
    const QRect card = main->listView()->visualRect(main->listView()->videoModel()->index(0));
    QTest::mouseClick(main->listView()->viewport(), Qt::LeftButton, {}, card.center());
    auto* player = qobject_cast<PlayerPage*>(top());
    QVERIFY(player);

    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Скачать видео")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 10000);
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("Видео успешно установлено"));
    QCOMPARE(downloads.read(id + QStringLiteral(".mp4")),
             libraryFile(QStringLiteral("media/") + id + QStringLiteral(".mp4")));
    QVERIFY(workspace.readHistory().startsWith(
        (QStringLiteral("[{\"id\":\"") + id + QLatin1Char('"')).toUtf8()));

    // The subtitles with their times, beside the video under the same name.
    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Скачать субтитры")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 4, 10000); // "Это может занять…", then the outcome
    QCOMPARE(messages.at(3).at(0).toString(), QStringLiteral("Субтитры успешно установлены"));
    const QByteArray subtitles = downloads.read(id + QStringLiteral(".srt"));
    QVERIFY2(subtitles.startsWith("1\n00:00:00,000 --> 00:00:0"), subtitles.constData());
    QVERIFY(subtitles.contains("\nПервый полёт человека в космос.\n"));

    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Воспроизвести видео")),
                      Qt::LeftButton);
    QCOMPARE(launcher.opened,
             QList<QUrl>{QUrl::fromLocalFile(downloads.path(id + QStringLiteral(".mp4")))});

    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Читалка")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ReaderPage*>(top()),
                             Services::current().durations.readerWaitMs + 3000);
    auto* reader = qobject_cast<ReaderPage*>(top());
    const QString transcript =
        QString::fromUtf8(libraryFile(QStringLiteral("media/") + id + QStringLiteral(".txt")));
    QTRY_COMPARE(reader->editor()->toPlainText(), transcript);

    // The find line: Ctrl+F opens it; case and ё fold; every match is counted and highlighted;
    // Enter and F3 go on, Shift+F3 back, round the ends; Escape closes it, the text untouched.
    // Ctrl+F from anywhere on the screen: the top bar's search field here.
    reader->frame()->searchField()->setFocus();
    QTest::keyClick(reader->frame()->searchField(), Qt::Key_F, Qt::ControlModifier);
    FindLine* find = reader->findLine();
    QVERIFY(find->isVisible());
    QVERIFY(find->field()->hasFocus());
    find->field()->setText(QStringLiteral("ПОЛЕТ")); // typed: QTest types ASCII only
    QCOMPARE(find->counter()->text(), QStringLiteral("1 из 1"));
    QCOMPARE(reader->editor()->textCursor().selectedText(), QStringLiteral("полёт"));
    find->field()->setText(QStringLiteral("по"));
    const qsizetype all = FindLine::folded(transcript).count(QStringLiteral("по"));
    QVERIFY(all >= 3);
    const auto counted = [&](int n) { return QStringLiteral("%1 из %2").arg(n).arg(all); };
    QCOMPARE(find->counter()->text(), counted(1));
    QCOMPARE(reader->editor()->extraSelections().size(), all);
    QTest::keyClick(find->field(), Qt::Key_Return);
    QCOMPARE(find->counter()->text(), counted(2));
    QTest::keyClick(find->field(), Qt::Key_F3);
    QCOMPARE(find->counter()->text(), counted(3));
    QTest::keyClick(find->field(), Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(find->field(), Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(find->field(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(find->counter()->text(), counted(int(all)));
    find->field()->setText(QStringLiteral("нет такого"));
    QCOMPARE(find->counter()->text(), QStringLiteral("Не найдено"));
    QTest::keyClick(find->field(), Qt::Key_Escape);
    QCOMPARE(top(), reader); // Escape closed the line, not the screen
    QVERIFY(!find->isVisible());
    QVERIFY(reader->editor()->extraSelections().isEmpty());
    QVERIFY(reader->editor()->hasFocus());
    QVERIFY(!reader->editor()->document()->isModified());
    QCOMPARE(reader->editor()->toPlainText(), transcript);
    reader->editor()->moveCursor(QTextCursor::End);

    reader->editor()->appendPlainText(QStringLiteral("Моя заметка."));
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QCOMPARE(QString::fromUtf8(downloads.read(id + QStringLiteral(".txt"))),
             transcript + QStringLiteral("\nМоя заметка."));
    QTest::mouseClick(reader->frame()->topButton(), Qt::LeftButton);
    QCOMPARE(top(), player);
    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Читалка")), Qt::LeftButton);
    reader = qobject_cast<ReaderPage*>(top());
    QVERIFY(reader);
    QTRY_VERIFY(reader->editor()->toPlainText().endsWith(QStringLiteral("Моя заметка.")));

    // Tags: Космос, then Спорт.
    QTest::mouseClick(reader->frame()->homeButton(), Qt::LeftButton);
    QTest::mouseClick(qobject_cast<MainPage*>(top())->frame()->topButton(), Qt::LeftButton);
    auto* tags = qobject_cast<TagsPage*>(top());
    QVERIFY(tags);
    QTest::mouseClick(tags->tiles()[6], Qt::LeftButton);
    QTest::mouseClick(tags->tiles()[9], Qt::LeftButton);
    QTest::mouseClick(tags->confirmButton(), Qt::LeftButton);
    QVERIFY(qobject_cast<MainPage*>(top()));
    QTRY_VERIFY_WITH_TIMEOUT(
        workspace.read(QStringLiteral("assets/test.json")).contains("tA7yk5Bw1Lt"), 10000);
    const QByteArray results = workspace.read(QStringLiteral("assets/test.json"));
    for (const char* found : {"sQ9xe1Mo3Em", "sW3fa6No8Fn", "tO2cm9Ea4Ks", "tA7yk5Bw1Lt"})
        QVERIFY2(results.contains(found), found);

    // History: the video acted on is first, and opens its details again.
    QTest::mouseClick(qobject_cast<MainPage*>(top())->frame()->historyButton(), Qt::LeftButton);
    auto* history = qobject_cast<HistoryPage*>(top());
    QVERIFY(historyShown(history));
    QCOMPARE(history->listView()->videoModel()->cardAt(0)->id, id);
    const QRect first =
        history->listView()->visualRect(history->listView()->videoModel()->index(0));
    QTest::mouseClick(history->listView()->viewport(), Qt::LeftButton, {}, first.center());
    auto* again = qobject_cast<PlayerPage*>(top());
    QVERIFY(again);
    QCOMPARE(QString::fromStdString(again->historyVideos()[0]["id"].get<std::string>()), id);
    QCoreApplication::processEvents();
    QVERIFY(app.grab().save(QStringLiteral(SCREENSHOT_FOLDER "/end_to_end_details.png")));
}

// A word that only the video's speech has: its card says when it was said, and its details
// download the minute around that moment, which then opens.
void EndToEndTest::wordSaidOpensAtItsMoment() {
    const QString id = QStringLiteral("sQ9xe1Mo3Em");
    Workspace workspace;
    TemporaryDownloads downloads;
    RecordingLauncher::Record& launcher = RecordingLauncher::install();
    ConsoleCapture console;
    AppWindow window({480, 860});
    MyApp& app = window.app;
    QSignalSpy messages(app.messages(), &MessageArea::posted);

    // "…поднялся над Байконуром." is said from 9.5 s on.
    const std::optional<VideoCard> card = onlyCardFor(app, QStringLiteral("байконур"));
    QVERIFY(card);
    QCOMPARE(card->id, id);
    QCOMPARE(card->saidAt, 9.5);
    QVERIFY2(card->simpleData.startsWith(QStringLiteral("0:09 · ")), qPrintable(card->simpleData));
    QVERIFY(card->watchAt.isEmpty()); // the sample library has no watch pages
    QVERIFY(workspace.read(QStringLiteral("assets/test.json")).contains(R"("said_at":9.5)"));

    auto* main = app.findChild<MainPage*>();
    const QRect shown = main->listView()->visualRect(main->listView()->videoModel()->index(0));
    QTest::mouseClick(main->listView()->viewport(), Qt::LeftButton, {}, shown.center());
    auto* player = qobject_cast<PlayerPage*>(app.navigator()->top());
    QVERIFY(player);
    for (QPushButton* button : player->findChildren<QPushButton*>())
        QVERIFY(!button->text().startsWith(QStringLiteral("Смотреть с")));
    QDir().mkpath(QStringLiteral(SCREENSHOT_FOLDER));
    QCoreApplication::processEvents();
    QVERIFY(app.grab().save(QStringLiteral(SCREENSHOT_FOLDER "/details_moment.png")));

    // The service cuts the clip with ffmpeg, which the Windows suite's service does not have.
    REQUIRE_MEDIA_TOOLS();
    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Скачать фрагмент")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 20000);
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("Фрагмент успешно установлен"));
    const QString clip = id + QStringLiteral("-0m09s.mp4");
    QCOMPARE(downloads.files(), QStringList{clip});
    // The minute from ten seconds before: the whole of this 13-second video.
    const double duration = mediaDuration(downloads.path(clip).toStdString());
    QVERIFY2(duration > 12 && duration < 14, qPrintable(QString::number(duration)));
    QVERIFY(mediaFormat(downloads.path(clip).toStdString()).contains(QStringLiteral("mp4")));
    QCOMPARE(launcher.opened, QList<QUrl>{QUrl::fromLocalFile(downloads.path(clip))});
    QVERIFY(workspace.readHistory().startsWith(
        (QStringLiteral("[{\"id\":\"") + id + QLatin1Char('"')).toUtf8()));
}

// The race that once lost a user's edits, against a service whose transcription takes longer
// than the details screen waits: "Читалка", back, "Читалка" again, edit and save; then the answer
// of a later request lands. Nothing may replace the saved file.
void EndToEndTest::transcriptRaceKeepsTheUsersEdits() {
    MediaServiceProcess slow;
    // Five times the reader's wait: it opens, without a transcript, well before the answer.
    QVERIFY(slow.start({QStringLiteral("--transcribe-delay-ms"),
                        QString::number(5 * Services::current().durations.readerWaitMs)}));
    pointClientAt(slow.baseAddress());
    const QString id = QStringLiteral("sQ9xe1Mo3Em");
    Workspace workspace;
    TemporaryDownloads downloads;
    ConsoleCapture console;
    AppWindow window;
    MyApp& app = window.app;
    Navigator& navigator = *app.navigator();
    const auto top = [&] { return navigator.top(); };
    navigator.openDetails(VideoCard{QStringLiteral("Видео"), QString(), QString(), id});
    auto* player = qobject_cast<PlayerPage*>(top());

    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Читалка")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ReaderPage*>(top()),
                             Services::current().durations.readerWaitMs + 1000);
    auto* reader = qobject_cast<ReaderPage*>(top());
    QTRY_COMPARE(reader->statusMessage(), QStringLiteral("Подождите немного и попробуйте снова"));
    QTest::mouseClick(reader->frame()->topButton(), Qt::LeftButton);
    QCOMPARE(top(), player);

    // Still under way: this press joins it, and the reader opens when it lands.
    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Читалка")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ReaderPage*>(top()),
                             Services::current().durations.readerWaitMs + 3000);
    reader = qobject_cast<ReaderPage*>(top());
    QTRY_VERIFY_WITH_TIMEOUT(!reader->editor()->toPlainText().isEmpty(), 5000);
    reader->editor()->appendPlainText(QStringLiteral("Моя правка."));
    QTest::mouseClick(reader->saveButton(), Qt::LeftButton);
    QCOMPARE(reader->statusMessage(), QStringLiteral("Изменения успешно сохранены"));
    const QByteArray saved = downloads.read(id + QStringLiteral(".txt"));
    QVERIFY(saved.endsWith("Моя правка."));
    QCOMPARE(console.out.count(QStringLiteral("мяу ") + id + QStringLiteral(".txt")), 1);

    // Should any other request's answer land after the save, it finds the file and keeps it.
    download_text(idToUrl(id), id);
    QTRY_VERIFY_WITH_TIMEOUT(
        console.out.contains(id + QStringLiteral(".txt is kept: a transcript was there already")),
        10000);
    QCOMPARE(downloads.read(id + QStringLiteral(".txt")), saved);
    QCOMPARE(downloads.files(), QStringList{id + QStringLiteral(".txt")});
}

// The same application against the service on a folder of media that the test makes with
// ffmpeg: the search finds the video by its title tag, its picture is a frame of it, the video
// arrives as an MP4 copy and the audio as an MP3; the folder has no transcript for it.
void EndToEndTest::folderLibraryFromSearchToHistory() {
    QTemporaryDir folder;
    const QString library = folder.filePath(QStringLiteral("Видео"));
    QVERIFY(QDir().mkpath(library));
    REQUIRE_MEDIA_TOOLS();
    QVERIFY(makeMedia(generated(QStringLiteral("testsrc=size=320x180:rate=10:duration=2")) +
                      generated(QStringLiteral("sine=duration=2")) +
                      QStringList{QStringLiteral("-shortest"), QStringLiteral("-metadata"),
                                  QStringLiteral("title=Ёжик в тумане"),
                                  library + QStringLiteral("/ёжик.mkv")}));
    MediaServiceProcess service;
    QVERIFY(service.start({QStringLiteral("--library"), library, QStringLiteral("--cache"),
                           folder.filePath(QStringLiteral("cache"))}));
    pointClientAt(service.baseAddress());
    Workspace workspace;
    TemporaryDownloads downloads;
    ConsoleCapture console;
    AppWindow window({480, 860});
    MyApp& app = window.app;
    Navigator& navigator = *app.navigator();

    const auto found = onlyCardFor(app, QStringLiteral("ежик"));
    QVERIFY(found);
    const VideoCard& card = *found;
    QCOMPARE(card.title, QStringLiteral("Ёжик в тумане"));
    QCOMPARE(card.simpleData, QStringLiteral("0:02 · видео"));
    QPixmap picture;
    QTRY_COMPARE_WITH_TIMEOUT(navigator.thumbnails()->request(card.thumb, &picture),
                              ThumbnailCache::State::Ready, 10000);
    QCOMPARE(picture.width(), 480);

    navigator.openDetails(card);
    auto* player = qobject_cast<PlayerPage*>(navigator.top());
    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Скачать видео")), Qt::LeftButton);
    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Скачать аудио")), Qt::LeftButton);
    const QString id = *card.id;
    QTRY_VERIFY_WITH_TIMEOUT(downloads.exists(id + QStringLiteral(".mp4")) &&
                                 downloads.exists(id + QStringLiteral(".mp3")),
                             30000);
    QCOMPARE(downloads.read(id + QStringLiteral(".mp4")).mid(4, 4), QByteArray("ftyp"));
    const QByteArray mp3 = downloads.read(id + QStringLiteral(".mp3"));
    QVERIFY(mp3.startsWith("ID3") || (mp3.size() > 1 && uchar(mp3[0]) == 0xFF));
    QVERIFY(workspace.readHistory().startsWith(
        (QStringLiteral("[{\"id\":\"") + id + QLatin1Char('"')).toUtf8()));

    // No transcript beside the file: the reader says so.
    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Читалка")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ReaderPage*>(navigator.top()), 10000);
    QTRY_COMPARE(qobject_cast<ReaderPage*>(navigator.top())->statusMessage(),
                 QStringLiteral("Не удалось получить расшифровку: служба ответила ошибкой 503"));
}

// The service with the speech engine on a folder whose audio has no text beside it: "Читалка"
// opens the reader with what the engine heard, as the application saved it. The model has the
// tiny shape and pseudo-random weights (no real one can be fetched here), so what it heard is
// noise: the text is compared with the saved file, not with the words spoken.
void EndToEndTest::spokenTranscriptOpensInTheReader() {
#ifndef MEDIA_SERVICE_HAS_WHISPER
    QSKIP("media-service is built without whisper.cpp (scripts/install-deps fetches it)");
#else
    QTemporaryDir folder;
    const QString library = folder.filePath(QStringLiteral("Аудио"));
    QVERIFY(QDir().mkpath(library));
    REQUIRE_MEDIA_TOOLS();
    QVERIFY(makeSpeech(QStringLiteral("Сегодня мы говорим о космосе и звёздах."),
                       {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                        library + QStringLiteral("/речь.mp3")}));
    const QString speechModel = folder.filePath(QStringLiteral("tiny.bin"));
    std::string error;
    QVERIFY2(writeWhisperModel(speechModel.toStdString(), *whisperShape("tiny"), 1, error),
             error.c_str());
    MediaServiceProcess service;
    QVERIFY(
        service.start({QStringLiteral("--library"), library, QStringLiteral("--cache"),
                       folder.filePath(QStringLiteral("cache")), QStringLiteral("--speech-model"),
                       speechModel, QStringLiteral("--speech-threads"), QStringLiteral("2")}));
    pointClientAt(service.baseAddress());
    Workspace workspace;
    TemporaryDownloads downloads;
    ConsoleCapture console;
    AppWindow window({480, 860});
    MyApp& app = window.app;
    Navigator& navigator = *app.navigator();

    const auto found = onlyCardFor(app, QStringLiteral("речь"));
    QVERIFY(found);
    const VideoCard& card = *found;
    navigator.openDetails(card);
    auto* player = qobject_cast<PlayerPage*>(navigator.top());
    QTest::mouseClick(buttonLabelled(player, QStringLiteral("Читалка")), Qt::LeftButton);
    const QString saved = *card.id + QStringLiteral(".txt");
    QTRY_VERIFY_WITH_TIMEOUT(downloads.exists(saved), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ReaderPage*>(navigator.top()), 10000);
    auto* reader = qobject_cast<ReaderPage*>(navigator.top());
    QTRY_COMPARE(reader->editor()->toPlainText(), QString::fromUtf8(downloads.read(saved)));
#endif
}

#endif

QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
