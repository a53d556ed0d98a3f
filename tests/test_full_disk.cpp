// Every writer of the application on a full disk: a small tmpfs filled to its last byte. Each
// fails with what the system said, leaves the file there as it was, and leaves no temporary
// file behind; once there is room again the same write succeeds. The same file system made
// read-only is what a write-protected assets/ looks like at start.

#include "assets_folder.h"
#include "get_data.h"
#include "history.h"
#include "media_download.h"
#include "my_app.h"
#include "navigator.h"
#include "reader_page.h"
#include "support/full_disk.h"
#include "support/scripted_server.h"
#include "support/test_services.h"
#include "support/workspace.h"
#include "whole_file.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <cerrno>
#include <span>
#include <vector>

namespace {

const QByteArray kOld = R"([{"id":"old","title":"Сохранённое"}])";

// What a writer reports, one way or another: its error line, empty when it said it succeeded.
using Writer = std::function<QString()>;

QString outcome(const IoResult& result) {
    return result ? QString() : result.error;
}

// A download to its end: the console line that says how it went, when it failed.
QString downloaded(void (*download)(const QString&, const QString&, QObject*, SavedHandler),
                   const QString& name) {
    ConsoleCapture console;
    std::optional<bool> saved;
    QObject receiver;
    download(QStringLiteral("https://www.youtube.com/watch?v=v1"), name, &receiver,
             [&saved](const Saved& ok) { saved = ok.saved; });
    if (!QTest::qWaitFor([&saved] { return saved.has_value(); }, 10000))
        return QStringLiteral("no outcome");
    return *saved ? QString() : console.out.join(QLatin1Char('\n'));
}

} // namespace

class FullDiskTest : public ServicesTest {
    Q_OBJECT

private slots:
    void writersLoseNothing_data() {
        QTest::addColumn<bool>("inDownloads"); // the full disk holds Downloads, not assets/
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("before"); // empty: no file there
        QTest::addColumn<QByteArray>("after");  // what a write with room leaves
        QTest::addColumn<Writer>("write");

        const QByteArray list = R"([{"id":"new"}])";
        QTest::newRow("search results") << false << QStringLiteral("test.json") << kOld << list
                                        << Writer([list] { return outcome(saveDataToFile(list)); });
        QTest::newRow("history")
            << false << QStringLiteral("history.json") << kOld
            << QByteArray(R"([{"id":"new"},{"id":"old","title":"Сохранённое"}])") << Writer([list] {
                   ConsoleCapture console;
                   const IoResult result = saveHistoryAndWait(Json::parse(list.toStdString()));
                   if (result)
                       return QString();
                   // The console says it too, with the same reason.
                   return console.out.value(0).contains(result.error) ? result.error
                                                                      : QStringLiteral("?");
               });
        QTest::newRow("the reader's save")
            << true << QStringLiteral("v1.txt") << QByteArray("Мой текст, 31 байт.")
            << QByteArray("Мой текст, 31 байт. Ещё.") << Writer([] {
                   ConsoleCapture console;
                   MyApp app(Services::current());
                   app.navigator()->openReader(QStringLiteral("v1"));
                   auto* reader = qobject_cast<ReaderPage*>(app.navigator()->top());
                   if (!reader || !QTest::qWaitFor([reader] {
                           return !reader->editor()->toPlainText().isEmpty();
                       }))
                       return QStringLiteral("no reader");
                   reader->editor()->moveCursor(QTextCursor::End);
                   reader->editor()->insertPlainText(QStringLiteral(" Ещё."));
                   reader->saveButton()->click();
                   const QString line = reader->statusMessage();
                   if (line == QStringLiteral("Изменения успешно сохранены"))
                       return QString();
                   // The user's words on the screen, the system's in the console.
                   return line == QStringLiteral("Ошибка при сохранении файла: на диске нет места")
                              ? console.out.join(QLatin1Char('\n'))
                              : line;
               });
        QTest::newRow("a transcript")
            << true << QStringLiteral("v1.txt") << QByteArray() << QByteArray("Текст расшифровки")
            << Writer([] { return downloaded(download_text, QStringLiteral("v1")); });
        QByteArray big(300 * 1024 + 5, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i % 251);
        QTest::newRow("a large file written past the system's cache")
            << true << QStringLiteral("big.mp4") << QByteArray("old video") << big << Writer([big] {
                   const QString target =
                       downloadsFilePath(QStringLiteral("big"), QStringLiteral(".mp4")).path;
                   IoResult failure;
                   auto part = PartFile::create(target, &failure);
                   if (!part)
                       return failure.error;
                   part->writePastTheCache();
                   std::vector<QByteArray> pieces;
                   for (qsizetype at = 0; at < big.size(); at += 26 * 1024 + 7)
                       pieces.push_back(big.mid(at, 26 * 1024 + 7));
                   if (IoResult written = part->write(std::span<const QByteArray>(pieces));
                       !written)
                       return written.error;
                   const PartFile::Committed committed = part->commit(/*replace=*/true);
                   return committed.outcome == PartFile::Commit::Done ? QString()
                                                                      : committed.failure.error;
               });
        QTest::newRow("a video over an older one")
            << true << QStringLiteral("clip.mp4") << QByteArray("old video")
            << QByteArray(64 * 1024, 'v')
            << Writer([] { return downloaded(download_video, QStringLiteral("clip")); });
    }

