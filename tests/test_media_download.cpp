// Downloads and transcripts against scripted HTTP servers on 127.0.0.1, into a temporary
// Downloads folder: what is sent, what is saved, what is logged, and what is left after a failure.

#include "leftovers.h"
#include "media_download.h"
#include "network.h"
#include "platform_services.h"
#include "settings.h"
#include "support/part_writer.h"
#include "support/scripted_server.h"
#include "support/test_services.h"
#include "support/workspace.h"

#include <QNetworkReply>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

enum class Kind { Video, Audio, Text, Subtitles };

struct Run {
    bool done = false;
    bool saved = false;
    QString reason;
};

// Starts one download of the kind and waits for its end.
Run download(Kind kind, const QString& id, QObject* receiver) {
    auto run = std::make_shared<Run>();
    const auto done = [run](const Saved& saved) {
        run->saved = saved;
        run->reason = saved.reason;
        run->done = true;
    };
    const QString url = QStringLiteral("https://www.youtube.com/watch?v=") + id;
    switch (kind) {
    case Kind::Video:
        download_video(url, id, receiver, done);
        break;
    case Kind::Audio:
        download_audio(url, id, receiver, done);
        break;
    case Kind::Text:
        download_text(url, id, receiver, done);
        break;
    case Kind::Subtitles:
        download_subtitles(url, id, receiver, done);
        break;
    }
    [&] { QTRY_VERIFY_WITH_TIMEOUT(run->done, 20000); }();
    return *run;
}

QString extensionOf(Kind kind) {
    return kind == Kind::Video       ? QStringLiteral(".mp4")
           : kind == Kind::Audio     ? QStringLiteral(".mp3")
           : kind == Kind::Subtitles ? QStringLiteral(".srt")
                                     : QStringLiteral(".txt");
}

QByteArray patterned(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Answers every media endpoint with the status and body given, the body in small chunks.
void serve(ScriptedServer& server, int status, const QByteArray& body) {
    const auto handler = [status, body](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_chunked_content_provider(
            "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                if (offset >= size_t(body.size())) {
                    sink.done();
                    return true;
                }
                const size_t n = std::min<size_t>(1000, size_t(body.size()) - offset);
                return sink.write(body.constData() + offset, n);
            });
    };
    for (const char* path :
         {"/download_video", "/download_audio", "/transcribe_audio", "/subtitles"})
        server.routes().Post(path, handler);
}

} // namespace

class MediaDownloadTest : public ServicesTest {
    Q_OBJECT

private slots:
    // Qt warns when a reply is ended twice (an aborted refusal): no transfer may make it.
    void init() override {
        ServicesTest::init();
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^QNetwork")));
    }

    void savesWhatAnswers_data();
    void savesWhatAnswers();
    void refusedAnswerEndsWhateverItsBody_data();
    void refusedAnswerEndsWhateverItsBody();
    void transcriptNeverReplacesAFile();
    void secondTranscriptionJoinsTheFirst();
    void sendsTheAddress_data();
    void sendsTheAddress();
    void refusedConnectionLeavesNothing();
    void transferCutInTheMiddleKeepsTheEarlierFile();
    void identifiersThatAreNotFileNamesWriteNothing_data();
    void identifiersThatAreNotFileNamesWriteNothing();
    void secondDownloadReplacesTheFirstAndKindsLieSideBySide();
    void noDownloadsFolderIsAFailure();
    void whatAKilledCopyLeftIsRemoved();
    void silenceFailsOnlyAServiceThatIsGone();
    void destroyedReceiverIsNotCalled();
    void readBufferStaysBoundedWhileNobodyReads();
    void largeBodyArrivesWhole();
    void idToUrlAndThePathRule();
};

