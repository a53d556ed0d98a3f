// YouTube through the real yt-dlp, offline. YouTube itself cannot be reached from the test
// machines, so the watch pages come from a local HTTP server (the service's test-only
// --watch-address) and yt-dlp's generic extractor reads them: a direct MP4, a page whose video
// has Russian captions, a page that is not there, one that answers only when the test says.

#include "http/connections.h"
#include "http/service.h"
#include "sources/captions.h"
#include "sources/youtube_source.h"
#include "support/media_files.h"
#include "support/media_service_process.h"
#include "support/scripted_server.h"
#include "support/test_services.h"

#include <nlohmann/json.hpp>

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

namespace {

// A transcript's cues as "start-end" in ms, one for each, in order.
QString timesOf(const TimedText& timed) {
    QStringList times;
    for (const Cue& cue : timed.cues)
        times << QStringLiteral("%1-%2").arg(cue.startMs).arg(cue.endMs);
    return times.join(QLatin1Char(' '));
}

namespace fs = std::filesystem;

std::string watchBody(const std::string& id) {
    return nlohmann::json{{"url", "https://www.youtube.com/watch?v=" + id}}.dump();
}

// Whether a folder has nothing in it (or is not there).
bool emptyFolder(const fs::path& folder) {
    std::error_code error;
    return fs::directory_iterator(folder, error) == fs::directory_iterator();
}

const char* const kCaptions = "WEBVTT\nKind: captions\nLanguage: ru\n\n"
                              "00:00:00.000 --> 00:00:01.000 align:start position:0%\n"
                              "Привет<00:00:00.500><c> мир</c>\n\n"
                              "00:00:01.000 --> 00:00:02.000\nПривет мир\nВторая &amp; строка\n";

} // namespace

class YoutubeSourceTest : public ServicesTest {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::string m_clip;                      // a small MP4 with sound
    std::unique_ptr<ScriptedServer> m_pages; // YouTube's place: the watch pages
    std::atomic<int> m_heldRequests = 0;     // requests for the held page that came
    std::atomic<int> m_heldNow = 0;          // of those, the ones not answered yet
    std::atomic<bool> m_release = false;     // the held page answers
    std::atomic<int> m_clipRequests = 0;
    std::atomic<int> m_hanging = 0; // yt-dlp runs held by a page that does not answer

    fs::path cache() const { return fs::path(m_dir.path().toStdString()) / "cache"; }

    YtDlpOptions localYtDlp() const {
        YtDlpOptions options;
        options.watchAddress = m_pages->baseAddress().toStdString() + "/watch/";
        return options;
    }

    // A service on the YouTube source, as media-service --source youtube makes it.
    struct Running {
        MediaService service; // outlives the server's work
        ScriptedServer server{std::make_unique<ServiceServer>()};
        std::unique_ptr<httplib::Client> client;

        Running(const fs::path& cache, YtDlpOptions options)
            : service(std::make_unique<YoutubeSource>(cache, std::move(options))) {
            service.mount(server.routes());
            server.start();
            client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
            client->set_read_timeout(120, 0);
        }
    };

    // ffprobe's name for the container of a served body.
    QString formatOf(const std::string& body) const {
        const fs::path file = fs::path(m_dir.path().toStdString()) / "served";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
        return mediaFormat(file);
    }

