// Speech recognition in the media service with the real whisper.cpp. No model weights can be
// fetched on the machines that run the tests, so each run writes a model file of the tiny shape
// with pseudo-random weights (bench/whisper_model.h): the engine loads it, decodes and runs it as
// it would a real one. What it "hears" in our espeak-ng speech is noise, so the text itself is
// never compared, only that it is valid UTF-8 and where it goes.

#include "http/connections.h"
#include "http/service.h"
#include "sources/catalog.h"
#include "sources/catalog_source.h"
#include "sources/folder_source.h"
#include "sources/search.h"
#include "speech/speech.h"
#include "support/media_files.h"
#include "support/scripted_server.h"
#include "support/test_services.h"
#include "whisper_model.h"
#ifdef MEDIA_SERVICE_HAS_WHISPER
#include "speech/whisper_transcriber.h"
#endif

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] bool validUtf8(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The real engine, with a count of the transcriptions it began and of those that gave up.
class CountedEngine final : public Transcriber {
public:
    explicit CountedEngine(std::unique_ptr<Transcriber> engine)
        : m_engine(std::move(engine)) {}

    SourceResult<TimedText> transcribe(const std::vector<float>& samples,
                                       const std::function<bool()>& giveUp) override {
        ++began;
        auto result = m_engine->transcribe(samples, giveUp);
        if (!result.value)
            ++gaveUp;
        return result;
    }

    std::atomic<int> began = 0, gaveUp = 0;

private:
    std::unique_ptr<Transcriber> m_engine;
};

// An engine that hears nothing and takes `hold` over its first transcription: a user's work that
// keeps the engine busy for a known time, which the real engine on noise cannot promise.
class SlowFirstEngine final : public Transcriber {
public:
    explicit SlowFirstEngine(std::chrono::milliseconds hold)
        : m_hold(hold) {}

    SourceResult<TimedText> transcribe(const std::vector<float>&,
                                       const std::function<bool()>&) override {
        if (began++ == 0)
            std::this_thread::sleep_for(m_hold);
        return {TimedText("…\n", {{0, 0, 1000}}), {}};
    }

    std::atomic<int> began = 0;

private:
    std::chrono::milliseconds m_hold;
};

// The first word of a text by the search's rule: what the engine "heard" in noise is some
// text, and a search for that word must find it.
[[maybe_unused]] std::string firstWord(const std::string& text) {
    std::string first;
    forEachWord(text, [&first](std::string_view word, size_t, size_t) {
        if (first.empty())
            first = word;
    });
    return first;
}

} // namespace

class SpeechTest : public ServicesTest {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    fs::path m_model, m_library;
    int m_cacheCount = 0;

    fs::path path(const char* name) const { return fs::path(m_dir.path().toStdString()) / name; }
    QString at(const char* relative) const {
        return QString::fromStdString((m_library / relative).string());
    }

    // A service on the folder library with the engine (tiny model, two threads) behind it.
    struct Running {
        CountedEngine* engine = nullptr;
        std::unique_ptr<MediaService> service; // outlives the server's work
        ScriptedServer server{std::make_unique<ServiceServer>()};
        std::unique_ptr<httplib::Client> client;
        fs::path speechCache;
        FolderSource* folder = nullptr;

        httplib::Result transcribe(const std::string& id) const {
            return client->Post("/transcribe_audio", "{\"video_id\":\"" + id + "\"}",
                                "application/json");
        }
        // The ids that a search finds, best first.
        std::vector<std::string> search(const std::string& text) const {
            const auto res = client->Post("/search_video", nlohmann::json{{"title", text}}.dump(),
                                          "application/json");
            std::vector<std::string> ids;
            if (res && res->status == 200)
                for (const auto& entry : nlohmann::json::parse(res->body))
                    ids.push_back(entry.value("id", ""));
            return ids;
        }
        nlohmann::json status() const {
            const auto res = client->Get("/status");
            return res && res->status == 200 ? nlohmann::json::parse(res->body)
                                             : nlohmann::json::object();
        }
    };