void MediaDownloadTest::savesWhatAnswers_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("line");

    const QByteArray media = patterned(300 * 1000 + 17);
    const QByteArray text = "\xEF\xBB\xBFПервая строка\r\nвторая\n";
    QTest::newRow("video in many chunks")
        << int(Kind::Video) << 200 << media << QStringLiteral("мяу downloaded_video.mp4");
    QTest::newRow("audio in many chunks")
        << int(Kind::Audio) << 200 << media << QStringLiteral("мяу downloaded_audio.mp3");
    QTest::newRow("transcript kept byte for byte")
        << int(Kind::Text) << 200 << text << QStringLiteral("мяу abc.txt");
    QTest::newRow("subtitles") << int(Kind::Subtitles) << 200
                               << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nДа\n\n")
                               << QStringLiteral("мяу abc.srt");
    QTest::newRow("subtitles, no times")
        << int(Kind::Subtitles) << 404 << QByteArray("no times") << QStringLiteral("не мяу: 404");
    // A 200 without a body is no video; an empty transcript is a transcript.
    QTest::newRow("video, empty body") << int(Kind::Video) << 200 << QByteArray()
                                       << QStringLiteral("не мяу: the service sent no data");
    QTest::newRow("audio, empty body") << int(Kind::Audio) << 200 << QByteArray()
                                       << QStringLiteral("не мяу: the service sent no data");
    QTest::newRow("transcript, empty body")
        << int(Kind::Text) << 200 << QByteArray() << QStringLiteral("мяу abc.txt");
    // Every status the server sent is logged as that status, whatever Qt's error code for it.
    for (int status : {201, 204, 300, 304, 400, 401, 404, 418, 500, 503}) {
        QTest::addRow("video %d", status) << int(Kind::Video) << status << QByteArray("refused")
                                          << QStringLiteral("не мяу: %1").arg(status);
        QTest::addRow("transcript %d", status) << int(Kind::Text) << status << QByteArray()
                                               << QStringLiteral("не мяу: %1").arg(status);
    }
}

void MediaDownloadTest::savesWhatAnswers() {
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, line);

    ScriptedServer server;
    serve(server, status, body);
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    const QString name = QStringLiteral("abc") + extensionOf(Kind(kind));
    // A failure leaves an earlier video as it was (transcripts: see transcriptNeverReplaces...).
    const bool earlier = Kind(kind) != Kind::Text;
    if (earlier)
        downloads.write(name, "earlier");
    ConsoleCapture console;

    const Run run = download(Kind(kind), QStringLiteral("abc"), this);

    QCOMPARE(console.out, QStringList{line});
    // Subtitles without times say so in the user's words; any other refusal by its status.
    if (Kind(kind) == Kind::Subtitles && status == 404)
        QCOMPARE(run.reason, kNoTimedSubtitles);
    const bool saved = line.startsWith(QStringLiteral("мяу "));
    QCOMPARE(run.saved, saved);
    if (saved || earlier) {
        QCOMPARE(downloads.read(name), saved ? body : QByteArray("earlier"));
        QCOMPARE(downloads.files(), QStringList{name}); // no temporary file left behind
    } else {
        QCOMPARE(downloads.files(), QStringList{});
    }
}

void MediaDownloadTest::refusedAnswerEndsWhateverItsBody_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("size");
    for (int status : {404, 500})
        for (int size : {400 << 10, 2 << 20, 50 << 20})
            QTest::addRow("%d, %d KiB", status, size >> 10) << status << size;
}

// A refused answer is never read, so nobody makes room in the bounded read buffer: the
// operation must end as soon as the status is known, not when the body is in.
void MediaDownloadTest::refusedAnswerEndsWhateverItsBody() {
    QFETCH(int, status);
    QFETCH(int, size);
    ScriptedServer server;
    server.routes().Post("/download_video", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content_provider(
            size_t(size), "text/plain", [](size_t, size_t length, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, 'e');
                return sink.write(block.data(), std::min(length, block.size()));
            });
    });
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    ConsoleCapture console;

    QVERIFY(!download(Kind::Video, QStringLiteral("abc"), this).saved);
    QCOMPARE(console.out, QStringList{QStringLiteral("не мяу: %1").arg(status)});
    QVERIFY(downloads.files().isEmpty());
}

void MediaDownloadTest::transcriptNeverReplacesAFile() {
    ScriptedServer server;
    serve(server, 200, "the service's transcript");
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    downloads.write(QStringLiteral("abc.txt"), "the user's edits");
    ConsoleCapture console;

    QVERIFY(download(Kind::Text, QStringLiteral("abc"), this).saved);
    QCOMPARE(downloads.read(QStringLiteral("abc.txt")), QByteArray("the user's edits"));
    QCOMPARE(downloads.files(), QStringList{QStringLiteral("abc.txt")});
    QCOMPARE(console.out,
             QStringList{QStringLiteral("abc.txt is kept: a transcript was there already")});
}

