// A search on the YouTube source, through the real yt-dlp's YouTube code, answered by a local
// stand-in for YouTube's search endpoint: yt-dlp takes its host from --extractor-args
// youtube:innertube_host, skips the web page (youtubetab:skip=webpage), and accepts our
// self-signed certificate (--no-check-certificates). The stand-in answers a small fixture of
// ours. The test runs inside a network namespace that has only loopback, so that nothing it
// starts can reach the Internet; where no such namespace can be made (it takes root), it skips.

#include "support/media_service_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using nlohmann::json;

const char* const kIsolated = "MEDIATEKA_NETWORK_ISOLATED";
QString g_notIsolated; // why the tests skip; empty inside the namespace

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class YoutubeSearchTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<httplib::SSLServer> m_youtube;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_lock;
    std::vector<json> m_asked; // the bodies of the searches that reached the stand-in
    MediaServiceProcess m_service;
    std::unique_ptr<httplib::Client> m_client;

    std::vector<json> asked() {
        std::lock_guard guard(m_lock);
        return m_asked;
    }

    httplib::Result search(const std::string& text) {
        return m_client->Post("/search_video", json{{"title", text}}.dump(), "application/json");
    }

private slots:
    void initTestCase() {
        if (!g_notIsolated.isEmpty())
            QSKIP(qPrintable(g_notIsolated));
        QVERIFY(m_dir.isValid());
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        const QString certificate = m_dir.filePath(QStringLiteral("certificate.pem"));
        QVERIFY(
            run(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                 key, QStringLiteral("-out"), certificate, QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"), QStringLiteral("2")}));

        std::ifstream fixture(MEDIATEKA_FIXTURES "/innertube_search.json");
        const std::string answer{std::istreambuf_iterator<char>(fixture), {}};
        QVERIFY(!answer.empty());
        m_youtube = std::make_unique<httplib::SSLServer>(certificate.toStdString().c_str(),
                                                         key.toStdString().c_str());
        QVERIFY(m_youtube->is_valid());
        m_youtube->Post("/youtubei/v1/search",
                        [this, answer](const httplib::Request& req, httplib::Response& res) {
                            const json body = json::parse(req.body, nullptr, false);
                            {
                                std::lock_guard guard(m_lock);
                                m_asked.push_back(body);
                            }
                            if (body.value("query", "") == "сбой") {
                                res.status = 500;
                                return res.set_content("broken", "text/plain");
                            }
                            res.set_content(answer, "application/json");
                        });
        m_port = m_youtube->bind_to_any_port("127.0.0.1");
        QVERIFY(m_port > 0);
        m_thread = std::thread([this] { m_youtube->listen_after_bind(); });

        const QString host = QStringLiteral("youtube:innertube_host=127.0.0.1:%1").arg(m_port);
        QStringList options = {QStringLiteral("--source"), QStringLiteral("youtube"),
                               QStringLiteral("--cache"), m_dir.filePath(QStringLiteral("cache"))};
        for (const QString& argument :
             {QStringLiteral("--extractor-args"), host, QStringLiteral("--extractor-args"),
              QStringLiteral("youtubetab:skip=webpage"), QStringLiteral("--no-check-certificates")})
            options << QStringLiteral("--yt-dlp-arg") << argument;
        // A transcript with times that an earlier run fetched, its card and all.
        const std::filesystem::path index =
            std::filesystem::path(m_dir.filePath(QStringLiteral("cache")).toStdString()) /
            "transcript-index";
        std::filesystem::create_directories(index);
        std::ofstream(index / "momentAAAAA.txt", std::ios::binary)
            << R"({"stamp":"","title":"С отметкой","simple_data":"","thumbs":[],)"
            << R"("cues":[0,0,2000,30,724400,726000]})"
            << "\nНачало рассказа\nа здесь про вулканы\n";
        QVERIFY(m_service.start(options));
        const QUrl base(m_service.baseAddress());
        m_client = std::make_unique<httplib::Client>("127.0.0.1", base.port());
        m_client->set_read_timeout(120, 0);
    }

    void cleanupTestCase() {
        m_service.kill();
        if (m_youtube)
            m_youtube->stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    // An entry found in what is said answers when, and the watch page at that second, after
    // the videos the search found.
    void momentsCarryTheirWatchPage() {
        const auto res = search("вулкан");
        QVERIFY(res);
        QVERIFY2(res->status == 200, res->body.c_str());
        const json found = json::parse(res->body);
        QVERIFY(!found.empty());
        const json& last = found.back();
        QCOMPARE(last.value("id", ""), std::string("momentAAAAA"));
        QCOMPARE(last.at("said_at").dump(), std::string("724.4"));
        QCOMPARE(last.value("watch_at", ""),
                 std::string("https://www.youtube.com/watch?v=momentAAAAA&t=724s"));
        QCOMPARE(last.value("simple_data", ""),
                 std::string("12:04 · Начало рассказа а здесь про вулканы"));
        for (size_t i = 0; i + 1 < found.size(); ++i)
            QVERIFY(!found[i].contains("said_at") && !found[i].contains("watch_at"));
    }

    // Ids, titles, pictures widest first, the description (empty when there is none); a
    // channel among the results is left out: it is no video.
    void resultsAreTheVideosFound() {
        const auto res = search("космос");
        QVERIFY(res);
        QVERIFY2(res->status == 200, res->body.c_str());
        const json expected = {{{"id", "kosmos_0001"},
                                {"title", "Космос за 10 минут"},
                                {"thumb",
                                 {"https://i.ytimg.com/vi/kosmos_0001/maxres.jpg",
                                  "https://i.ytimg.com/vi/kosmos_0001/hq.jpg",
                                  "https://i.ytimg.com/vi/kosmos_0001/default.jpg"}},
                                {"simple_data", "Как устроена Солнечная система"}},
                               {{"id", "-kosmos_002"},
                                {"title", "Без описания"},
                                {"thumb", {"https://i.ytimg.com/vi/-kosmos_002/hq.jpg"}},
                                {"simple_data", ""}}};
        QCOMPARE(QString::fromStdString(json::parse(res->body).dump(2)),
                 QString::fromStdString(expected.dump(2)));
        const auto searches = asked();
        QVERIFY(!searches.empty());
        QCOMPARE(QString::fromStdString(searches.back().value("query", "")),
                 QStringLiteral("космос"));
    }

    // Whatever the text, it is the search's words: here one that looks like an option.
    void textIsNeverAnOption() {
        const auto res = search("--exec=touch pwned");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(QString::fromStdString(asked().back().value("query", "")),
                 QStringLiteral("--exec=touch pwned"));
        QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    }

    void failedSearchIsA502WithYtDlpsLine() {
        const auto res = search("сбой");
        QVERIFY(res);
        QCOMPARE(res->status, 502);
        QVERIFY2(res->body.find("500") != std::string::npos, res->body.c_str());
        QCOMPARE(std::count(res->body.begin(), res->body.end(), '\n'), 1L);
    }

    void emptyTextAsksNobody() {
        const size_t before = asked().size();
        const auto res = search("  ");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(res->body, std::string("[]"));
        QCOMPARE(asked().size(), before);
    }
};

int main(int argc, char* argv[]) {
    if (qEnvironmentVariable(kIsolated) != QStringLiteral("1")) {
        // Once more, inside a network namespace of its own; here only if that cannot be made.
        if (run(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")})) {
            qputenv(kIsolated, "1");
            std::vector<char*> arguments = {const_cast<char*>("unshare"), const_cast<char*>("-n"),
                                            const_cast<char*>("--")};
            arguments.insert(arguments.end(), argv, argv + argc);
            arguments.push_back(nullptr);
            execvp("unshare", arguments.data());
        }
        g_notIsolated = QStringLiteral("needs a network namespace with only loopback "
                                       "(unshare -n, as root)");
    } else if (!run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                           QStringLiteral("lo"), QStringLiteral("up")})) {
        g_notIsolated = QStringLiteral("cannot bring up loopback in the network namespace (ip)");
    }
    QCoreApplication app(argc, argv);
    YoutubeSearchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_youtube_search.moc"