    // With `library` and `cache` given, on that library and cache (a later start on the same
    // one is a restart); `background`: --transcribe-library.
    std::unique_ptr<Running> start(std::chrono::milliseconds timeLimit = std::chrono::hours(1),
                                   fs::path library = {}, fs::path cache = {},
                                   bool background = false) {
        auto running = std::make_unique<Running>();
#ifdef MEDIA_SERVICE_HAS_WHISPER
        if (library.empty())
            library = m_library;
        if (cache.empty())
            cache = path("cache") / std::to_string(++m_cacheCount);
        auto folder = std::make_unique<FolderSource>(library, cache);
        running->folder = folder.get();
        auto engine = std::make_unique<CountedEngine>(
            std::make_unique<WhisperTranscriber>(m_model, WhisperTranscriber::Options{"auto", 2}));
        running->engine = engine.get();
        running->speechCache = cache / "speech";
        Speech::Options limits;
        limits.timeLimit = timeLimit;
        MediaServiceOptions options;
        options.indexFolder = cache / "transcripts";
        options.speechCache = running->speechCache;
        options.transcribeLibrary = background;
        running->service = std::make_unique<MediaService>(
            std::move(folder), options,
            std::make_unique<Speech>(std::move(engine), running->speechCache, limits));
        running->service->mount(running->server.routes());
        running->server.start();
        running->client = std::make_unique<httplib::Client>("127.0.0.1", running->server.port());
        running->client->set_read_timeout(300, 0);
#else
        Q_UNUSED(timeLimit);
        Q_UNUSED(background);
#endif
        return running;
    }

    std::string idOf(const char* relative) const {
        return FolderSource::idOf(relative);
    }

private slots:
    void initTestCase() {
        REQUIRE_MEDIA_TOOLS();
#ifndef MEDIA_SERVICE_HAS_WHISPER
        QSKIP("media-service is built without whisper.cpp (scripts/install-deps fetches it)");
#endif
        QVERIFY(m_dir.isValid());
        m_model = path("tiny.bin");
        std::string error;
        QVERIFY2(writeWhisperModel(m_model, *whisperShape("tiny"), 1, error), error.c_str());
        m_library = path("library");
        fs::create_directories(m_library);
        const QString words = QStringLiteral("Привет, это проверка распознавания речи. Сегодня "
                                             "мы говорим о космосе и звёздах.");
        QVERIFY(makeSpeech(
            words, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), at("speech.mp3")}));
        QVERIFY(
            makeSpeech(words, generated(QStringLiteral("testsrc=size=160x90:duration=5")) +
                                  QStringList{QStringLiteral("-shortest"), QStringLiteral("-c:v"),
                                              QStringLiteral("libx264"), QStringLiteral("-c:a"),
                                              QStringLiteral("aac"), at("speech.mp4")}));
        // Two minutes of sound: long enough that an end before its time shows.
        QVERIFY(makeMedia(
            generated(QStringLiteral("sine=frequency=220:duration=120")) +
            QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), at("long.mp3")}));
        QVERIFY(makeMedia(
            generated(QStringLiteral("testsrc=size=160x90:duration=2")) +
            QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), at("silent.mp4")}));
    }