// A second request for the transcript of a video whose transcription is under way sends
// nothing: it waits for the first one's outcome.
void MediaDownloadTest::secondTranscriptionJoinsTheFirst() {
    std::atomic<int> requests = 0;
    std::atomic<bool> release = false;
    ScriptedServer server;
    server.routes().Post("/transcribe_audio", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content("текст", "text/plain; charset=utf-8");
    });
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    ConsoleCapture console;

    QVERIFY(!transcriptionInFlight(QStringLiteral("abc")));
    int outcomes = 0;
    const auto count = [&](bool saved) { outcomes += saved ? 1 : 100; };
    download_text(QStringLiteral("u"), QStringLiteral("abc"), this, count);
    QTRY_COMPARE(requests.load(), 1);
    QVERIFY(transcriptionInFlight(QStringLiteral("abc")));
    download_text(QStringLiteral("u"), QStringLiteral("abc"), this, count);
    QVERIFY(whenTranscribed(QStringLiteral("abc"), this, count));
    QVERIFY(!whenTranscribed(QStringLiteral("other"), this, count));
    release = true;

    QTRY_COMPARE(outcomes, 3);
    QCOMPARE(requests.load(), 1);
    QVERIFY(!transcriptionInFlight(QStringLiteral("abc")));
    QCOMPARE(downloads.read(QStringLiteral("abc.txt")), QByteArray("текст"));
    QCOMPARE(console.out, QStringList{QStringLiteral("мяу abc.txt")});
}

void MediaDownloadTest::sendsTheAddress_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("video") << int(Kind::Video) << QStringLiteral("/download_video")
                           << QByteArray(R"({"url":"https://www.youtube.com/watch?v=Ab-1_x"})");
    QTest::newRow("audio") << int(Kind::Audio) << QStringLiteral("/download_audio")
                           << QByteArray(R"({"url":"https://www.youtube.com/watch?v=Ab-1_x"})");
    QTest::newRow("transcript")
        << int(Kind::Text) << QStringLiteral("/transcribe_audio")
        << QByteArray(
               R"({"video_url":"https://www.youtube.com/watch?v=Ab-1_x","video_id":"Ab-1_x"})");
}

void MediaDownloadTest::sendsTheAddress() {
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);

    std::mutex lock;
    std::string seenPath, seenBody, seenType;
    ScriptedServer server;
    server.routes().Post(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        seenPath = req.path;
        seenBody = req.body;
        seenType = req.get_header_value("Content-Type");
        res.set_content("x", "application/octet-stream");
    });
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    ConsoleCapture console;

    QVERIFY(download(Kind(kind), QStringLiteral("Ab-1_x"), this).saved);
    std::lock_guard guard(lock);
    QCOMPARE(QString::fromStdString(seenPath), path);
    QCOMPARE(QByteArray::fromStdString(seenBody), body);
    QCOMPARE(QByteArray::fromStdString(seenType), QByteArray("application/json; charset=utf-8"));
}

void MediaDownloadTest::refusedConnectionLeavesNothing() {
    pointClientAt(unreachable());
    TemporaryDownloads downloads;
    ConsoleCapture console;

    QVERIFY(!download(Kind::Video, QStringLiteral("abc"), this).saved);
    QCOMPARE(console.out.size(), 1);
    QVERIFY(console.out[0].startsWith(QStringLiteral("не мяу: ")));
    QVERIFY(console.out[0].size() > QStringLiteral("не мяу: ").size());
    QVERIFY(downloads.files().isEmpty());
}

