// The media service under the faults a service left running meets: signals under load, long
// work beside searches, web pages, hostile requests and bodies, ranges, a second service on the
// port or the cache, children that must not outlive it, a folder with link loops. Real HTTP on
// 127.0.0.1, the real executable where the fault is the process's own, real files.

#include "http/connections.h"
#include "http/service.h"
#include "jobs/child_process.h"
#include "jobs/job_pool.h"
#include "platform/system.h"
#include "sources/catalog.h"
#include "sources/folder_source.h"
#include "sources/whole_files.h"
#include "speech/speech.h"
#include "support/media_files.h"
#include "support/media_service_process.h"
#include "support/scripted_server.h"
#include "support/test_services.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A source whose media take until they are stopped, and whose searches are program runs (as
// YouTube's are) that answer at once: long work beside searches.
struct LongWorkSource final : Source {
    std::atomic<int> running = 0;
    SourceResult<std::vector<SourceEntry>> search(const std::string&, std::stop_token) override {
        return {std::vector<SourceEntry>{{"abc", "t", "s", {"http://x/1.jpg"}}}, {}};
    }
    SourceResult<fs::path> media(const std::string&, MediaKind, std::stop_token stop) override {
        ++running;
        while (!stop.stop_requested())
            std::this_thread::sleep_for(5ms);
        --running;
        return SourceResult<fs::path>::failure(Failure::Stopped, "stopped");
    }
    // The id "made" is a file made already.
    std::optional<SourceResult<fs::path>> mediaAtHand(const std::string& id, MediaKind) override {
        if (id == "made" && !made.empty())
            return SourceResult<fs::path>{made, {}};
        return std::nullopt;
    }
    SourceResult<Transcript> transcript(const std::string&, std::stop_token) override {
        return {Transcript("text"), {}};
    }
    std::optional<fs::path> thumbnail(const std::string&) const override { return std::nullopt; }
    bool searchesAreQuick() const override { return false; }
    fs::path made;
};

// The service on the bundled library in this process, behind the service's own server.
struct InProcess {
    explicit InProcess(std::unique_ptr<Source> source = nullptr, ServiceServer::Limits limits = {})
        : service(source ? std::make_unique<MediaService>(std::move(source))
                         : std::make_unique<MediaService>(loadCatalog(MEDIA_SERVICE_LIBRARY)))
        , server(std::make_unique<ServiceServer>(limits)) {
        service->mount(server.routes());
        server.start(100);
    }
    // As main() ends: the service stopped, then the server, then the service destroyed (it
    // outlives the server's work).
    ~InProcess() { service->stop(); }
    httplib::Client client() const { return httplib::Client("127.0.0.1", server.port()); }

    std::unique_ptr<MediaService> service;
    ScriptedServer server;
};

// Downloads of a LongWorkSource's media, each on a connection of its own, that last until the
// service stops: kLongJobs of them fill the long-work pool and two more wait for it.
std::vector<std::jthread> holdLongDownloads(const InProcess& running) {
    std::vector<std::jthread> downloads;
    downloads.reserve(MediaService::kLongJobs + 2);
    for (int i = 0; i < int(MediaService::kLongJobs) + 2; ++i)
        downloads.emplace_back([&running, i] {
            httplib::Client http = running.client();
            http.set_read_timeout(60, 0);
            http.Post("/download_video",
                      nlohmann::json{{"url", "https://y/watch?v=long" + std::to_string(i)}}.dump(),
                      "application/json");
        });
    return downloads;
}

// What a raw exchange on one connection brings back within `ms`.
QByteArray exchange(int port, const QByteArray& request, int ms = 5000) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && socket.state() == QAbstractSocket::ConnectedState)
        if (socket.waitForReadyRead(50))
            got += socket.readAll();
    return got + socket.readAll();
}

