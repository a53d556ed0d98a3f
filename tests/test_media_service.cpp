// Our media service's search and thumbnails, over real HTTP on 127.0.0.1, with the bundled
// sample library.

#include "http/connections.h"
#include "http/search_answer.h"
#include "http/service.h"
#include "jobs/job_pool.h"
#include "sources/catalog.h"
#include "sources/search.h"
#include "sources/source.h"
#include "sources/whole_files.h"
#include "support/scripted_server.h"
#include "support/test_services.h"

#include <nlohmann/json.hpp>

#include <QtTest>

#include <random>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using nlohmann::json;

namespace {

MediaServiceOptions withDelay(std::chrono::milliseconds transcribeDelay) {
    MediaServiceOptions options;
    options.transcribeDelay = transcribeDelay;
    return options;
}

} // namespace

class MediaServiceTest : public ServicesTest {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<MediaService> m_service;
    std::unique_ptr<httplib::Client> m_client;

    json searchFor(const std::string& text) {
        const auto res =
            m_client->Post("/search_video", json{{"title", text}}.dump(), "application/json");
        if (!res || res->status != 200)
            return nullptr;
        return json::parse(res->body);
    }

    static std::string libraryFile(const std::string& relative) {
        std::ifstream file(std::string(MEDIA_SERVICE_LIBRARY) + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    static std::vector<std::string> ids(const json& answer) {
        std::vector<std::string> out;
        for (const auto& entry : answer)
            out.push_back(entry["id"]);
        return out;
    }

private slots:
    // The service writes its files whole through the application's file library: over a file
    // it wrote before, in place, and a part file of a killed writer is gone at the next start;
    // on Windows a read-only target is refused at once (the service's own copy waited 2 s and
    // said it was open in another program).
    void wholeFilesAsTheApplicationWritesThem() {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        const auto target = folder / "index.txt";
        QVERIFY(writeWholeFile(target, "первый"));
        QVERIFY(writeWholeFile(target, "второй"));
        std::ifstream in(target, std::ios::binary);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), std::string("второй"));
        in.close();
        std::ofstream(folder / "index.txt.abc123.part") << "half";
        removePartFiles(folder);
        QVERIFY(!std::filesystem::exists(folder / "index.txt.abc123.part"));
#ifdef Q_OS_WIN
        QVERIFY(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!writeWholeFile(target, "третий"));
        QVERIFY2(timer.elapsed() < 1000, "refused at once, not waited on as a file held open");
        QVERIFY(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
#endif
    }

    void initTestCase() {
        m_server = std::make_unique<ScriptedServer>(std::make_unique<ServiceServer>());
        m_service = std::make_unique<MediaService>(loadCatalog(MEDIA_SERVICE_LIBRARY),
                                                   withDelay(std::chrono::milliseconds(0)));
        m_service->mount(m_server->routes());
        m_server->start();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->port());
    }

    void emptyTextAnswersTheWholeLibraryInOrder() {
        const Catalog catalog = loadCatalog(MEDIA_SERVICE_LIBRARY);
        const auto res = m_client->Post("/search_video", "{\"title\":\"\"}", "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(QByteArray::fromStdString(res->get_header_value("Content-Type")),
                 QByteArray("application/json; charset=utf-8"));
        const json answer = json::parse(res->body);
        QCOMPARE(answer.size(), catalog.entries.size());
        for (size_t i = 0; i < catalog.entries.size(); ++i)
            QCOMPARE(answer[i]["id"].get<std::string>(), catalog.entries[i].id);
        // The members the application relies on, in the order of the interface.
        const auto ordered = nlohmann::ordered_json::parse(res->body);
        std::vector<std::string> members;
        for (const auto& [key, value] : ordered[0].items())
            members.push_back(key);
        QCOMPARE(members, (std::vector<std::string>{"id", "title", "thumb", "simple_data"}));
    }

    void everyTopicHasAtLeastTwoEntries() {
        for (const char* topic : {"Cars", "Aviation", "Business", "Cooking", "Animals", "History",
                                  "Space", "Music", "Programming", "Sport", "Physics", "Chemistry"})
            QVERIFY2(searchFor(topic).size() >= 2, topic);
    }