void MediaDownloadTest::transferCutInTheMiddleKeepsTheEarlierFile() {
    const QByteArray body = patterned(200 * 1000);
    ScriptedServer server;
    server.routes().Post("/download_video", [&](const httplib::Request&, httplib::Response& res) {
        // Announces the whole length, sends half of it, then drops the connection.
        res.set_content_provider(size_t(body.size()), "video/mp4",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= size_t(body.size()) / 2)
                                         return false;
                                     return sink.write(body.constData() + offset, 10000);
                                 });
    });
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    downloads.write(QStringLiteral("abc.mp4"), "the earlier, complete video");
    ConsoleCapture console;

    QVERIFY(!download(Kind::Video, QStringLiteral("abc"), this).saved);
    QCOMPARE(console.out.size(), 1);
    QVERIFY(console.out[0].startsWith(QStringLiteral("не мяу: ")));
    QCOMPARE(downloads.read(QStringLiteral("abc.mp4")), QByteArray("the earlier, complete video"));
    QCOMPARE(downloads.files(), QStringList{QStringLiteral("abc.mp4")});
}

void MediaDownloadTest::identifiersThatAreNotFileNamesWriteNothing_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("parent folder") << QStringLiteral("../x");
    QTest::newRow("slash") << QStringLiteral("a/b");
    QTest::newRow("backslash") << QStringLiteral("a\\b");
    QTest::newRow("colon") << QStringLiteral("c:d");
    QTest::newRow("itself") << QStringLiteral(".");
    QTest::newRow("its parent") << QStringLiteral("..");
    QTest::newRow("empty") << QString();
    for (const char* name : {"CON", "con", "Nul.txt", "aux.tar.gz", "COM1", "lpt9", "PRN "})
        QTest::addRow("device %s", name) << QString::fromLatin1(name);
    QTest::newRow("trailing dot") << QStringLiteral("abc.");
    QTest::newRow("trailing space") << QStringLiteral("abc ");
    for (const char c : {'<', '>', '"', '|', '?', '*', '\t', '\x01'})
        QTest::addRow("character %d", int(c)) << QStringLiteral("a%1b").arg(QLatin1Char(c));
}

void MediaDownloadTest::identifiersThatAreNotFileNamesWriteNothing() {
    QFETCH(QString, id);
    ScriptedServer server;
    serve(server, 200, "body");
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    QTemporaryDir outside; // what ../x would reach
    ConsoleCapture console;

    for (Kind kind : {Kind::Video, Kind::Audio, Kind::Text})
        QVERIFY(!download(kind, id, this).saved);
    QCOMPARE(console.out.size(), 3);
    for (const QString& line : console.out)
        QVERIFY2(line.startsWith(QStringLiteral("не мяу: the name")), qPrintable(line));
    QVERIFY(downloads.files().isEmpty());
    for (const char* name : {"x.mp4", "x.mp3", "x.txt"})
        QVERIFY(!QFile::exists(downloads.path() + QStringLiteral("/../") + QLatin1String(name)));
}

void MediaDownloadTest::secondDownloadReplacesTheFirstAndKindsLieSideBySide() {
    std::atomic<int> calls = 0;
    ScriptedServer server;
    server.routes().Post(
        R"(/download_(video|audio))", [&](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.path + " #" + std::to_string(++calls), "application/octet-stream");
        });
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    ConsoleCapture console;

    QVERIFY(download(Kind::Video, QStringLiteral("v1"), this).saved);
    QCOMPARE(downloads.read(QStringLiteral("v1.mp4")), QByteArray("/download_video #1"));
    QVERIFY(download(Kind::Video, QStringLiteral("v1"), this).saved);
    QCOMPARE(downloads.read(QStringLiteral("v1.mp4")), QByteArray("/download_video #2"));
    QVERIFY(download(Kind::Audio, QStringLiteral("v1"), this).saved);
    QCOMPARE(downloads.read(QStringLiteral("v1.mp3")), QByteArray("/download_audio #3"));
    QCOMPARE(downloads.files(), (QStringList{QStringLiteral("v1.mp3"), QStringLiteral("v1.mp4")}));
    QCOMPARE(console.out, (QStringList{QStringLiteral("мяу downloaded_video.mp4"),
                                       QStringLiteral("мяу downloaded_video.mp4"),
                                       QStringLiteral("мяу downloaded_audio.mp3")}));
}