    void writersLoseNothing() {
        QFETCH(bool, inDownloads);
        QFETCH(QString, file);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(Writer, write);

        ScriptedServer server;
        server.routes().Post("/transcribe_audio",
                             [](const httplib::Request&, httplib::Response& res) {
                                 res.set_content("Текст расшифровки", "text/plain; charset=utf-8");
                             });
        server.routes().Post("/download_video",
                             [](const httplib::Request&, httplib::Response& res) {
                                 res.set_content(std::string(64 * 1024, 'v'), "video/mp4");
                             });
        server.start();
        pointClientAt(server.baseAddress());

        Workspace workspace;
        TemporaryDownloads downloads;
        const QString folder =
            inDownloads ? downloads.path() : workspace.path(QStringLiteral("assets"));
        FullDisk disk(folder);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.whyNot()));
        const QString path = folder + QLatin1Char('/') + file;
        if (!before.isEmpty())
            TemporaryFolder::writeFile(path, before);
        const QStringList files = disk.files();
        disk.fill();

        const QString failure = write();
        QVERIFY2(failure.contains(qt_error_string(ENOSPC)), qPrintable(failure));
        QCOMPARE(TemporaryFolder::readFile(path), before);
        QCOMPARE(QFile::exists(path), !before.isEmpty());
        QCOMPARE(disk.files(), files); // no temporary file is left

        disk.makeRoom();
        QCOMPARE(write(), QString());
        QCOMPARE(TemporaryFolder::readFile(path), after);
        QCOMPARE(disk.files(), QStringList(file));
    }

    // A start whose assets/ takes no file says so, naming the folder (the window shows it:
    // test_host_window).
    void aReadOnlyAssetsFolderIsTold() {
        Workspace workspace;
        const QString folder = workspace.path(QStringLiteral("assets"));
        FullDisk disk(folder);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.whyNot()));
        QCOMPARE(assetsFolderProblem(), QString());
        QVERIFY(disk.makeReadOnly());
        QCOMPARE(assetsFolderProblem(),
                 QStringLiteral("Папка %1 недоступна для записи (файл или диск только для "
                                "чтения): история и результаты поиска не сохранятся")
                     .arg(QDir::toNativeSeparators(folder)));
        QCOMPARE(disk.files(), QStringList()); // the trial file went with the first look
    }
};

QTEST_MAIN(FullDiskTest)
#include "test_full_disk.moc"