#ifdef MEDIA_SERVICE_HAS_WHISPER
    // ffmpeg decodes any media's sound to 16 kHz mono samples; no sound and no media are
    // failures that say so.
    void decodingTheSound_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("status");
        QTest::newRow("mp3") << "speech.mp3" << 0;
        QTest::newRow("mp4") << "speech.mp4" << 0;
        QTest::newRow("no sound") << "silent.mp4" << 422;
        QTest::newRow("no media") << "nothing.mp4" << 502;
    }

    void decodingTheSound() {
        QFETCH(QString, file);
        QFETCH(int, status);
        const auto samples =
            Speech::decode("ffmpeg", m_library / file.toStdString(), {}, std::chrono::minutes(1));
        if (status != 0) {
            QVERIFY(!samples.value);
            QCOMPARE(MediaService::statusOf(samples.error.kind), status);
            QVERIFY(!samples.error.reason.empty());
            return;
        }
        QVERIFY(samples.value);
        // espeak-ng said it in about five seconds.
        const double seconds = double(samples.value->size()) / Transcriber::kSampleRate;
        QVERIFY2(seconds > 4 && seconds < 7, qPrintable(QString::number(seconds)));
    }

    // A model file is checked whole before the engine reads it: a truncated or foreign file is
    // refused with a reason, wherever it ends.
    void badModelFilesAreRefused_data() {
        QTest::addColumn<qint64>("keep"); // bytes of the good file kept; -1: a foreign file
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << qint64(0) << "not a ggml Whisper model";
        QTest::newRow("in the header") << qint64(20) << "truncated";
        QTest::newRow("in the vocabulary") << qint64(200000) << "truncated";
        QTest::newRow("in a tensor") << qint64(40000000) << "truncated";
        QTest::newRow("a byte short") << qint64(-2) << "truncated";
        QTest::newRow("foreign") << qint64(-1) << "not a ggml Whisper model";
    }

    void badModelFilesAreRefused() {
        QFETCH(qint64, keep);
        QFETCH(QString, reason);
        const fs::path bad = path("bad.bin");
        const std::string good = fileBytes(m_model);
        std::ofstream out(bad, std::ios::binary | std::ios::trunc);
        if (keep == -1)
            out << "<html>not a model at all</html>";
        else
            out << good.substr(0, keep == -2 ? good.size() - 1 : size_t(keep));
        out.close();
        const auto problem = WhisperTranscriber::checkModel(bad);
        QVERIFY(problem);
        QVERIFY2(QString::fromStdString(*problem).contains(reason), problem->c_str());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, WhisperTranscriber(bad, {}));
        QVERIFY(!WhisperTranscriber::checkModel(m_model));
    }

    // The executable: a bad model stops the start with one line; without --speech-model, a
    // video without a text of its own is a 503 that says how to get one.
    void serviceStartsOnlyWithAGoodModel() {
        const fs::path bad = path("half.bin");
        std::ofstream(bad, std::ios::binary) << fileBytes(m_model).substr(0, 1000000);
        for (const fs::path& model : {bad, path("missing.bin")}) {
            QProcess service;
            service.start(QStringLiteral(MEDIA_SERVICE_EXECUTABLE),
                          {QStringLiteral("--port"), QStringLiteral("0"),
                           QStringLiteral("--speech-model"),
                           QString::fromStdString(model.string())});
            QVERIFY(service.waitForFinished(30000));
            QCOMPARE(service.exitCode(), 1);
            const QString said = QString::fromUtf8(service.readAllStandardError());
            QCOMPARE(said.count(QLatin1Char('\n')), 1);
            QVERIFY2(said.startsWith(QStringLiteral("media-service: cannot load the speech model")),
                     qPrintable(said));
        }

        ScriptedServer server(std::make_unique<ServiceServer>());
        MediaService service(std::make_unique<FolderSource>(m_library, path("no-engine-cache")));
        service.mount(server.routes());
        server.start();
        httplib::Client client("127.0.0.1", server.port());
        const auto res =
            client.Post("/transcribe_audio", "{\"video_id\":\"" + idOf("speech.mp3") + "\"}",
                        "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 503);
        QCOMPARE(res->body,
                 std::string("no speech model: start media-service with --speech-model FILE\n"));
    }

    // MP3 and MP4 are transcribed into valid UTF-8; the text is kept, and the next request for
    // it is answered from the cache without the engine; two requests at once share one job.
    void transcribesAndKeepsTheText() {
        auto running = start();
        for (const char* file : {"speech.mp3", "speech.mp4"}) {
            const auto res = running->transcribe(idOf(file));
            QVERIFY(res);
            QCOMPARE(res->status, 200);
            QVERIFY(validUtf8(res->body));
            // Kept with the engine's times on a line before the words.
            const std::string kept = fileBytes(running->speechCache / (idOf(file) + ".txt"));
            QVERIFY2(kept.starts_with("media-service times [0,") &&
                         kept.ends_with("\n" + res->body),
                     kept.c_str());
        }
        QCOMPARE(running->engine->began.load(), 2);
        const auto again = running->transcribe(idOf("speech.mp3"));
        QVERIFY(again && again->status == 200);
        QCOMPARE(running->engine->began.load(), 2);

        auto fresh = start();
        std::vector<std::thread> clients;
        std::vector<int> statuses(2);
        for (size_t i = 0; i < statuses.size(); ++i)
            clients.emplace_back([&, i] {
                httplib::Client http("127.0.0.1", fresh->server.port());
                http.set_read_timeout(300, 0);
                const auto res =
                    http.Post("/transcribe_audio", "{\"video_id\":\"" + idOf("speech.mp4") + "\"}",
                              "application/json");
                statuses[i] = res ? res->status : -1;
            });
        for (std::thread& client : clients)
            client.join();
        QCOMPARE(statuses, (std::vector<int>{200, 200}));
        QCOMPARE(fresh->engine->began.load(), 1);
    }

    // The bundled library's prepared texts stand in for a transcription: with an engine, its
    // spoken MP3 is transcribed instead.
    void catalogueEntriesAreTranscribedByTheEngine() {
        auto engine = std::make_unique<CountedEngine>(
            std::make_unique<WhisperTranscriber>(m_model, WhisperTranscriber::Options{"auto", 2}));
        CountedEngine& counted = *engine;
        ScriptedServer server(std::make_unique<ServiceServer>());
        MediaService service(std::make_unique<CatalogSource>(loadCatalog(MEDIA_SERVICE_LIBRARY),
                                                             std::chrono::minutes(10)),
                             MediaServiceOptions{},
                             std::make_unique<Speech>(std::move(engine), path("catalogue-speech")));
        service.mount(server.routes());
        server.start();
        httplib::Client client("127.0.0.1", server.port());
        client.set_read_timeout(300, 0);
        const auto res =
            client.Post("/transcribe_audio", R"({"video_id":"sQ9xe1Mo3Em"})", "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200); // long before the ten minutes the stand-in would wait
        QCOMPARE(counted.began.load(), 1);
        QVERIFY(validUtf8(res->body));
    }

    void mediaWithoutSoundIsA422() {
        auto running = start();
        const auto res = running->transcribe(idOf("silent.mp4"));
        QVERIFY(res);
        QCOMPARE(res->status, 422);
        QCOMPARE(res->body, std::string("this entry has no sound\n"));
        QCOMPARE(running->engine->began.load(), 0);
    }

    // A client that goes away ends the engine's work long before the two minutes are done.
    void clientThatLeavesAbortsTheEngine() {
        auto running = start();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(running->server.port()));
        QVERIFY(client.waitForConnected(5000));
        const QByteArray body =
            "{\"video_id\":\"" + QByteArray::fromStdString(idOf("long.mp3")) + "\"}";
        client.write(rawPost("/transcribe_audio", body));
        QVERIFY(client.waitForBytesWritten(5000));
        QTRY_COMPARE_WITH_TIMEOUT(running->engine->began.load(), 1, 60000);
        client.abort();
        QTRY_COMPARE_WITH_TIMEOUT(running->engine->gaveUp.load(), 1, 10000);
        QVERIFY(!fs::exists(running->speechCache / (idOf("long.mp3") + ".txt")));
    }

    // A transcript the engine made is searched at once and after a restart; once the media file
    // has changed, it is not (the next start leaves it out of the index).
    void madeTranscriptIsSearched() {
        const fs::path library = path("searched");
        const fs::path cache = path("searched-cache");
        fs::create_directories(library);
        fs::copy_file(m_library / "speech.mp3", library / "speech.mp3");
        const std::string id = idOf("speech.mp3");
        std::string word;
        {
            auto running = start(std::chrono::hours(1), library, cache);
            const auto res = running->transcribe(id);
            QVERIFY(res && res->status == 200);
            word = firstWord(res->body);
            if (word.empty())
                QSKIP("the random model heard no word in this speech");
            QCOMPARE(running->search(word), std::vector<std::string>{id});
        }
        QCOMPARE(start(std::chrono::hours(1), library, cache)->search(word),
                 std::vector<std::string>{id});
        fs::copy_file(m_library / "long.mp3", library / "speech.mp3",
                      fs::copy_options::overwrite_existing);
        auto running = start(std::chrono::hours(1), library, cache);
        QCOMPARE(running->search(word), std::vector<std::string>{});
        QCOMPARE(running->status().value("with_text", -1), 0);
    }

    // What the engine made stays the entry's transcript after a restart without a model: it is
    // searched, and /transcribe_audio answers it (it answered 503); a text made before the index
    // kept the engine's texts, only in the engine's cache, is read from there.
    void madeTranscriptOutlivesARestartWithoutAModel() {
        const fs::path library = path("no-model-later");
        const fs::path cache = path("no-model-later-cache");
        fs::create_directories(library);
        fs::copy_file(m_library / "speech.mp3", library / "speech.mp3");
        const std::string id = idOf("speech.mp3");
        std::string made;
        {
            auto running = start(std::chrono::hours(1), library, cache);
            const auto res = running->transcribe(id);
            QVERIFY(res && res->status == 200);
            made = res->body;
        }
        const auto withoutModel = [&](bool indexKept) {
            if (!indexKept)
                fs::remove_all(cache / "transcripts");
            ScriptedServer server(std::make_unique<ServiceServer>());
            MediaServiceOptions options;
            options.indexFolder = cache / "transcripts";
            options.speechCache = cache / "speech";
            MediaService service(std::make_unique<FolderSource>(library, cache), options);
            service.mount(server.routes());
            server.start();
            httplib::Client client("127.0.0.1", server.port());
            const auto status = client.Get("/status");
            QVERIFY(status && status->status == 200);
            QCOMPARE(nlohmann::json::parse(status->body).value("with_text", -1), 1);
            const auto res = client.Post("/transcribe_audio", "{\"video_id\":\"" + id + "\"}",
                                         "application/json");
            QVERIFY(res);
            QCOMPARE(res->status, 200);
            QCOMPARE(res->body, made);
        };
        withoutModel(true);
        if (QTest::currentTestFailed())
            return;
        withoutModel(false);
    }

    // The background run: a user's transcription goes first and the background's gives way,
    // to be done again later; after a restart only what is left is done.
    void libraryIsTranscribedInTheBackground() {
        const fs::path library = path("background");
        const fs::path cache = path("background-cache");
        fs::create_directories(library);
        fs::copy_file(m_library / "long.mp3", library / "1-long.mp3"); // takes tens of seconds
        fs::copy_file(m_library / "speech.mp3", library / "2-speech.mp3");
        fs::copy_file(m_library / "speech.mp4", library / "3-speech.mp4");
        fs::copy_file(m_library / "silent.mp4", library / "4-silent.mp4"); // nothing to hear
        const std::string longId = idOf("1-long.mp3");
        {
            auto running = start(std::chrono::hours(1), library, cache, true);
            QTRY_COMPARE_WITH_TIMEOUT(running->engine->began.load(), 1, 60000);
            auto status = running->status();
            QCOMPARE(status.value("entries", 0), 4);
            QCOMPARE(status.value("waiting", 0), 3);
            QCOMPARE(status["under_way"].value("id", ""), longId);
            const auto res = running->transcribe(idOf("2-speech.mp3"));
            QVERIFY(res);
            QCOMPARE(res->status, 200);
            QCOMPARE(running->engine->gaveUp.load(), 1); // the long one, for the request
            QVERIFY(fs::exists(running->speechCache / (idOf("2-speech.mp3") + ".txt")));
            QTRY_COMPARE_WITH_TIMEOUT(running->engine->began.load(), 3, 60000); // long again
            status = running->status();
            QCOMPARE(status["under_way"].value("id", ""), longId);
            QCOMPARE(status.value("with_text", 0), 1);
        } // stopped in the middle of the long one

        fs::remove(library / "1-long.mp3"); // so that the rest is quick
        auto running = start(std::chrono::hours(1), library, cache, true);
        QTRY_COMPARE_WITH_TIMEOUT(running->status().value("waiting", -1), 0, 60000);
        QCOMPARE(running->engine->began.load(), 1); // only the MP4: the MP3's text was kept
        const auto status = running->status();
        QCOMPARE(status.value("entries", 0), 3);
        QCOMPARE(status.value("with_text", 0), 2);
        QVERIFY(status["under_way"].is_null());
        QVERIFY(fs::exists(running->speechCache / (idOf("3-speech.mp4") + ".txt")));
        // Once the run is over, the status says so.
        QTRY_VERIFY(!running->status().value("transcribing_library", true));
    }

    // The background's time for an entry is the engine's work on it: the wait while a user's
    // transcription held the engine is not in it (it made "transcribed … in 2 s" of a 0 s one).
    void backgroundWorkCountsNotItsWait() {
        auto engine = std::make_unique<SlowFirstEngine>(std::chrono::milliseconds(2000));
        SlowFirstEngine& slow = *engine;
        Speech speech(std::move(engine), path("wait-cache"));
        std::thread user([&] { speech.transcript("user", m_library / "speech.mp3", {}); });
        QTRY_COMPARE(slow.began.load(), 1);
        const auto began = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration worked{};
        const auto result =
            speech.transcribeWhenIdle("background", m_library / "speech.mp4", {}, &worked);
        const auto waited = std::chrono::steady_clock::now() - began;
        user.join();
        QVERIFY(result.value);
        QVERIFY(waited > std::chrono::milliseconds(1000));
        QVERIFY(worked > std::chrono::steady_clock::duration::zero());
        QVERIFY(worked < waited - std::chrono::milliseconds(900));
    }

    // The executable: --transcribe-library needs a model and a folder library; with both, one
    // line per transcript, and the status says it is done.
    void executableTranscribesTheLibrary() {
        QProcess refused;
        refused.start(QStringLiteral(MEDIA_SERVICE_EXECUTABLE),
                      {QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--transcribe-library")});
        QVERIFY(refused.waitForFinished(30000));
        QCOMPARE(refused.exitCode(), 2);

        const fs::path library = path("executable");
        fs::create_directories(library);
        fs::copy_file(m_library / "speech.mp3", library / "speech.mp3");
        QProcess service;
        service.start(QStringLiteral(MEDIA_SERVICE_EXECUTABLE),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--library"),
                       QString::fromStdString(library.string()), QStringLiteral("--cache"),
                       QString::fromStdString(path("executable-cache").string()),
                       QStringLiteral("--speech-model"), QString::fromStdString(m_model.string()),
                       QStringLiteral("--speech-threads"), QStringLiteral("2"),
                       QStringLiteral("--transcribe-library")});
        QVERIFY(service.waitForReadyRead(30000));
        const QString first = QString::fromUtf8(service.readLine());
        const auto port = QRegularExpression(QStringLiteral(":(\\d+) ")).match(first).captured(1);
        QVERIFY2(!port.isEmpty(), qPrintable(first));
        QString said;
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(service.readAllStandardError()),
                                  said.contains(QLatin1Char('\n'))),
                                 60000);
        QVERIFY2(said.startsWith(QStringLiteral("media-service: transcribed 1 of 1 in ")) &&
                     said.endsWith(QStringLiteral(" s: speech\n")),
                 qPrintable(said));
        httplib::Client client("127.0.0.1", port.toInt());
        const auto status = [&client] {
            const auto res = client.Get("/status");
            return res && res->status == 200 ? nlohmann::json::parse(res->body, nullptr, false)
                                             : nlohmann::json();
        };
        // The run has ended just after its last line.
        QTRY_COMPARE(status(), nlohmann::json::parse(
                                   R"({"entries":1,"with_text":1,"transcribing_library":false,
                                               "waiting":0,"under_way":null})"));
        service.terminate();
        QVERIFY(service.waitForFinished(10000));
    }

    void transcriptionOverItsTimeIsA504() {
        auto running = start(std::chrono::seconds(1));
        const auto res = running->transcribe(idOf("long.mp3"));
        QVERIFY(res);
        QCOMPARE(res->status, 504);
        // Usually the engine's line; on a machine so busy that decoding alone takes the second,
        // ffmpeg's.
        QVERIFY2(res->body == "the transcription took longer than 1 s\n" ||
                     res->body == "ffmpeg took too long\n",
                 res->body.c_str());
        QVERIFY(!fs::exists(running->speechCache / (idOf("long.mp3") + ".txt")));
    }
#endif
};

QTEST_GUILESS_MAIN(SpeechTest)
#include "test_speech.moc"