    void wordsMatchWithoutRegardToCase() {
        QCOMPARE(ids(searchFor("КОСМОС")), (std::vector<std::string>{"sQ9xe1Mo3Em"}));
        QCOMPARE(ids(searchFor("  ёлка\tкосмос ")), (std::vector<std::string>{"sQ9xe1Mo3Em"}));
        QVERIFY(searchFor("абракадабра").empty());
        // A word finds the words it begins, ё and е alike; never the middle of a word.
        QVERIFY(!searchFor("полет").empty());
        QCOMPARE(ids(searchFor("полет")), ids(searchFor("полёт")));
        QCOMPARE(ids(searchFor("самолеты")), ids(searchFor("Самолёт")));
        QCOMPARE(ids(searchFor("косм")), (std::vector<std::string>{"sQ9xe1Mo3Em"}));
        QVERIFY(searchFor("осмос").empty());
        // Two topics: the entries of both; one that has both comes first.
        const auto both = ids(searchFor("Chemistry Cooking"));
        QCOMPARE(both.size(), size_t(4));
        QCOMPARE(both.front(), std::string("xM3tg7Ru5Px"));
    }

    // Words are runs of letters, digits and underscores, case folded, ё read as е; a letter
    // beyond the first 65536 (two UTF-16 units) is a letter, a pictograph is not.
    void textIsSplitIntoWords_data() {
        QTest::addColumn<QByteArray>("text"); // UTF-8, as a request carries it
        QTest::addColumn<QStringList>("words");
        const auto words = [](std::initializer_list<const char*> utf8) {
            QStringList list;
            for (const char* word : utf8)
                list.append(QString::fromUtf8(word));
            return list;
        };
        QTest::newRow("nothing") << QByteArray() << QStringList{};
        QTest::newRow("only separators") << QByteArray(" ,.-!\t\n") << QStringList{};
        QTest::newRow("punctuation") << QByteArray("Hello, world!") << words({"hello", "world"});
        QTest::newRow("Cyrillic and ё")
            << QByteArray("Ёлка: ПОЛЁТ-2") << words({"елка", "полет", "2"});
        QTest::newRow("digits and underscore")
            << QByteArray("mp3_to_wav 44100Hz") << words({"mp3_to_wav", "44100hz"});
        QTest::newRow("letter outside the BMP")
            << QByteArray("x\U00010400y z") << words({"x\U00010428y", "z"});
        QTest::newRow("pictograph separates") << QByteArray("a\U0001F680b") << words({"a", "b"});
        QTest::newRow("folded from the middle on") << QByteArray("слОВо") << words({"слово"});
        QTest::newRow("Cyrillic beyond А-Я") << QByteArray("ЀЉЏ ѐљџ") << words({"ѐљџ", "ѐљџ"});
        QTest::newRow("an overlong sequence separates") << QByteArray("x\xC1\xA1"
                                                                      "y")
                                                        << words({"x", "y"});
        QTest::newRow("bytes that are no UTF-8 separate") << QByteArray("a\xff\xfe"
                                                                        "b")
                                                          << words({"a", "b"});
    }
    void textIsSplitIntoWords() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, words);
        QCOMPARE(WordSearch::wordsOf(text.toStdString()), words);
    }

    // Every character up to the end of Cyrillic's supplement is read as Qt reads it (letters and
    // digits are words, folded, ё as е), whatever quicker way the reader has for it.
    void wordsFoldAsQtFoldsThem() {
        for (char32_t c = 1; c < 0x530; ++c) {
            const QString one = QString::fromUcs4(&c, 1);
            QStringList expected;
            if (c == U'_' || QChar::isLetterOrNumber(c)) {
                const char32_t folded = QChar::toCaseFolded(c);
                expected.append(folded == U'ё' ? QStringLiteral("е")
                                               : QString::fromUcs4(&folded, 1));
            }
            if (WordSearch::wordsOf(one.toStdString()) != expected)
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QChar(u'0'))));
        }
    }

    // The word index answers what a scan of every entry's words answers, in the same order:
    // random libraries of words that share beginnings, fold alike (case, ё) or differ only
    // there, and random queries of whole words, beginnings, words given twice and punctuation.
    void wordIndexFindsWhatTheScanFinds() {
        const std::vector<std::string> vocabulary = {
            "космос", "Космонавт", "кос", "мос", "Ёлка",        "елка",  "ёж",
            "ЁЖИК",   "space",     "Spa", "a",   "ab",          "abc",   "12",
            "123",    "_x",        "x_",  "ѐљџ", "\U00010400z", "полёт", "полет"};
        const std::vector<std::string> separators = {" ", ", ", "\n", "-", "!", "\xff", ""};
        // The search that the index replaced: each entry's words after a mark, found by a find
        // of the mark and the query word.
        const auto scan = [](const std::vector<std::string>& entries, std::string_view query) {
            std::vector<std::string> marked;
            for (const std::string& entry : entries) {
                std::string words;
                forEachWord(entry, [&](std::string_view word, size_t, size_t) {
                    words += '\x01';
                    words += word;
                });
                marked.push_back(std::move(words));
            }
            std::vector<std::string> asked;
            forEachWord(query, [&](std::string_view word, size_t, size_t) {
                asked.push_back('\x01' + std::string(word));
            });
            std::vector<size_t> found;
            if (asked.empty()) {
                for (size_t i = 0; i < entries.size(); ++i)
                    found.push_back(i);
                return found;
            }
            std::vector<std::pair<std::ptrdiff_t, size_t>> scored;
            for (size_t i = 0; i < marked.size(); ++i) {
                const std::ptrdiff_t score =
                    std::count_if(asked.begin(), asked.end(), [&](const std::string& q) {
                        return marked[i].find(q) != std::string::npos;
                    });
                if (score > 0)
                    scored.emplace_back(score, i);
            }
            std::stable_sort(scored.begin(), scored.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            for (const auto& [score, position] : scored)
                found.push_back(position);
            return found;
        };
        std::mt19937 random(7);
        const auto pick = [&](const std::vector<std::string>& from) {
            return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
        };
        const auto upTo = [&](size_t most) {
            return std::uniform_int_distribution<size_t>(0, most)(random);
        };
        for (int library = 0; library < 200; ++library) {
            std::vector<std::string> entries(upTo(40));
            for (std::string& entry : entries)
                for (size_t n = upTo(8); n > 0; --n)
                    entry += pick(vocabulary) + pick(separators);
            WordSearch search;
            for (const std::string& entry : entries)
                search.add(entry);
            search.finish();
            QCOMPARE(search.size(), entries.size());
            for (int q = 0; q < 30; ++q) {
                std::string query;
                for (size_t n = upTo(4); n > 0; --n) {
                    std::string word = pick(vocabulary);
                    if (upTo(2) == 0) // a beginning of it, cut between characters
                        while (word.size() > 1 && upTo(1) == 0) {
                            word.pop_back();
                            while (!word.empty() && (uint8_t(word.back()) & 0xC0) == 0x80)
                                word.pop_back();
                        }
                    query += word + pick(separators);
                }
                QVERIFY2(search.find(query) == scan(entries, query),
                         qPrintable(QStringLiteral("library %1, query \"%2\"")
                                        .arg(library)
                                        .arg(QString::fromUtf8(query))));
            }
        }
    }

    // The search's answer is written without a JSON tree: for valid text, byte for byte what
    // nlohmann's dump() writes; bytes that are no UTF-8 become U+FFFD instead of failing.
    void searchAnswerIsWhatTheLibraryWouldWrite_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QByteArray("Ёжик в тумане") << true;
        QTest::newRow("quotes and backslash") << QByteArray(R"(a "b" \ c / d)") << true;
        QTest::newRow("control characters") << QByteArray("\b\f\n\r\t\x01\x1f\x7f end\0"
                                                          "x",
                                                          14)
                                            << true;
        QTest::newRow("four-byte character") << QByteArray("космос \xF0\x9F\x9A\x80") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("stray continuation byte") << QByteArray("a\x80"
                                                               "b")
                                                 << false;
        QTest::newRow("overlong") << QByteArray("a\xC0\x80"
                                                "b")
                                  << false;
        QTest::newRow("surrogate") << QByteArray("a\xED\xA0\x80"
                                                 "b")
                                   << false;
        QTest::newRow("beyond U+10FFFF") << QByteArray("a\xF5\x80\x80\x80"
                                                       "b")
                                         << false;
        QTest::newRow("cut short") << QByteArray("a\xE2\x82") << false;
    }

    void searchAnswerIsWhatTheLibraryWouldWrite() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const std::string value = text.toStdString();
        const std::vector<SourceEntry> entries = {{"abc", value, value, {}},
                                                  {"def", "t", value, {"http://x/1.jpg", value}}};
        const std::string written = searchAnswer(entries, "http://127.0.0.1:5001");
        const auto parsed = json::parse(written, nullptr, false);
        QVERIFY(!parsed.is_discarded());
        if (!valid) {
            QVERIFY(parsed[0]["title"].get<std::string>().find("\xEF\xBF\xBD") !=
                    std::string::npos);
            return;
        }
        nlohmann::ordered_json expected = nlohmann::ordered_json::array();
        expected.push_back({{"id", "abc"},
                            {"title", value},
                            {"thumb", {"http://127.0.0.1:5001/thumbnails/abc.jpg"}},
                            {"simple_data", value}});
        expected.push_back({{"id", "def"},
                            {"title", "t"},
                            {"thumb", {"http://x/1.jpg", value}},
                            {"simple_data", value}});
        QCOMPARE(QByteArray::fromStdString(written), QByteArray::fromStdString(expected.dump()));
    }

    void thumbnailsAreServedAtTheAddressTheAnswerNames() {
        const json answer = searchFor("космос");
        const std::string address = answer[0]["thumb"][0];
        const std::string prefix = "http://127.0.0.1:" + std::to_string(m_server->port());
        QVERIFY(address.rfind(prefix, 0) == 0);
        const auto res = m_client->Get(address.substr(prefix.size()));
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        std::ifstream file(std::string(MEDIA_SERVICE_LIBRARY) + "/thumbnails/sQ9xe1Mo3Em.jpg",
                           std::ios::binary);
        QVERIFY(res->body == std::string(std::istreambuf_iterator<char>(file), {}));
    }

    void thumbnailsNeverLeaveTheLibrary_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("unknown id") << QByteArray("/thumbnails/zzzzzzzzzzz.jpg");
        QTest::newRow("dot dot") << QByteArray("/thumbnails/../catalog.json");
        QTest::newRow("encoded dot dot") << QByteArray("/thumbnails/%2e%2e%2fcatalog.jpg");
        QTest::newRow("absolute") << QByteArray("/thumbnails//etc/passwd");
    }

    void thumbnailsNeverLeaveTheLibrary() {
        QFETCH(QByteArray, path);
        const auto res = m_client->Get(path.toStdString());
        QVERIFY(res);
        QCOMPARE(res->status, 404);
    }

    void badRequestsGetA400WithOneLine_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("{title");
        QTest::newRow("an array") << QByteArray("[\"x\"]");
        QTest::newRow("no title") << QByteArray("{\"name\":\"x\"}");
        QTest::newRow("title not a text") << QByteArray("{\"title\":5}");
        QTest::newRow("empty body") << QByteArray();
    }

    void badRequestsGetA400WithOneLine() {
        QFETCH(QByteArray, body);
        const auto res = m_client->Post("/search_video", body.toStdString(), "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 400);
        QVERIFY(!res->body.empty());
        QCOMPARE(std::count(res->body.begin(), res->body.end(), '\n'), 1L);
        QVERIFY(res->body.back() == '\n');
    }

    void mediaOfTheEntryNamedByTheWatchPage_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("video") << QByteArray("/download_video") << QByteArray("sQ9xe1Mo3Em.mp4")
                               << QByteArray("video/mp4");
        QTest::newRow("audio") << QByteArray("/download_audio") << QByteArray("sQ9xe1Mo3Em.mp3")
                               << QByteArray("audio/mpeg");
    }

    void mediaOfTheEntryNamedByTheWatchPage() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, type);
        const auto res = m_client->Post(
            path.toStdString(),
            "{\"url\":\"https://www.youtube.com/watch?feature=x&v=sQ9xe1Mo3Em#t=1\"}",
            "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(QByteArray::fromStdString(res->get_header_value("Content-Type")), type);
        QVERIFY(res->body == libraryFile("media/" + file.toStdString()));
        QVERIFY(res->body.size() > 10000);
    }

    void transcriptIsTheSpokenText() {
        const auto res = m_client->Post("/transcribe_audio",
                                        "{\"video_url\":\"https://www.youtube.com/"
                                        "watch?v=sQ9xe1Mo3Em\",\"video_id\":\"sQ9xe1Mo3Em\"}",
                                        "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(QByteArray::fromStdString(res->get_header_value("Content-Type")),
                 QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(
            QString::fromStdString(res->body).trimmed(),
            QStringLiteral("Первый полёт человека в космос. Двенадцатое апреля тысяча "
                           "девятьсот шестьдесят первого года: сто восемь минут, изменившие мир. "
                           "Гагарин сказал: поехали! И корабль Восток поднялся над Байконуром."));
    }

    // The sample library's texts have times: a word found only in what is said gives the
    // moment, and the subtitles are the phrases as they are said.
    void sampleTextsHaveTimes() {
        const json found = searchFor("Байконур");
        QCOMPARE(ids(found), (std::vector<std::string>{"sQ9xe1Mo3Em"}));
        const double said = found[0].at("said_at").get<double>();
        QVERIFY2(said > 8 && said < 12, found.dump().c_str());
        QVERIFY2(found[0].value("simple_data", "").starts_with("0:09 · ") ||
                     found[0].value("simple_data", "").starts_with("0:1"),
                 found.dump().c_str());
        QVERIFY(!found[0].contains("watch_at")); // the sample's ids name no real page
        const auto res =
            m_client->Post("/subtitles", R"({"video_id":"sQ9xe1Mo3Em"})", "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QVERIFY2(res->body.starts_with("1\n00:00:00,000 --> 00:00:0"), res->body.c_str());
        QVERIFY(res->body.find("\n5\n") != std::string::npos);
        QVERIFY(res->body.ends_with("поехали! И корабль Восток поднялся над Байконуром.\n\n"));
    }

    void mediaRequestsThatNameNoEntry_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("not JSON") << QByteArray("/download_video") << QByteArray("url=x") << 400;
        QTest::newRow("no url") << QByteArray("/download_audio") << QByteArray("{\"v\":\"x\"}")
                                << 400;
        QTest::newRow("url not a text")
            << QByteArray("/download_video") << QByteArray("{\"url\":1}") << 400;
        QTest::newRow("no v parameter")
            << QByteArray("/download_video")
            << QByteArray("{\"url\":\"https://www.youtube.com/watch\"}") << 400;
        QTest::newRow("unknown id")
            << QByteArray("/download_video")
            << QByteArray("{\"url\":\"https://y/watch?v=zzzzzzzzzzz\"}") << 404;
        QTest::newRow("parent folder")
            << QByteArray("/download_video")
            << QByteArray("{\"url\":\"https://y/watch?v=../catalog\"}") << 400;
        QTest::newRow("encoded separators")
            << QByteArray("/download_audio")
            << QByteArray("{\"url\":\"https://y/watch?v=..%2F..%2Fetc%2Fpasswd\"}") << 400;
        QTest::newRow("absolute path")
            << QByteArray("/download_video")
            << QByteArray("{\"url\":\"https://y/watch?v=/etc/passwd\"}") << 400;
        QTest::newRow("transcript, no video named")
            << QByteArray("/transcribe_audio") << QByteArray("{}") << 400;
        QTest::newRow("transcript, unknown id")
            << QByteArray("/transcribe_audio") << QByteArray("{\"video_id\":\"../x\"}") << 400;
    }

    void mediaRequestsThatNameNoEntry() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const auto res = m_client->Post(path.toStdString(), body.toStdString(), "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, status);
    }

#ifndef Q_OS_WIN // making a symbolic link needs a privilege on Windows
    void symbolicLinkOutOfTheLibraryIsNotFollowed_data() {
        QTest::addColumn<QByteArray>("file"); // inside the library, a link to a file outside it
        QTest::addColumn<bool>("post");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("media") << QByteArray("media/abc.mp4") << true
                               << QByteArray("/download_video");
        QTest::newRow("thumbnail")
            << QByteArray("thumbnails/abc.jpg") << false << QByteArray("/thumbnails/abc.jpg");
    }

    void symbolicLinkOutOfTheLibraryIsNotFollowed() {
        QFETCH(QByteArray, file);
        QFETCH(bool, post);
        QFETCH(QByteArray, path);
        QTemporaryDir dir;
        const std::filesystem::path root = dir.path().toStdString();
        std::filesystem::create_directories(root / "library" / "media");
        std::filesystem::create_directories(root / "library" / "thumbnails");
        std::ofstream(root / "library" / "catalog.json")
            << "{\"entries\":[{\"id\":\"abc\",\"title\":\"t\",\"simple_data\":\"s\"}]}";
        std::ofstream(root / "secret") << "secret";
        std::filesystem::create_symlink(root / "secret", root / "library" / file.toStdString());

        ScriptedServer server(std::make_unique<ServiceServer>());
        MediaService service(loadCatalog(root / "library"));
        service.mount(server.routes());
        server.start();
        httplib::Client client("127.0.0.1", server.port());
        const auto res =
            post ? client.Post(path.toStdString(), "{\"url\":\"https://y/watch?v=abc\"}",
                               "application/json")
                 : client.Get(path.toStdString());
        QVERIFY(res);
        QCOMPARE(res->status, 404);
        QVERIFY(res->body.find("secret") == std::string::npos);
    }
#endif

    // The service's jobs: a second request for what is being made waits for it and shares its
    // result; no more jobs run at once than the pool has threads; a job that throws is a 502.
    void jobsOfOneKeyShareOneRun() {
        JobPool pool(2);
        SharedJobs<SourceResult<std::string>> jobs(pool);
        std::atomic<int> runs = 0;
        std::atomic<bool> release = false;
        const auto work = [&](const std::stop_token&) {
            ++runs;
            for (int i = 0; i < 2000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return SourceResult<std::string>{std::string("made"), {}};
        };
        std::vector<std::thread> clients;
        std::vector<std::string> got(3);
        for (size_t i = 0; i < got.size(); ++i)
            clients.emplace_back([&, i] { got[i] = *jobs.run("video:abc", work)->value; });
        QTRY_COMPARE(runs.load(), 1);
        QTRY_COMPARE(jobs.waiters("video:abc"), size_t(3)); // the others have joined it
        release = true;
        for (std::thread& client : clients)
            client.join();
        QCOMPARE(runs.load(), 1);
        QCOMPARE(got, (std::vector<std::string>{"made", "made", "made"}));
        // Once it is done, the same key makes the file anew.
        QCOMPARE(*jobs.run("video:abc", work)->value, std::string("made"));
        QCOMPARE(runs.load(), 2);
        const auto failed =
            jobs.run("video:bad", [](const std::stop_token&) -> SourceResult<std::string> {
                throw std::runtime_error("ffmpeg exited with 1");
            });
        QVERIFY(failed && !failed->value);
        QCOMPARE(failed->error.kind, Failure::Failed);
        QCOMPARE(failed->error.reason, std::string("ffmpeg exited with 1"));
    }

    void jobsAreBoundedAndEndWithThePool() {
        std::atomic<int> running = 0, most = 0, gaveUp = 0;
        {
            JobPool pool(2);
            for (int i = 0; i < 6; ++i)
                QVERIFY(pool.post([&](const std::stop_token& stop) {
                    const int now = ++running;
                    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
                        ;
                    // Works until the pool stops: the pool's end must end it.
                    while (!stop.stop_requested())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    ++gaveUp;
                    --running;
                }));
            QTRY_COMPARE(running.load(), 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QCOMPARE(most.load(), 2);
        } // the pool's destructor asks every job to stop and waits for all six
        QCOMPARE(gaveUp.load(), 6);
    }

    // Work that nobody waits for ends: the job of a video goes on while one of its two clients
    // is still there, stops soon after the last one closes its connection, and a later request
    // starts it afresh.
    void jobEndsWhenItsLastClientGoesAway() {
        struct EndlessSource final : Source {
            std::atomic<int> started = 0, stopped = 0;
            SourceResult<std::vector<SourceEntry>> search(const std::string&,
                                                          std::stop_token) override {
                return {std::vector<SourceEntry>{}, {}};
            }
            SourceResult<std::filesystem::path> media(const std::string&, MediaKind,
                                                      std::stop_token stop) override {
                ++started;
                for (int i = 0; i < 60000 && !stop.stop_requested(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (stop.stop_requested())
                    ++stopped;
                return SourceResult<std::filesystem::path>::failure(Failure::Stopped, "stopped");
            }
            SourceResult<Transcript> transcript(const std::string&, std::stop_token) override {
                return SourceResult<Transcript>::failure(Failure::NotFound, "none");
            }
            std::optional<std::filesystem::path> thumbnail(const std::string&) const override {
                return std::nullopt;
            }
        };
        auto owned = std::make_unique<EndlessSource>();
        EndlessSource& source = *owned;
        MediaService service(std::move(owned)); // outlives the server's work, left under way
        ScriptedServer server(std::make_unique<ServiceServer>());
        service.mount(server.routes());
        server.start();

        const QByteArray body = R"({"url":"https://www.youtube.com/watch?v=abcdefghijk"})";
        const QByteArray request = rawPost("/download_video", body);
        QTcpSocket first, second;
        for (QTcpSocket* client : {&first, &second}) {
            client->connectToHost(QHostAddress::LocalHost, quint16(server.port()));
            QVERIFY(client->waitForConnected(5000));
            client->write(request);
            QVERIFY(client->waitForBytesWritten(5000));
        }
        QTRY_COMPARE(source.started.load(), 1);
        QTRY_COMPARE(service.mediaWaiters("video:abcdefghijk"), size_t(2));
        first.abort();
        // The service sees the first client go; the job goes on for the second.
        QTRY_COMPARE(service.mediaWaiters("video:abcdefghijk"), size_t(1));
        QCOMPARE(source.stopped.load(), 0);
        second.abort();
        QTRY_COMPARE_WITH_TIMEOUT(source.stopped.load(), 1, 3000);

        QTcpSocket third;
        third.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
        QVERIFY(third.waitForConnected(5000));
        third.write(request);
        QTRY_COMPARE(source.started.load(), 2);
        third.abort();
        QTRY_COMPARE_WITH_TIMEOUT(source.stopped.load(), 2, 3000);
    }

    // A transcription under way when the service stops is answered, not left hanging.
    void transcriptionUnderWayEndsWhenTheServiceStops() {
        ScriptedServer server(std::make_unique<ServiceServer>());
        auto service = std::make_unique<MediaService>(loadCatalog(MEDIA_SERVICE_LIBRARY),
                                                      withDelay(std::chrono::minutes(10)));
        service->mount(server.routes());
        server.start();
        std::optional<int> status;
        std::thread client([&] {
            httplib::Client http("127.0.0.1", server.port());
            http.set_read_timeout(30, 0);
            const auto res =
                http.Post("/transcribe_audio", R"({"video_id":"cR7kd2Lm0Qa"})", "application/json");
            status = res ? res->status : -1;
        });
        QTRY_COMPARE(service->transcriptWaiters("cR7kd2Lm0Qa"), size_t(1)); // the job is under way
        QElapsedTimer stopping;
        stopping.start();
        // Stopped as main() stops it, before the server: the service outlives the server's work
        // (destroying it here raced the worker that answers, seen under Wine).
        std::thread stop([&] { service->stop(); });
        client.join();
        stop.join();
        QCOMPARE(status, std::optional<int>(503));
        QVERIFY(stopping.elapsed() < 10000);
    }

    void idleClientIsDisconnected() {
        ScriptedServer server(std::make_unique<ServiceServer>());
        MediaServiceOptions options;
        options.idleTimeout = std::chrono::seconds(1);
        MediaService service(loadCatalog(MEDIA_SERVICE_LIBRARY), options);
        service.mount(server.routes());
        server.start();

        QTcpSocket idle; // connects and then says nothing
        idle.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
        QVERIFY(idle.waitForConnected(5000));
        QElapsedTimer held;
        held.start();
        QVERIFY(idle.waitForDisconnected(10000));
        QVERIFY(held.elapsed() < 5000);
    }

    void oversizedBodyIsRefused() {
        const std::string body =
            "{\"title\":\"" + std::string(MediaService::kMaxRequestBody, 'a') + "\"}";
        const auto res = m_client->Post("/search_video", body, "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 413);
    }
};

QTEST_GUILESS_MAIN(MediaServiceTest)
#include "test_media_service.moc"