// A copy of the application killed mid-download leaves its part file: the next download of the
// same file removes it, and the next start removes every such leftover of the client's (beside
// the downloads, the results and the history), but never a part that a running copy still
// writes.
void MediaDownloadTest::whatAKilledCopyLeftIsRemoved() {
    ScriptedServer server;
    serve(server, 200, "whole video");
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    TemporaryDownloads downloads;
    ConsoleCapture console;
    const auto inDownloads = [&](const char* name) {
        return downloads.path(QString::fromUtf8(name));
    };

    PartWriter killed(inDownloads("v1.mp4"));
    PartWriter running(inDownloads("v1.mp4"));
    PartWriter killedTranscript(inDownloads("v1.txt"));
    QVERIFY(!killed.part.isEmpty() && !running.part.isEmpty() && !killedTranscript.part.isEmpty());
    killed.kill();
    killedTranscript.kill();
    QVERIFY(download(Kind::Video, QStringLiteral("v1"), this).saved);
    QCOMPARE(downloads.files(),
             (QStringList{QStringLiteral("v1.mp4"), running.part, killedTranscript.part}));
    QCOMPARE(downloads.read(QStringLiteral("v1.mp4")), QByteArray("whole video"));

    // The next start.
    PartWriter results(workspace.path(QStringLiteral("assets/test.json")));
    PartWriter history(workspace.path(QStringLiteral("assets/history.json")));
    PartWriter audio(inDownloads("v2.mp3"));
    for (PartWriter* writer : {&results, &history, &audio})
        writer->kill();
    QCOMPARE(removeLeftoversOfEarlierRuns().result(), 4);
    QCOMPARE(downloads.files(), (QStringList{QStringLiteral("v1.mp4"), running.part}));
    QCOMPARE(QDir(workspace.path(QStringLiteral("assets"))).entryList(QDir::Files | QDir::Hidden),
             QStringList());
}

// The service may work long before its first byte (yt-dlp, the speech engine): a download waits
// as long as the service answers a question of its own meanwhile, and fails, saying why, when it
// accepts and never answers anything.
void MediaDownloadTest::silenceFailsOnlyAServiceThatIsGone() {
    Services::current().durations.silenceMs = 300;
    TemporaryDownloads downloads;
    {
        ScriptedServer server;
        server.routes().Post(
            "/download_video", [](const httplib::Request&, httplib::Response& res) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // five silences
                res.set_content("slow video", "video/mp4");
            });
        server.start();
        pointClientAt(server.baseAddress());
        ConsoleCapture console;
        QVERIFY(download(Kind::Video, QStringLiteral("slow"), this).saved);
        QCOMPARE(downloads.read(QStringLiteral("slow.mp4")), QByteArray("slow video"));
    }
    QTcpServer hung; // accepts, and never says a word
    QVERIFY(hung.listen(QHostAddress::LocalHost));
    pointClientAt(QStringLiteral("http://127.0.0.1:%1").arg(hung.serverPort()));
    for (const Kind kind : {Kind::Video, Kind::Text}) {
        ConsoleCapture console;
        auto reason = std::make_shared<std::optional<QString>>();
        const auto done = [reason](const Saved& saved) {
            *reason = saved.saved ? u"+"_qs : saved.reason;
        };
        if (kind == Kind::Video)
            download_video(QStringLiteral("https://www.youtube.com/watch?v=gone"),
                           QStringLiteral("gone"), this, done);
        else
            download_text(QStringLiteral("https://www.youtube.com/watch?v=gone"),
                          QStringLiteral("gone"), this, done);
        QTRY_VERIFY_WITH_TIMEOUT(reason->has_value(), 10000);
        QCOMPARE(**reason, QStringLiteral("служба не отвечает"));
        QCOMPARE(console.out,
                 QStringList{QStringLiteral("не мяу: the service sent nothing for 0.3 s")});
    }
    QCOMPARE(downloads.files(), QStringList{QStringLiteral("slow.mp4")});
}

void MediaDownloadTest::noDownloadsFolderIsAFailure() {
    ScriptedServer server;
    serve(server, 200, "body");
    server.start();
    pointClientAt(server.baseAddress());
    ConsoleCapture console;
    Services::current().downloads.reset();

    QVERIFY(!download(Kind::Audio, QStringLiteral("abc"), this).saved);
    QCOMPARE(console.out,
             QStringList{QStringLiteral("не мяу: no Downloads folder service is registered")});
}