QByteArray search(const QByteArray& host, const QByteArray& type = "application/json",
                  const QByteArray& body = R"({"title":"космос"})") {
    return "POST /search_video HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

int statusOf(const QByteArray& answer) {
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

class ServiceFaultsTest : public ServicesTest {
    Q_OBJECT

private slots:
#ifndef Q_OS_WIN // POSIX signals; Windows has its console events
    // 64 kept-alive clients post distinct searches; a stop signal ends the process at once,
    // and every request is answered (200, or 503 once stopping) or refused, never left hanging.
    void stopSignalUnderLoad_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void stopSignalUnderLoad() {
        QFETCH(int, signal);
        // A client's write to a connection that the ending service has closed fails that
        // request; it must not end this process (the application's sockets never raise it).
        ::signal(SIGPIPE, SIG_IGN);
        QProcess service;
        service.start(QStringLiteral(MEDIA_SERVICE_EXECUTABLE),
                      {QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), 10000);
        const int port =
            QUrl(QString::fromUtf8(service.readLine()).section(QLatin1Char(' '), 3, 3)).port();
        QVERIFY(port > 0);

        std::atomic<bool> go = true;
        std::atomic<int> answered = 0, wrong = 0;
        std::vector<std::thread> clients;
        clients.reserve(64);
        for (int c = 0; c < 64; ++c)
            clients.emplace_back([&, c] {
                httplib::Client http("127.0.0.1", port);
                http.set_keep_alive(true);
                http.set_read_timeout(10, 0);
                for (int i = 0; go; ++i) {
                    const auto body = nlohmann::json{
                        { "title",
                          "космос " + std::to_string(c * 100000 + i) }};
                    const auto res = http.Post("/search_video", body.dump(), "application/json");
                    if (!res)
                        continue; // refused or closed: the service is ending
                    (res->status == 200 || res->status == 503 ? answered : wrong)++;
                }
            });
        QTRY_VERIFY(answered > 500);
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(service.processId()), signal);
        const bool ended = service.waitForFinished(2000);
        const auto took = ending.elapsed();
        go = false;
        for (std::thread& client : clients)
            client.join();
        QVERIFY2(ended, "the service was still there 2 s after the signal");
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        QCOMPARE(wrong.load(), 0);
    }
#endif

    // A service killed (-9) while ffmpeg makes an MP4: the next one on the same cache leaves no
    // half file and makes the whole MP4 at the first request. (That its ffmpeg ends with it is
    // the YouTube source's test: yt-dlp there waits on a page held for as long as the test
    // wants.)
    void killedInMidTranscode() {
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        fs::create_directories(root / "library");
        // Theora: MP4 cannot take it as it is, so the service transcodes.
        REQUIRE_MEDIA_TOOLS();
        QVERIFY(makeMedia(
            generated(QStringLiteral("testsrc=size=320x180:duration=20")) +
            QStringList{QStringLiteral("-c:v"), QStringLiteral("libtheora"),
                        QString::fromStdString((root / "library" / "clip.ogv").string())}));
        const QStringList options = {
            QStringLiteral("--library"), QString::fromStdString((root / "library").string()),
            QStringLiteral("--cache"), QString::fromStdString((root / "cache").string())};
        const std::string body =
            nlohmann::json{{"url", "https://y/watch?v=" + FolderSource::idOf("clip.ogv")}}.dump();

        MediaServiceProcess first;
        QVERIFY(first.start(options));
        std::jthread asking([&] {
            httplib::Client http("127.0.0.1", QUrl(first.baseAddress()).port());
            http.Post("/download_video", body, "application/json");
        });
        // Killed as soon as its ffmpeg is at work.
        const std::string parts = (root / "cache" / "media" / ".part-").string();
        QElapsedTimer looking;
        looking.start();
        while (processesMentioning(parts).empty() && looking.elapsed() < 20000)
            std::this_thread::sleep_for(1ms);
        QVERIFY(!processesMentioning(parts).empty());
        first.kill();
        asking.join();

        MediaServiceProcess second;
        QVERIFY(second.start(options));
        for (const auto& file : fs::directory_iterator(root / "cache" / "media"))
            QVERIFY2(!platform::utf8Of(file.path().filename()).starts_with(".part-"),
                     platform::utf8Of(file.path()).c_str());
        httplib::Client http("127.0.0.1", QUrl(second.baseAddress()).port());
        http.set_read_timeout(60, 0);
        const auto res = http.Post("/download_video", body, "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        std::ofstream(root / "served.mp4", std::ios::binary) << res->body;
        QVERIFY(mediaFormat(root / "served.mp4").contains(u"mp4"));
    }

    // A pool that has stopped refuses new work: its job is answered 503 and never runs.
    void jobAfterTheStopIsRefused() {
        JobPool pool(1);
        pool.stop();
        SharedJobs<SourceResult<std::string>> jobs(pool);
        bool ran = false;
        const auto result = jobs.run("k", [&](const std::stop_token&) {
            ran = true;
            return SourceResult<std::string>{std::string("x"), {}};
        });
        QVERIFY(result && !result->value);
        QCOMPARE(result->error.kind, Failure::Stopped);
        QVERIFY(!ran);
    }

    // Four long jobs fill the long-work pool; a search (a program's run, as YouTube's) is
    // answered as fast as with none.
    void searchesNeverWaitBehindLongWork() {
        auto owned = std::make_unique<LongWorkSource>();
        LongWorkSource& source = *owned;
        InProcess running(std::move(owned));
        const auto timedSearches = [&] {
            httplib::Client http = running.client();
            std::vector<double> times;
            for (int i = 0; i < 30; ++i) {
                QElapsedTimer clock;
                clock.start();
                const auto res = http.Post("/search_video", R"({"title":"x"})", "application/json");
                if (!res || res->status != 200)
                    return std::vector<double>{};
                times.push_back(double(clock.nsecsElapsed()));
            }
            return times;
        };
        const auto alone = timedSearches();
        QVERIFY(!alone.empty());
        auto downloads = holdLongDownloads(running);
        QTRY_COMPARE(source.running.load(), int(MediaService::kLongJobs));
        const auto beside = timedSearches();
        running.service->stop();
        downloads.clear(); // joins
        QVERIFY2(!beside.empty(), "a search failed beside the long work");
        QVERIFY2(median(beside) < 4 * median(alone) + 5e6,
                 qPrintable(QStringLiteral("%1 ns beside long work, %2 ns alone")
                                .arg(median(beside))
                                .arg(median(alone))));
    }

    // Handlers that wait for long work hold their workers: with two to begin with and six
    // downloads waiting, more are started, and a search is answered at once.
    void workersGrowWhileHandlersWait() {
        auto owned = std::make_unique<LongWorkSource>();
        LongWorkSource& source = *owned;
        InProcess running(std::move(owned), ServiceServer::Limits{.firstWorkers = 2});
        auto downloads = holdLongDownloads(running);
        QTRY_COMPARE(source.running.load(), int(MediaService::kLongJobs));
        httplib::Client http = running.client();
        http.set_read_timeout(5, 0);
        const auto res = http.Post("/search_video", R"({"title":"x"})", "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        running.service->stop();
    }

    // A file made already is served while the long-work pool is full of jobs that never end
    // (it waited for one of them to end).
    void madeFilesNeverWaitBehindLongWork() {
        QTemporaryDir dir;
        auto owned = std::make_unique<LongWorkSource>();
        LongWorkSource& source = *owned;
        source.made = fs::path(dir.path().toStdString()) / "made.mp4";
        std::ofstream(source.made, std::ios::binary) << "made bytes";
        InProcess running(std::move(owned));
        auto downloads = holdLongDownloads(running);
        QTRY_COMPARE(source.running.load(), int(MediaService::kLongJobs));
        httplib::Client http = running.client();
        http.set_read_timeout(10, 0);
        const auto res =
            http.Post("/download_video", nlohmann::json{{"url", "https://y/watch?v=made"}}.dump(),
                      "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(res->body, std::string("made bytes"));
        running.service->stop();
    }

    // A web page cannot reach the service: through a name of its own (DNS rebinding) it gets
    // 403; its plain POSTs, which need no preflight, 415. The application's own requests pass.
    void requestsFromWebPages_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("status");
        QTest::newRow("127.0.0.1")
            << QByteArray("127.0.0.1:PORT") << QByteArray("application/json") << 200;
        QTest::newRow("localhost")
            << QByteArray("localhost:PORT") << QByteArray("application/json; charset=utf-8") << 200;
        QTest::newRow("[::1]") << QByteArray("[::1]:PORT") << QByteArray("application/json") << 200;
        QTest::newRow("a page's name")
            << QByteArray("attacker.example:PORT") << QByteArray("application/json") << 403;
        QTest::newRow("another port")
            << QByteArray("127.0.0.1:1") << QByteArray("application/json") << 403;
        QTest::newRow("a name ending like ours")
            << QByteArray("evil.localhost:PORT") << QByteArray("application/json") << 403;
        QTest::newRow("media type in capitals")
            << QByteArray("127.0.0.1:PORT") << QByteArray("Application/JSON") << 200;
        QTest::newRow("space before parameters")
            << QByteArray("127.0.0.1:PORT") << QByteArray("application/json ; charset=utf-8")
            << 200;
        QTest::newRow("a longer type")
            << QByteArray("127.0.0.1:PORT") << QByteArray("application/json-seq") << 415;
        QTest::newRow("text/plain")
            << QByteArray("127.0.0.1:PORT") << QByteArray("text/plain") << 415;
        QTest::newRow("a form") << QByteArray("127.0.0.1:PORT")
                                << QByteArray("application/x-www-form-urlencoded") << 415;
    }
    void requestsFromWebPages() {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, type);
        QFETCH(int, status);
        InProcess running;
        host.replace("PORT", QByteArray::number(running.server.port()));
        const QByteArray answer = exchange(running.server.port(), search(host, type));
        QCOMPARE(statusOf(answer), status);
        if (status == 200) // addresses from the address the service is bound to, not the Host
            QVERIFY(answer.contains(QByteArray(QByteArray("\"http://127.0.0.1:") +
                                               QByteArray::number(running.server.port()) +
                                               "/thumbnails/")));
    }

    // A request whose length or host could be read two ways is refused and its connection
    // closed; an HTTP/1.0 client gets no "100 Continue", which its version has not got.
    void requestsReadOneWayOnly_data() {
        QTest::addColumn<QByteArray>("head"); // after the request line and our Host
        QTest::addColumn<int>("status");
        const QByteArray json = "Content-Type: application/json\r\n";
        QTest::newRow("two Hosts") << json + "Host: attacker.example\r\nContent-Length: 2\r\n"
                                   << 400;
        QTest::newRow("two lengths") << json + "Content-Length: 2\r\nContent-Length: 30\r\n" << 400;
        QTest::newRow("length and chunks")
            << json + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n"
            << 400;
        QTest::newRow("one of each") << json + "Content-Length: 2\r\n" << 200;
    }
    void requestsReadOneWayOnly() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        InProcess running;
        const int port = running.server.port();
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
        // Kept alive: a refused one is closed after its answer, the other is not.
        const QByteArray answer =
            exchange(port, "POST /search_video HTTP/1.1\r\n" + host + head + "\r\n{}", 1500);
        QCOMPARE(statusOf(answer), status == 200 ? 400 : status); // {} has no title
        if (status == 400)
            QVERIFY(answer.contains("Connection: close"));
        else
            QVERIFY(!answer.contains("Connection: close"));
    }

    void noContinueForHttp10() {
        InProcess running;
        const int port = running.server.port();
        const QByteArray body = R"({"title":"космос"})";
        const auto ask = [&](const char* version) {
            return exchange(port,
                            "POST /search_video " + QByteArray(version) +
                                "\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                                "Content-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body,
                            1500);
        };
        const QByteArray old = ask("HTTP/1.0");
        QVERIFY2(!old.contains("100 Continue"), old.left(200).constData());
        QCOMPARE(statusOf(old), 200);
        const QByteArray current = ask("HTTP/1.1");
        QVERIFY2(current.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200"),
                 current.left(200).constData());
    }

    // Requests that would exhaust the service: every one ends soon, with an answer where one can
    // be given, and the service still answers others.
    void requestsThatWouldExhaustIt() {
        InProcess running(nullptr, ServiceServer::Limits{.connections = 4, .headTime = 1000ms});
        const int port = running.server.port();
        const QByteArray host = "127.0.0.1:" + QByteArray::number(port);

        // A chunked body past the limit: 413 once the limit is passed, the rest never read.
        QByteArray chunked =
            "POST /search_video HTTP/1.1\r\nHost: " + host +
            "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 64; ++i)
            chunked += "400\r\n" + QByteArray(0x400, 'a') + "\r\n";
        QCOMPARE(statusOf(exchange(port, chunked)), 413);
        // A declared length past the limit: 413 before the body.
        QCOMPARE(
            statusOf(exchange(
                port,
                "POST /search_video HTTP/1.1\r\nHost: " + host +
                    "\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n{")),
            413);

        // A head that dribbles in: the connection ends at the head's deadline.
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(slow.waitForConnected(5000));
        QElapsedTimer held;
        held.start();
        slow.write("POST /search_video HTTP/1.1\r\n");
        for (int i = 0; i < 40 && slow.state() == QAbstractSocket::ConnectedState; ++i) {
            slow.write("X-Slow: 1\r\n");
            slow.waitForDisconnected(200);
        }
        QVERIFY(slow.state() != QAbstractSocket::ConnectedState);
        QVERIFY2(held.elapsed() < 4000, qPrintable(QString::number(held.elapsed())));

        // Two pipelined requests: both answered, in order.
        const QByteArray first = search(host).replace("Connection: close\r\n", "");
        const QByteArray second = search(host, "application/json", R"({"title":"нет-такого"})");
        const QByteArray both = exchange(port, first + second);
        QCOMPARE(both.count("HTTP/1.1 200"), 2);
        QVERIFY(both.lastIndexOf("[]") > both.indexOf("космос") || both.endsWith("[]"));

        // Past the connections: answered 503 at once while the four are open.
        std::vector<std::unique_ptr<QTcpSocket>> held4;
        for (int i = 0; i < 4; ++i) {
            held4.push_back(std::make_unique<QTcpSocket>());
            held4.back()->connectToHost(QHostAddress::LocalHost, quint16(port));
            QVERIFY(held4.back()->waitForConnected(5000));
            held4.back()->write("GET /thumbnails/x.jpg HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
            QVERIFY(held4.back()->waitForReadyRead(5000)); // served, and kept alive
        }
        QCOMPARE(statusOf(exchange(port, search(host), 2000)), 503);
    }

    // Connections that wait for their next request hold no worker: with two workers, 40
    // kept-alive connections are each answered, then each again in turn, and a client that
    // sends nothing keeps nobody waiting. (One worker per connection would answer two of them
    // and leave the rest unanswered until those two idled out.)
    void waitingConnectionsHoldNoWorker() {
        InProcess running(nullptr, ServiceServer::Limits{.connections = 64, .workers = 2});
        const int port = running.server.port();
        const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
        const QByteArray request = search(host).replace("Connection: close\r\n", "");
        QTcpSocket silent; // connected, never a byte
        silent.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(silent.waitForConnected(5000));

        std::vector<std::unique_ptr<QTcpSocket>> kept;
        const auto answered = [&](QTcpSocket& socket) {
            socket.write(request);
            QByteArray got;
            QElapsedTimer clock;
            clock.start();
            while (!got.contains("]") && clock.elapsed() < 3000)
                if (socket.waitForReadyRead(100))
                    got += socket.readAll();
            return statusOf(got) == 200;
        };
        for (int i = 0; i < 40; ++i) {
            kept.push_back(std::make_unique<QTcpSocket>());
            kept.back()->connectToHost(QHostAddress::LocalHost, quint16(port));
            QVERIFY(kept.back()->waitForConnected(5000));
            QVERIFY2(answered(*kept.back()), qPrintable(QString::number(i)));
        }
        for (size_t i = 0; i < kept.size(); ++i) {
            QVERIFY2(answered(*kept[i]), qPrintable(QString::number(i)));
            QCOMPARE(kept[i]->state(), QAbstractSocket::ConnectedState);
        }
    }

    // 200 clients that keep their connections and search for two seconds: every request is
    // answered, none waits for a connection to be let go. They first all connect and are
    // answered once, then search together: how fast a loaded host accepts is not what this
    // measures (under Wine every socket call goes through one process, and accepting 200 at
    // once beside the others' searches took longer than a request may).
    void twoHundredKeptAliveClients() {
        InProcess running;
        constexpr int kClients = 200;
        std::atomic<int> answered = 0, unanswered = 0, firstUnanswered = 0;
        std::latch allConnected(kClients);
        std::vector<std::jthread> clients;
        clients.reserve(kClients);
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&] {
                httplib::Client http = running.client();
                http.set_keep_alive(true);
                const auto search = [&] {
                    const auto res =
                        http.Post("/search_video", R"({"title":"космос"})", "application/json");
                    return res && res->status == 200;
                };
                http.set_read_timeout(30, 0);
                if (!search())
                    ++firstUnanswered;
                allConnected.arrive_and_wait();
                http.set_read_timeout(2, 0);
                const auto until = std::chrono::steady_clock::now() + 2s;
                while (std::chrono::steady_clock::now() < until)
                    (search() ? answered : unanswered)++;
            });
        clients.clear(); // joins
        QCOMPARE(firstUnanswered.load(), 0);
        QCOMPARE(unanswered.load(), 0);
        QVERIFY(answered > kClients);
    }

    // A media file's ranges: one that can be served is a 206 of exactly those bytes, one
    // beyond the end a 416, several the whole file.
    void rangesOfAMediaFile_data() {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first"); // of the bytes answered; -1: the whole file
        QTest::addColumn<qint64>("length");
        QTest::newRow("start") << QByteArray("bytes=0-99") << 206 << qint64(0) << qint64(100);
        QTest::newRow("open end") << QByteArray("bytes=1000-") << 206 << qint64(1000) << qint64(-1);
        QTest::newRow("last bytes") << QByteArray("bytes=-10") << 206 << qint64(-10) << qint64(10);
        QTest::newRow("past the end")
            << QByteArray("bytes=999999999-") << 416 << qint64(0) << qint64(0);
        QTest::newRow("end past the end")
            << QByteArray("bytes=10-999999999") << 206 << qint64(10) << qint64(-1);
        QTest::newRow("several") << QByteArray("bytes=0-1,0-1,0-1") << 200 << qint64(-1)
                                 << qint64(-1);
        // Ranges that are not valid are ignored (RFC 9110 §14.2): the whole file.
        QTest::newRow("not a number")
            << QByteArray("bytes=abc-") << 200 << qint64(-1) << qint64(-1);
        QTest::newRow("backwards") << QByteArray("bytes=5-1") << 200 << qint64(-1) << qint64(-1);
        QTest::newRow("another unit") << QByteArray("items=0-1") << 200 << qint64(-1) << qint64(-1);
        QTest::newRow("past 2^63")
            << QByteArray("bytes=0-18446744073709551615") << 206 << qint64(0) << qint64(-1);
        QTest::newRow("past 2^64")
            << QByteArray("bytes=0-18446744073709551616") << 200 << qint64(-1) << qint64(-1);
    }
    void rangesOfAMediaFile() {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, length);
        const auto catalog = loadCatalog(MEDIA_SERVICE_LIBRARY);
        const auto& entry = catalog.entries.front();
        const std::string whole = fileBytes(catalog.mediaPath(entry, ".mp3"));
        InProcess running;
        auto http = running.client();
        const auto res = http.Post("/download_audio", {{"Range", range.toStdString()}},
                                   nlohmann::json{{"url", "https://y/watch?v=" + entry.id}}.dump(),
                                   "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, status);
        if (status == 416) {
            QCOMPARE(res->get_header_value("Content-Range"),
                     "bytes */" + std::to_string(whole.size()));
            return;
        }
        const qint64 size = qint64(whole.size());
        const qint64 from = first < 0 && status == 206 ? size + first : std::max<qint64>(first, 0);
        const qint64 count = status == 200 ? size : length < 0 ? size - from : length;
        QCOMPARE(res->body.size(), size_t(count));
        QVERIFY(res->body == whole.substr(size_t(from), size_t(count)));
        if (status == 206)
            QCOMPARE(res->get_header_value("Content-Range"), "bytes " + std::to_string(from) + "-" +
                                                                 std::to_string(from + count - 1) +
                                                                 "/" + std::to_string(size));
    }

    // A client that half-closes after its request still gets its answer; the job goes on.
    void clientThatHalfClosesIsAnswered() {
        InProcess running;
        const int port = running.server.port();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(search("127.0.0.1:" + QByteArray::number(port), "application/json",
                            R"({"video_id":"sQ9xe1Mo3Em"})")
                         .replace("/search_video", "/transcribe_audio"));
        QVERIFY(socket.waitForBytesWritten(5000));
#ifdef Q_OS_WIN
        ::shutdown(SOCKET(socket.socketDescriptor()), SD_SEND);
#else
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
#endif
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && !got.contains("HTTP/1.1 200"))
            if (socket.waitForReadyRead(100))
                got += socket.readAll();
        QVERIFY2(got.contains("HTTP/1.1 200"), got.constData());
    }

    // The port and the cache are one service's: a second one says so and ends before it
    // touches the first one's files.
    void secondServiceOnThePortOrTheCache() {
        QTemporaryDir dir;
        MediaServiceProcess first;
        QVERIFY(first.start({QStringLiteral("--library"), dir.path(), QStringLiteral("--cache"),
                             dir.filePath(QStringLiteral("cache"))}));
        const auto run = [](const QStringList& options) {
            QProcess second;
            second.start(QStringLiteral(MEDIA_SERVICE_EXECUTABLE), options);
            second.waitForFinished(20000);
            return std::pair(second.exitCode(), QString::fromUtf8(second.readAllStandardError()));
        };
        const auto [portCode, portSaid] =
            run({QStringLiteral("--port"), QString::number(QUrl(first.baseAddress()).port())});
        QCOMPARE(portCode, 3);
        QVERIFY2(portSaid.contains(QStringLiteral("in use")), qPrintable(portSaid));
        const auto [cacheCode, cacheSaid] =
            run({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--library"),
                 dir.path(), QStringLiteral("--cache"), dir.filePath(QStringLiteral("cache"))});
        QCOMPARE(cacheCode, 1);
        QVERIFY2(cacheSaid.contains(QStringLiteral("another media-service uses the cache folder")),
                 qPrintable(cacheSaid));
    }