    bool isMp4(const std::string& body) const { return formatOf(body).contains(u"mp4"); }

private slots:
    void initTestCase() {
        REQUIRE_MEDIA_TOOLS();
        QVERIFY(m_dir.isValid());
        const fs::path clip = fs::path(m_dir.path().toStdString()) / "clip.mp4";
        QVERIFY(
            makeMedia(generated(QStringLiteral("testsrc=size=160x90:duration=2")) +
                      generated(QStringLiteral("sine=duration=2")) +
                      QStringList{QStringLiteral("-shortest"), QStringLiteral("-c:v"),
                                  QStringLiteral("libx264"), QStringLiteral("-c:a"),
                                  QStringLiteral("aac"), QString::fromStdString(clip.string())}));
        m_clip = fileBytes(clip);

        m_pages = std::make_unique<ScriptedServer>();
        auto& routes = m_pages->routes();
        routes.Get("/files/clip.mp4", [this](const httplib::Request&, httplib::Response& res) {
            ++m_clipRequests;
            res.set_content(m_clip, "video/mp4");
        });
        routes.Get("/files/clip.ru.vtt", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kCaptions, "text/vtt");
        });
        // The direct link: its type says it is a video.
        routes.Get("/watch/clipAAAAAAA", [this](const httplib::Request&, httplib::Response& res) {
            ++m_clipRequests;
            res.set_content(m_clip, "video/mp4");
        });
        routes.Get("/watch/captionsAAA", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>С субтитрами</title></head><body>"
                            "<video src=\"/files/clip.mp4\"><track kind=\"subtitles\" "
                            "srclang=\"ru\" src=\"/files/clip.ru.vtt\"></video></body></html>",
                            "text/html; charset=utf-8");
        });
        // A page whose video is no video, whatever its name and type say.
        routes.Get("/files/fake.mp4", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "video/mp4");
        });
        routes.Get("/watch/notMediaAAA", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><video src=\"/files/fake.mp4\"></video></body></html>",
                            "text/html; charset=utf-8");
        });
        // A page with a video but no captions.
        routes.Get("/watch/silentAAAAA", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><video src=\"/files/clip.mp4\"></video></body></html>",
                            "text/html; charset=utf-8");
        });
        routes.Get("/watch/heldAAAAAAA", [this](const httplib::Request&, httplib::Response& res) {
            ++m_heldRequests;
            ++m_heldNow;
            for (int i = 0; i < 3000 && !m_release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(m_clip, "video/mp4");
            --m_heldNow;
        });
        // Pages that hold yt-dlp until the test ends: long jobs that never end.
        routes.Get(R"(/watch/hang\w+)", [this](const httplib::Request&, httplib::Response& res) {
            ++m_hanging;
            for (int i = 0; i < 6000 && !m_release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(m_clip, "video/mp4");
            --m_hanging;
        });
        m_pages->start();
    }

    void init() {
        ServicesTest::init();
        std::error_code error;
        fs::remove_all(cache(), error);
        m_heldRequests = 0;
        m_release = false;
        m_clipRequests = 0;
    }

    void cleanup() {
        m_release = true; // a held page still waiting answers, so that the next test starts clean
        QTRY_COMPARE(m_heldNow.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_hanging.load(), 0, 10000);
        ServicesTest::cleanup();
    }

    // The video as MP4 and its sound as MP3, each made once: a second request is served from
    // the cache without another run.
    void videoAndAudioAreMadeOnceAndServedFromTheCache() {
        Running running(cache(), localYtDlp());
        const auto video =
            running.client->Post("/download_video", watchBody("clipAAAAAAA"), "application/json");
        QVERIFY(video);
        QCOMPARE(video->status, 200);
        QCOMPARE(video->get_header_value("Content-Type"), std::string("video/mp4"));
        QVERIFY(isMp4(video->body));
        const int fetched = m_clipRequests;

        const auto again =
            running.client->Post("/download_video", watchBody("clipAAAAAAA"), "application/json");
        QVERIFY(again && again->status == 200 && again->body == video->body);
        QCOMPARE(m_clipRequests.load(), fetched);

        const auto audio =
            running.client->Post("/download_audio", watchBody("clipAAAAAAA"), "application/json");
        QVERIFY(audio);
        QCOMPARE(audio->status, 200);
        QCOMPARE(audio->get_header_value("Content-Type"), std::string("audio/mpeg"));
        QCOMPARE(formatOf(audio->body), QStringLiteral("mp3"));
        QVERIFY(emptyFolder(cache() / "work"));
    }

    // Russian captions become the transcript: plain text, no repeated lines; their times are
    // kept beside it, and /subtitles answers them as SubRip or WebVTT.
    void captionsAreTheTranscript() {
        Running running(cache(), localYtDlp());
        const auto text = running.client->Post("/transcribe_audio", R"({"video_id":"captionsAAA"})",
                                               "application/json");
        QVERIFY(text);
        QCOMPARE(text->status, 200);
        QCOMPARE(QString::fromStdString(text->body),
                 QStringLiteral("Привет мир\nВторая & строка\n"));
        QVERIFY(
            fileBytes(cache() / "transcripts" / "captionsAAA.txt").ends_with("\n" + text->body));

        const std::string srt = "1\n00:00:00,000 --> 00:00:01,000\nПривет мир\n\n"
                                "2\n00:00:01,000 --> 00:00:02,000\nВторая & строка\n\n";
        const std::string vtt = "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nПривет мир\n\n"
                                "00:00:01.000 --> 00:00:02.000\nВторая &amp; строка\n\n";
        for (const auto& [body, type, expected] :
             {std::tuple(R"({"video_id":"captionsAAA"})", "application/x-subrip; charset=utf-8",
                         srt),
              std::tuple(
                  R"({"video_url":"https://www.youtube.com/watch?v=captionsAAA","format":"vtt"})",
                  "text/vtt; charset=utf-8", vtt)}) {
            const auto subtitles = running.client->Post("/subtitles", body, "application/json");
            QVERIFY(subtitles);
            QCOMPARE(subtitles->status, 200);
            QCOMPARE(subtitles->get_header_value("Content-Type"), std::string(type));
            QCOMPARE(subtitles->body, expected);
        }
        const auto wrong = running.client->Post(
            "/subtitles", R"({"video_id":"captionsAAA","format":"ass"})", "application/json");
        QVERIFY(wrong && wrong->status == 400);

        const auto none = running.client->Post("/transcribe_audio", R"({"video_id":"silentAAAAA"})",
                                               "application/json");
        // No captions, and this service has no speech engine.
        QVERIFY(none);
        QCOMPARE(none->status, 503);
        QCOMPARE(none->body,
                 std::string("no speech model: start media-service with --speech-model FILE\n"));
        QVERIFY(!fs::exists(cache() / "transcripts" / "silentAAAAA.txt"));
    }

    // Captions fetched for a video that an earlier run's search listed (its card is in the
    // index of transcripts) enter that index, whose files are kept apart from the source's: the
    // captions served after a restart are still the captions alone.
    void fetchedCaptionsEnterTheIndexKeptApart() {
        const fs::path index = cache() / "transcript-index";
        fs::create_directories(index);
        std::ofstream(index / "captionsAAA.txt")
            << R"({"stamp":"","title":"С субтитрами","simple_data":"","thumbs":[]})" << '\n';
        const std::string captions = "Привет мир\nВторая & строка\n";
        for (int run = 0; run < 2; ++run) {
            MediaServiceProcess service;
            QVERIFY(service.start(
                {QStringLiteral("--source"), QStringLiteral("youtube"), QStringLiteral("--cache"),
                 QString::fromStdString(cache().string()), QStringLiteral("--watch-address"),
                 QString::fromStdString(localYtDlp().watchAddress)}));
            httplib::Client http("127.0.0.1", QUrl(service.baseAddress()).port());
            const auto text =
                http.Post("/transcribe_audio", R"({"video_id":"captionsAAA"})", "application/json");
            QVERIFY(text);
            QCOMPARE(text->status, 200);
            QCOMPARE(text->body, captions);
        }
        QVERIFY(fileBytes(cache() / "transcripts" / "captionsAAA.txt").ends_with("\n" + captions));
        QVERIFY(fileBytes(index / "captionsAAA.txt").ends_with("\n" + captions));
    }

    // A captions file read into words and times: "start-end" in ms for each line's cue.
    void captionsBecomeTimedText_data() {
        QTest::addColumn<QByteArray>("captions");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("times");
        QTest::newRow("webvtt with notes and styles")
            << QByteArray("WEBVTT\n\nNOTE a note\n\nSTYLE\n::cue { color: red }\n\n"
                          "intro\n00:01.000 --> 00:02.000 align:start\n<i>Один</i>\n")
            << "Один\n"
            << "1000-2000";
        QTest::newRow("subrip") << QByteArray("1\r\n00:00:01,000 --> 00:00:02,000\r\nОдин\r\n"
                                              "\r\n2\r\n00:00:02,000 --> 00:00:03,500\r\nДва\r\n")
                                << "Один\nДва\n"
                                << "1000-2000 2000-3500";
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFWEBVTT\n\n00:01.000 --> "
                                                       "00:02.000\nОдин\n")
                                         << "Один\n"
                                         << "1000-2000";
        // YouTube's automatic captions: each line again at the top of the next cue.
        QTest::newRow("rolled-up lines")
            << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nодин<00:00.500><c> два</c>\n\n"
                          "00:01.000 --> 00:01.010\nодин два\n \n\n"
                          "00:01.010 --> 00:02.000\nодин два\nтри<00:01.500><c> четыре</c>\n")
            << "один два\nтри четыре\n"
            << "0-1000 1010-2000";
        QTest::newRow("a line said twice apart stays")
            << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nда\n\n00:01.000 --> 00:02.000\n"
                          "нет\n\n00:02.000 --> 00:03.000\nда\n")
            << "да\nнет\nда\n"
            << "0-1000 1000-2000 2000-3000";
        QTest::newRow("entities and an unfinished tag")
            << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nR&amp;D &lt;3&nbsp;!\nконец <c\n")
            << "R&D <3 !\nконец\n"
            << "0-1000 0-1000";
        // Hours; minutes or seconds past 59 and a missing fraction are no times: their cues go.
        QTest::newRow("hours, and times that cannot be read")
            << QByteArray("01:02:03.450 --> 01:02:04.000\nчас\n\n00:61.000 --> 00:62.000\nнет\n\n"
                          "00:01 --> 00:02\nнет\n\n00:00:05,000 --> 00:00:04,000\nназад\n")
            << "назад\nчас\n"
            << "5000-5000 3723450-3724000";
        QTest::newRow("no cues") << QByteArray("WEBVTT\n\n") << ""
                                 << "";
        QTest::newRow("empty") << QByteArray() << ""
                               << "";
    }

    void captionsBecomeTimedText() {
        QFETCH(QByteArray, captions);
        QFETCH(QString, text);
        QFETCH(QString, times);
        const TimedText timed = timedCaptions(captions.toStdString());
        QCOMPARE(QString::fromStdString(timed.text), text);
        QCOMPARE(timesOf(timed), times);
        QCOMPARE(captionsText(captions.toStdString()), timed.text);
    }

    // What the service writes as SubRip and WebVTT is read back with the same cues, by our
    // reader and by ffmpeg's (its SubRip of our file); a text without times has no captions.
    void captionsAreReadBack() {
        const std::string text = "Первая строка\nвторая -- > --> её\n<b> & ёлка\n\nчас спустя\n";
        const auto at = [&](std::string_view line) { return uint32_t(text.find(line)); };
        const TimedText timed(text, {{0, 1250, 4000},
                                     {at("вторая"), 4000, 5500},
                                     {at("<b>"), 61000, 62500},
                                     {at("час"), 3723450, 3725000}});
        QVERIFY(!captionsOf(TimedText("только текст\n"), CaptionsFormat::SubRip));
        const auto srt = captionsOf(timed, CaptionsFormat::SubRip);
        const auto vtt = captionsOf(timed, CaptionsFormat::WebVtt);
        QVERIFY(srt && vtt);
        QVERIFY(srt->starts_with("1\n00:00:01,250 --> 00:00:04,000\nПервая строка\n\n2\n"));
        QVERIFY(vtt->starts_with("WEBVTT\n\n00:00:01.250 --> 00:00:04.000\n"));
        QVERIFY(vtt->find("&lt;b&gt; &amp; ёлка") != std::string::npos);
        const QString expected = QStringLiteral("1250-4000 4000-5500 61000-62500 3723450-3725000");
        // The arrow inside a line is the format's own: it is written as "->".
        const QString words =
            QStringLiteral("Первая строка\nвторая -- > -> её\n<b> & ёлка\nчас спустя\n");
        // SubRip has no escapes: a "<b>" in the words is markup to its readers, and goes.
        QCOMPARE(timesOf(timedCaptions(*srt)), expected);
        QCOMPARE(QString::fromStdString(timedCaptions(*srt).text),
                 QString(words).remove(QStringLiteral("<b> ")));
        QCOMPARE(timesOf(timedCaptions(*vtt)), expected);
        QCOMPARE(QString::fromStdString(timedCaptions(*vtt).text), words);
        REQUIRE_MEDIA_TOOLS();
        QTemporaryDir dir;
        for (const auto& [name, bytes] : {std::pair("in.srt", *srt), std::pair("in.vtt", *vtt)}) {
            const fs::path in = fs::path(dir.path().toStdString()) / name;
            std::ofstream(in, std::ios::binary) << bytes;
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                          QString::fromStdString(in.string()), QStringLiteral("-f"),
                          QStringLiteral("srt"), QStringLiteral("-")});
            QVERIFY(ffmpeg.waitForFinished(20000));
            QCOMPARE(ffmpeg.exitCode(), 0);
            const TimedText back = timedCaptions(ffmpeg.readAllStandardOutput().toStdString());
            QCOMPARE(timesOf(back), expected);
        }
    }

    // Failures are answered with yt-dlp's own line and leave nothing in the cache.
    void failuresAreAnsweredWithTheirReason_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such video") << "yt-dlp"
                                       << "/download_video"
                                       << "missingAAAA" << 404 << "HTTP Error 404";
        QTest::newRow("no such audio") << "yt-dlp"
                                       << "/download_audio"
                                       << "missingAAAA" << 404 << "HTTP Error 404";
        // YouTube's ids may begin with a dash: it is part of the watch address, never an option.
        QTest::newRow("id like an option") << "yt-dlp"
                                           << "/download_video"
                                           << "-oAAAAAAAAA" << 404 << "HTTP Error 404";
        QTest::newRow("yt-dlp missing")
            << "/nonexistent/yt-dlp"
            << "/download_video"
            << "clipAAAAAAA" << 502 << "was not found beside media-service or on PATH";
        // A program that is there but fails: false(1) exits 1 and says nothing.
        QTest::newRow("yt-dlp fails") << "false"
                                      << "/download_audio"
                                      << "clipAAAAAAA" << 502 << "yt-dlp failed";
    }

    void failuresAreAnsweredWithTheirReason() {
        QFETCH(QString, program);
        QFETCH(QString, path);
        QFETCH(QString, id);
        QFETCH(int, status);
        QFETCH(QString, reason);
        YtDlpOptions options = localYtDlp();
        options.program = program.toStdString();
        Running running(cache(), options);
        const auto res = running.client->Post(path.toStdString(), watchBody(id.toStdString()),
                                              "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, status);
        QVERIFY2(res->body.find(reason.toStdString()) != std::string::npos, res->body.c_str());
        QCOMPARE(std::count(res->body.begin(), res->body.end(), '\n'), 1L);
        QVERIFY(emptyFolder(cache() / "media"));
        QVERIFY(emptyFolder(cache() / "work"));
    }

    // Only an id of YouTube's form reaches yt-dlp, and only inside a watch address after "--":
    // nothing else can become an option (--exec would run a command) or a path.
    // What yt-dlp made enters the cache only when ffprobe reads it as media: a file that is no
    // video is a 502, not cached, and asked for again next time.
    void whatIsNoMediaIsNeverKept() {
        Running running(cache(), localYtDlp());
        const std::string body =
            nlohmann::json{{"url", "https://www.youtube.com/watch?v=notMediaAAA"}}.dump();
        const auto res = running.client->Post("/download_video", body, "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 502);
        QVERIFY2(res->body.find("no media") != std::string::npos, res->body.c_str());
        QVERIFY(!fs::exists(cache() / "media" / "notMediaAAA.mp4"));
    }

    void idsThatAreNotYoutubesNeverReachYtDlp_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("option") << "https://www.youtube.com/watch?v=--exec=touch%20pwned";
        QTest::newRow("too short") << "https://www.youtube.com/watch?v=clipAAAAAA";
        QTest::newRow("too long") << "https://www.youtube.com/watch?v=clipAAAAAAAA";
        QTest::newRow("path") << "https://www.youtube.com/watch?v=..%2F..%2Fetc%2Fp";
        QTest::newRow("space") << "https://www.youtube.com/watch?v=clip%20AAAAAA";
        QTest::newRow("playlist") << "https://www.youtube.com/watch?v=PLAAAAAAAAAAAAAAAAAAAAA";
    }

    void idsThatAreNotYoutubesNeverReachYtDlp() {
        QFETCH(QString, url);
        Running running(cache(), localYtDlp());
        const std::string body = nlohmann::json{{"url", url.toStdString()}}.dump();
        for (const char* path : {"/download_video", "/download_audio"}) {
            const auto res = running.client->Post(path, body, "application/json");
            QVERIFY(res);
            QCOMPARE(res->status, 400);
        }
        QCOMPARE(m_clipRequests.load(), 0);
        QVERIFY(!fs::exists("pwned"));
        QVERIFY(emptyFolder(cache() / "work"));
    }

    // Two clients of one video share one yt-dlp run; when both have gone, the run is killed
    // before it has made anything, and what it had begun is removed.
    void oneRunForTwoClientsEndsWhenBothHaveGone() {
        Running running(cache(), localYtDlp());
        const QByteArray request =
            rawPost("/download_video", QByteArray::fromStdString(watchBody("heldAAAAAAA")));
        QTcpSocket first, second;
        for (QTcpSocket* client : {&first, &second}) {
            client->connectToHost(QHostAddress::LocalHost, quint16(running.server.port()));
            QVERIFY(client->waitForConnected(5000));
            client->write(request);
            QVERIFY(client->waitForBytesWritten(5000));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_heldRequests.load(), 1, 30000); // yt-dlp asks for the page
        QVERIFY(!emptyFolder(cache() / "work"));
        first.abort();
        QTest::qWait(int(3 * SharedJobs<int>::kPoll.count()));
        QVERIFY(!emptyFolder(cache() / "work")); // still wanted by the second client
        second.abort();
        // The run ends long before the page would answer (30 s), and its folder goes with it.
        QTRY_VERIFY_WITH_TIMEOUT(emptyFolder(cache() / "work"), 5000);
        QVERIFY(!m_release);
        QCOMPARE(m_heldRequests.load(), 1);
        QVERIFY(emptyFolder(cache() / "media"));
    }

    // A service killed (-9) while yt-dlp waits on a page takes yt-dlp with it: the kernel ends
    // it, though the page would hold it for 30 s more.
    void ytDlpEndsWithAKilledService() {
        MediaServiceProcess service;
        QVERIFY(service.start({QStringLiteral("--source"), QStringLiteral("youtube"),
                               QStringLiteral("--cache"), QString::fromStdString(cache().string()),
                               QStringLiteral("--watch-address"),
                               QString::fromStdString(localYtDlp().watchAddress)}));
        std::jthread asking([&] {
            httplib::Client http("127.0.0.1", QUrl(service.baseAddress()).port());
            http.Post("/download_video", watchBody("heldAAAAAAA"), "application/json");
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_heldRequests.load(), 1, 20000);
        const std::string work = (cache() / "work").string();
        QVERIFY(!processesMentioning(work).empty());
        service.kill();
        asking.join();
        QTRY_VERIFY_WITH_TIMEOUT(processesMentioning(work).empty(), 5000);
        QVERIFY(!m_release); // the page still holds
    }

    // A video already in the cache is served at once while every long job is a yt-dlp run
    // that does not end (it took 11 to 19 s, waiting for one of them).
    void madeVideoNeverWaitsBehindRuns() {
        Running running(cache(), localYtDlp());
        const auto first =
            running.client->Post("/download_video", watchBody("clipAAAAAAA"), "application/json");
        QVERIFY(first && first->status == 200);
        std::vector<std::jthread> downloads;
        for (size_t i = 0; i < MediaService::kLongJobs; ++i)
            downloads.emplace_back([&, i] {
                httplib::Client http("127.0.0.1", running.server.port());
                http.set_read_timeout(120, 0);
                http.Post("/download_video", watchBody("hang" + std::to_string(i) + "AAAAAA"),
                          "application/json");
            });
        QTRY_COMPARE_WITH_TIMEOUT(m_hanging.load(), int(MediaService::kLongJobs), 30000);
        httplib::Client http("127.0.0.1", running.server.port());
        http.set_read_timeout(20, 0);
        const auto again =
            http.Post("/download_video", watchBody("clipAAAAAAA"), "application/json");
        QVERIFY(again);
        QCOMPARE(again->status, 200);
        QVERIFY(again->body == first->body);
        m_release = true;
    }

#ifndef Q_OS_WIN // a shell script; Windows' job objects are tested in test_child_programs
    // What yt-dlp starts (its ffmpeg) dies with a killed service too: a stand-in yt-dlp that
    // starts a grandchild and waits; after kill -9 neither is left (the grandchild stayed, with
    // parent 1).
    void ytDlpsChildrenEndWithAKilledService() {
        const fs::path standIn = fs::path(m_dir.path().toStdString()) / "yt-dlp-with-a-child";
        std::ofstream(standIn) << "#!/bin/sh\n"
                                  "if [ \"$1\" = grandchild ]; then\n"
                                  "  while :; do sleep 1; done\n"
                                  "fi\n"
                                  "\"$0\" grandchild &\n"
                                  "wait\n";
        fs::permissions(standIn, fs::perms::owner_all);
        MediaServiceProcess service;
        QVERIFY(
            service.start({QStringLiteral("--source"), QStringLiteral("youtube"),
                           QStringLiteral("--cache"), QString::fromStdString(cache().string()),
                           QStringLiteral("--yt-dlp"), QString::fromStdString(standIn.string())}));
        std::jthread asking([&] {
            httplib::Client http("127.0.0.1", QUrl(service.baseAddress()).port());
            http.Post("/download_video", watchBody("clipAAAAAAA"), "application/json");
        });
        // The stand-in and its grandchild (the script again; a shell that forks shows a third
        // for a moment).
        QTRY_VERIFY_WITH_TIMEOUT(processesMentioning(standIn.string()).size() >= 2, 20000);
        service.kill();
        asking.join();
        QTRY_VERIFY_WITH_TIMEOUT(processesMentioning(standIn.string()).empty(), 5000);
    }
#endif

    // A run that takes longer than its time is killed and answered.
    void runOverItsTimeIsA502() {
        YtDlpOptions options = localYtDlp();
        options.mediaTime = std::chrono::seconds(1);
        Running running(cache(), options);
        const auto res =
            running.client->Post("/download_video", watchBody("heldAAAAAAA"), "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 502);
        QCOMPARE(res->body, std::string("yt-dlp took too long\n"));
        QVERIFY(!m_release);
        QVERIFY(emptyFolder(cache() / "work"));
        QVERIFY(emptyFolder(cache() / "media"));
    }

    // When the service is asked to stop, it ends the runs under way before it exits.
    void stoppingTheServiceEndsItsRuns() {
        MediaServiceProcess service;
        QVERIFY(service.start({QStringLiteral("--source"), QStringLiteral("youtube"),
                               QStringLiteral("--cache"), QString::fromStdString(cache().string()),
                               QStringLiteral("--watch-address"),
                               m_pages->baseAddress() + QStringLiteral("/watch/")}));
        const QUrl address(service.baseAddress());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(address.port()));
        QVERIFY(client.waitForConnected(5000));
        client.write(
            rawPost("/download_audio", QByteArray::fromStdString(watchBody("heldAAAAAAA"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_heldRequests.load(), 1, 30000);
        QCOMPARE(service.terminate(), 0);
        QVERIFY(emptyFolder(cache() / "work"));
        QVERIFY(!m_release);
    }

    void sharedRunAnswersBothClients() {
        Running running(cache(), localYtDlp());
        std::vector<std::thread> clients;
        std::vector<std::string> bodies(2);
        for (size_t i = 0; i < bodies.size(); ++i)
            clients.emplace_back([&, i] {
                httplib::Client http("127.0.0.1", running.server.port());
                http.set_read_timeout(120, 0);
                const auto res =
                    http.Post("/download_video", watchBody("heldAAAAAAA"), "application/json");
                bodies[i] = res && res->status == 200 ? res->body : std::string();
            });
        QTRY_COMPARE_WITH_TIMEOUT(m_heldRequests.load(), 1, 30000);
        QTest::qWait(int(3 * SharedJobs<int>::kPoll.count()));
        QCOMPARE(m_heldRequests.load(), 1); // the second client joined the run: no second page
        m_release = true;
        for (std::thread& client : clients)
            client.join();
        QVERIFY(isMp4(bodies[0]));
        QVERIFY(bodies[1] == bodies[0]);
    }
};

QTEST_GUILESS_MAIN(YoutubeSourceTest)
#include "test_youtube_source.moc"