void MediaDownloadTest::destroyedReceiverIsNotCalled() {
    ScriptedServer server;
    serve(server, 200, "body");
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    ConsoleCapture console;

    auto* receiver = new QObject;
    bool called = false;
    download_video(QStringLiteral("u"), QStringLiteral("abc"), receiver,
                   [&](bool) { called = true; });
    delete receiver;
    QTRY_COMPARE(downloads.read(QStringLiteral("abc.mp4")), QByteArray("body"));
    QTRY_COMPARE(console.out.size(), 1);
    QVERIFY(!called);
}

// Qt may hold only a bounded part of a streamed answer, also for a POST and once the headers
// are in; otherwise a consumer slower than the network piles the body up in memory.
void MediaDownloadTest::readBufferStaysBoundedWhileNobodyReads() {
    constexpr size_t kBody = 96 * 1024 * 1024;
    std::atomic<size_t> sent = 0;
    ScriptedServer server;
    server.routes().Post("/download_video", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kBody, "video/mp4",
                                 [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                     static const std::string block(64 * 1024, 'm');
                                     const size_t n = std::min(length, block.size());
                                     if (!sink.write(block.data(), n))
                                         return false;
                                     sent = offset + n;
                                     return true;
                                 });
    });
    server.start();
    pointClientAt(server.baseAddress());

    QNetworkReply* reply = network::postToServiceStreaming(QStringLiteral("/download_video"), "{}",
                                                           kDownloadReadBuffer);
    QTest::qWait(1000); // the event loop runs, nobody reads
    QVERIFY2(reply->bytesAvailable() <= 2 * kDownloadReadBuffer,
             qPrintable(QStringLiteral("%1 KiB held").arg(reply->bytesAvailable() >> 10)));
    QVERIFY2(sent < 32 * 1024 * 1024, qPrintable(QStringLiteral("%1 MiB sent").arg(sent >> 20)));
    reply->abort();
    reply->deleteLater();
}

void MediaDownloadTest::largeBodyArrivesWhole() {
    constexpr size_t kBody = 64 * 1024 * 1024 + 5;
    ScriptedServer server;
    server.routes().Post("/download_audio", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kBody, "audio/mpeg",
                                 [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::string block(std::min<size_t>(length, 64 * 1024), '\0');
                                     for (size_t i = 0; i < block.size(); ++i)
                                         block[i] = char((offset + i) % 251);
                                     return sink.write(block.data(), block.size());
                                 });
    });
    server.start();
    pointClientAt(server.baseAddress());
    TemporaryDownloads downloads;
    ConsoleCapture console;

    QVERIFY(download(Kind::Audio, QStringLiteral("big"), this).saved);
    QFile file(downloads.path(QStringLiteral("big.mp3")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), qint64(kBody));
    qint64 at = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        for (qsizetype i = 0; i < chunk.size(); i += 4093)
            QCOMPARE(chunk[i], char((at + i) % 251));
        at += chunk.size();
    }
}

void MediaDownloadTest::idToUrlAndThePathRule() {
    QCOMPARE(idToUrl(QStringLiteral("abc-_9Z")),
             QStringLiteral("https://www.youtube.com/watch?v=abc-_9Z"));
    QCOMPARE(idToUrl(QStringLiteral("a&b=c#d")),
             QStringLiteral("https://www.youtube.com/watch?v=a%26b%3Dc%23d"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, idToUrl(QString()));
    try {
        idToUrl(QString());
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("ID cannot be empty"));
    }

    Services::current().downloads =
        std::make_unique<FixedDownloadsFolder>(QStringLiteral("C:\\Users\\user\\Downloads"));
    QCOMPARE(downloadsFilePath(QStringLiteral("abc"), QStringLiteral(".mp4")).path,
             QStringLiteral("C:/Users/user/Downloads/abc.mp4"));
    Services::current().downloads.reset();
    // Near the names Windows refuses, and still plain names: what real identifiers look like.
    for (const char* name : {"sQ9xe1Mo3Em", "COM10", "CONSOLE", "con-x", "LPT", "a.b", "-_x", "Ёж"})
        QVERIFY2(isPlainFileName(QString::fromUtf8(name)), name);
}

QTEST_GUILESS_MAIN(MediaDownloadTest)
#include "test_media_download.moc"