#ifndef Q_OS_WIN // signal masks, /proc and POSIX programs

    // A program's run: no blocked signals and no input of the service's, even when started by a
    // thread that blocks the stop signals; output past the limit kills it.
    void programsRunFreeOfTheService() {
        std::string status;
        std::thread([&] {
            sigset_t stopping;
            sigemptyset(&stopping);
            sigaddset(&stopping, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
            status = runProgram("cat", {"/proc/self/status", "-"}, {}, 10s).output;
        }).join();
        QVERIFY2(status.find("SigBlk:\t0000000000000000") != std::string::npos, status.c_str());

        ProgramLimits limits;
        limits.timeout = 20s;
        limits.outputLimit = 1024 * 1024;
        QElapsedTimer clock;
        clock.start();
        const ProgramRun runaway = runProgram("yes", {}, {}, limits);
        QVERIFY(runaway.tooMuchOutput);
        QVERIFY(!runaway.ok());
        QVERIFY(runaway.output.size() <= limits.outputLimit);
        QVERIFY(clock.elapsed() < 10000);

        std::stop_source stopped;
        stopped.request_stop();
        QVERIFY(!runProgram("true", {}, stopped.get_token(), 10s).started);
    }
#endif

    // Sound longer than the longest that is transcribed is refused before it fills the
    // memory (here the limit is a second, the sound three).
    void soundPastTheLimitIsRefused() {
        QTemporaryDir dir;
        const fs::path sound = dir.filePath(QStringLiteral("long.mp3")).toStdString();
        REQUIRE_MEDIA_TOOLS();
        QVERIFY(makeMedia(generated(QStringLiteral("sine=duration=3")) +
                          QStringList{QString::fromStdString(sound.string())}));
        const auto refused = Speech::decode("ffmpeg", sound, {}, 60s, 1s);
        QVERIFY(!refused.value);
        QCOMPARE(refused.error.kind, Failure::TooLarge);
        const auto taken = Speech::decode("ffmpeg", sound, {}, 60s, 10s);
        QVERIFY(taken.value);
        QCOMPARE(taken.value->size(), size_t(3 * Transcriber::kSampleRate));
    }

    // A made file is out of date once its source is replaced, even by a copy with the same
    // size and time (cp -p, rsync -t).
    void madeFileOfAReplacedSource() {
        QTemporaryDir dir;
        const fs::path source = dir.filePath(QStringLiteral("a.mkv")).toStdString();
        const fs::path made = dir.filePath(QStringLiteral("a.mp4")).toStdString();
        QVERIFY(writeWholeFile(source, "one"));
        QVERIFY(keepMade(made, "made", stampOf(source)));
        QVERIFY(isUpToDate(made, source));
        const fs::path copy = dir.filePath(QStringLiteral("copy")).toStdString();
        fs::copy_file(source, copy);
        fs::last_write_time(copy, fs::last_write_time(source));
        fs::rename(copy, source);
        QVERIFY(!isUpToDate(made, source));
        // No temporary file stays beside them.
        for (const auto& file : fs::directory_iterator(dir.path().toStdString()))
            QVERIFY2(!platform::utf8Of(file.path().filename()).starts_with(".part-"),
                     platform::utf8Of(file.path()).c_str());
    }
#ifndef Q_OS_WIN // symbolic links need a privilege on Windows

    // A folder with a link loop, a broken link and a link into a folder nobody may enter
    // starts; a link to media elsewhere is an entry; a name that is not UTF-8 is kept.
    void folderWithLinksThatLeadNowhere() {
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        const fs::path library = root / "library", elsewhere = root / "elsewhere";
        fs::create_directories(library / "sub");
        fs::create_directories(elsewhere / "locked");
        REQUIRE_MEDIA_TOOLS();
        QVERIFY(makeMedia(generated(QStringLiteral("sine=duration=1")) +
                          QStringList{QString::fromStdString((elsewhere / "song.mp3").string())}));
        fs::copy_file(elsewhere / "song.mp3", library / "sub" / "\xff\xfe old.mp3");
        fs::create_directory_symlink(library, library / "sub" / "loop");
        fs::create_symlink(root / "nothing", library / "broken.mp3");
        fs::create_symlink(elsewhere / "song.mp3", library / "linked.mp3");
        fs::copy_file(elsewhere / "song.mp3", elsewhere / "locked" / "x.mp3");
        fs::create_directory_symlink(elsewhere / "locked", library / "locked");
        fs::permissions(elsewhere / "locked", fs::perms::none);
        std::ofstream(library / "notes.nfo") << "not media";
        FolderSource folder(library, root / "cache");
        fs::permissions(elsewhere / "locked", fs::perms::owner_all);
        fs::remove(library / "sub" / "loop");
        // Root enters any folder: then the locked one's file is an entry too.
        const size_t locked = ::geteuid() == 0 ? 1 : 0;
        QCOMPARE(folder.size(), size_t(2) + locked);
        const auto all = folder.search("", {});
        QVERIFY(std::any_of(all.value->begin(), all.value->end(), [](const SourceEntry& e) {
            return e.title == "\xEF\xBF\xBD\xEF\xBF\xBD old";
        }));
        fs::remove_all(library); // QTemporaryDir cannot name the file that is not UTF-8
    }
#endif

    void helpSaysEveryOption() {
        QProcess service;
        service.start(QStringLiteral(MEDIA_SERVICE_EXECUTABLE), {QStringLiteral("--help")});
        QVERIFY(service.waitForFinished(5000));
        QCOMPARE(service.exitCode(), 0);
        const QString said = QString::fromUtf8(service.readAllStandardOutput());
        for (const char* option :
             {"--host", "--port", "--source", "--library", "--yt-dlp", "--yt-dlp-arg", "--cache",
              "--speech-model", "--speech-language", "--speech-threads", "--speech-time-limit-s",
              "--transcribe-delay-ms", "--chunk-delay-ms"})
            QVERIFY2(said.contains(QLatin1StringView(option)), option);
    }
};

QTEST_GUILESS_MAIN(ServiceFaultsTest)
#include "test_service_faults.moc"
