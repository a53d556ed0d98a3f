// The search of what is said: the index of transcripts on its own (passages, ranking, what it
// keeps in its folder across a restart), and the service that answers a search with the
// entries matched only in their transcripts, over real HTTP on 127.0.0.1 with a folder library
// of small media made by the real ffmpeg and texts beside them.

#include "http/connections.h"
#include "http/service.h"
#include "sources/folder_source.h"
#include "sources/transcript_index.h"
#include "sources/whole_files.h"
#include "support/media_files.h"
#include "support/scripted_server.h"
#include "support/test_services.h"

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// "слово00 слово01 … слово49": words of seven characters, each eight with its space, so that
// where a passage is cut can be worked out by hand.
std::string numberedWords(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        if (!text.empty())
            text += ' ';
        text += "слово" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    }
    return text;
}

std::vector<std::string> idsOf(const std::vector<TranscriptIndex::Match>& matches) {
    std::vector<std::string> ids;
    ids.reserve(matches.size());
    for (const auto& match : matches)
        ids.push_back(match.entry.id);
    return ids;
}

// Every text in the index has a place, in the order of its id's number.
std::optional<size_t> byNumber(const std::string& id) {
    return size_t(std::stoul(id.substr(1)));
}

} // namespace

class TranscriptSearchTest : public ServicesTest {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    fs::path m_library;

    fs::path path(const char* name) const { return fs::path(m_dir.path().toStdString()) / name; }

    // A service on the folder library, its index kept in `cache`.
    struct Running {
        std::unique_ptr<MediaService> service;
        ScriptedServer server{std::make_unique<ServiceServer>()};
        std::unique_ptr<httplib::Client> client;

        json search(const std::string& text) const {
            const auto res =
                client->Post("/search_video", json{{"title", text}}.dump(), "application/json");
            return res && res->status == 200 ? json::parse(res->body) : json();
        }
        int transcribe(const std::string& id) const {
            const auto res = client->Post("/transcribe_audio", json{{"video_id", id}}.dump(),
                                          "application/json");
            return res ? res->status : -1;
        }
        json status() const {
            const auto res = client->Get("/status");
            return res && res->status == 200 ? json::parse(res->body) : json();
        }
    };

    std::unique_ptr<Running> start(const fs::path& cache) const {
        auto running = std::make_unique<Running>();
        MediaServiceOptions options;
        options.indexFolder = cache / "transcripts";
        running->service = std::make_unique<MediaService>(
            std::make_unique<FolderSource>(m_library, cache), options);
        running->service->mount(running->server.routes());
        running->server.start();
        running->client = std::make_unique<httplib::Client>("127.0.0.1", running->server.port());
        return running;
    }

    // Three sounds of a second, named as their entries are titled; made once.
    bool makeLibrary() {
        if (!m_library.empty())
            return true;
        fs::create_directories(path("library"));
        for (const char* name : {"Космос", "Океан", "Горы"})
            if (!makeMedia(
                    generated(QStringLiteral("sine=frequency=300:duration=1")) +
                    QStringList{
                        QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                        QString::fromStdString(
                            (path("library") / fs::u8path(std::string(name) + ".mp3")).string())}))
                return false;
        m_library = path("library");
        return true;
    }

    void write(const char* relative, const std::string& text) const {
        std::ofstream(m_library / fs::u8path(relative), std::ios::binary) << text;
    }

    static std::vector<std::string> titles(const json& answer) {
        std::vector<std::string> out;
        for (const auto& entry : answer)
            out.push_back(entry.value("title", ""));
        return out;
    }

private slots:
    // Passages are cut from the text as it is (not folded), at word boundaries, with "…" on
    // each side where there is more; a quarter of the room is before the match, more when the
    // text ends soon after it.
    void passagesAroundTheFirstMatch_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("match"); // where the matched word begins: its first place
        QTest::addColumn<QString>("passage");
        const auto words = [](int from, int to) {
            return QString::fromStdString(numberedWords(from, to));
        };
        const QString ellipsis = QStringLiteral("…");
        QTest::newRow("short text, whole")
            << QStringLiteral("Привет, мир!") << QStringLiteral("мир")
            << QStringLiteral("Привет, мир!");
        QTest::newRow("a match at the start")
            << words(0, 49) << QStringLiteral("слово00") << words(0, 14) + ellipsis;
        // слово20 begins at character 160; thirty back is inside слово16, so from слово17,
        // and 120 characters on end just before слово32.
        QTest::newRow("a match in the middle")
            << words(0, 49) << QStringLiteral("слово20") << ellipsis + words(17, 31) + ellipsis;
        QTest::newRow("a match at the end")
            << words(0, 49) << QStringLiteral("слово49") << ellipsis + words(35, 49);
        QTest::newRow("a word cut by the limit is left out")
            << words(0, 13) + QStringLiteral(" длинноеслово конец") << QStringLiteral("слово00")
            << words(0, 13) + ellipsis;
        QTest::newRow("one word longer than the passage")
            << QString(200, QChar(u'я')) << QStringLiteral("яяя")
            << QString(120, QChar(u'я')) + ellipsis;
        QTest::newRow("white space as one space, punctuation after a cut left out")
            << QStringLiteral("  Мы\n\nвидели\t ёжика   в тумане.\n") << QStringLiteral("ёжика")
            << QStringLiteral("Мы видели ёжика в тумане.");
        QTest::newRow("Latin and Cyrillic")
            << QStringLiteral("The rocket «Союз» flew") << QStringLiteral("Союз")
            << QStringLiteral("The rocket «Союз» flew");
    }
    void passagesAroundTheFirstMatch() {
        QFETCH(QString, text);
        QFETCH(QString, match);
        QFETCH(QString, passage);
        const std::string utf8 = text.toStdString();
        const size_t at = utf8.find(match.toStdString());
        QVERIFY(at != std::string::npos);
        QCOMPARE(QString::fromStdString(TranscriptIndex::passage(utf8, at)), passage);
    }

    // Every text is made valid UTF-8 before it is kept: valid text as it is (the quick way),
    // anything else as Qt's conversion makes it (U+FFFD for what cannot be read).
    void textsAreMadeValidUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("made");
        const QByteArray bad("\xEF\xBF\xBD");
        QTest::newRow("Cyrillic, as it is")
            << QByteArray("ёжик в тумане") << QByteArray("ёжик в тумане");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("a leading BOM left out")
            << QByteArray("\xEF\xBB\xBFтекст") << QByteArray("текст");
        QTest::newRow("a byte of Latin-1") << QByteArray("caf\xE9!") << "caf" + bad + "!";
        QTest::newRow("a surrogate") << QByteArray("a\xED\xA0\x80"
                                                   "b")
                                     << "a" + bad + bad + bad + "b";
        QTest::newRow("an overlong slash") << QByteArray("\xC0\xAF") << bad + bad;
        QTest::newRow("cut inside a letter") << QByteArray("да\xD0") << "да" + bad;
    }
    void textsAreMadeValidUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, made);
        const std::string out =
            validUtf8(std::string_view(bytes.constData(), size_t(bytes.size())));
        QCOMPARE(QByteArray::fromStdString(out), made);
        QCOMPARE(QByteArray::fromStdString(out),
                 QString::fromUtf8(bytes).toUtf8()); // the same as Qt's round trip
    }

    // Through the index: the query's words by the search's rule (case, ё, the beginning of a
    // word), more of them first, ties by place; a text put again replaces the old one; a place
    // of nothing leaves a text out.
    void indexFindsAndRanks() {
        TranscriptIndex index;
        const auto put = [&](const char* id, const char* text) {
            QVERIFY(index.put({id, std::string("title ") + id, "description", {}}, text, ""));
        };
        put("t1", "Сегодня мы говорим о погоде.");
        put("t2", "Полёт к звёздам: КОСМОС и звёзды.");
        put("t3", "Космонавты готовятся к полёту.");
        put("t4", "Ничего общего.");
        QCOMPARE(idsOf(index.find("космос", byNumber)), (std::vector<std::string>{"t2"}));
        QCOMPARE(idsOf(index.find("КОСМО", byNumber)), (std::vector<std::string>{"t2", "t3"}));
        QCOMPARE(idsOf(index.find("полет звезды космо", byNumber)),
                 (std::vector<std::string>{"t2", "t3"}));
        const auto ranked = index.find("погоде полет", byNumber);
        QCOMPARE(idsOf(ranked), (std::vector<std::string>{"t1", "t2", "t3"}));
        QCOMPARE(ranked[0].words, size_t(1));
        QCOMPARE(index.find("звезды полет", byNumber).front().words, size_t(2));
        // The passage is the match's, the card's other texts the entry's.
        const auto found = index.find("звезд", byNumber);
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(found[0].entry.title, std::string("title t2"));
        QCOMPARE(found[0].entry.simpleData, std::string("Полёт к звёздам: КОСМОС и звёзды."));
        QVERIFY(index.find("", byNumber).empty());
        QVERIFY(index.find("лет", byNumber).empty()); // a word's beginning, not its middle

        QCOMPARE(idsOf(index.find("космо",
                                  [](const std::string& id) -> std::optional<size_t> {
                                      return id == "t2" ? std::nullopt : byNumber(id);
                                  })),
                 (std::vector<std::string>{"t3"}));

        put("t3", "Теперь о море.");
        QCOMPARE(idsOf(index.find("космо", byNumber)), (std::vector<std::string>{"t2"}));
        QCOMPARE(idsOf(index.find("море", byNumber)), (std::vector<std::string>{"t3"}));
        QCOMPARE(idsOf(index.find("полет", byNumber)), (std::vector<std::string>{"t2"}));
        index.remove("t2");
        QVERIFY(index.find("космос", byNumber).empty());
        QCOMPARE(index.size(), size_t(3));
    }

    // A match's moment is the start of the cue its word is in, wherever the cues lie in the
    // text: crowded at its end, one long one at its start, the word before the first cue.
    void aMatchIsTimedByItsCue() {
        TranscriptIndex index;
        std::string text = "вступление без времени. ";
        const uint32_t first = uint32_t(text.size());
        text += "долгое начало " + std::string(2000, 'a') + " ";
        std::vector<Cue> cues{{first, 5'000, 60'000}};
        for (int i = 0; i < 40; ++i) {
            cues.push_back({uint32_t(text.size()), uint32_t(60'000 + i * 1'000),
                            uint32_t(61'000 + i * 1'000)});
            text += "слово" + std::to_string(i) + " ";
        }
        TimedText timed(text, cues);
        QVERIFY(index.put({"t1", "title", "", {}}, timed, ""));
        const auto saidAt = [&](const char* word) -> std::optional<uint32_t> {
            const auto found = index.find(word, byNumber);
            if (found.size() != 1)
                return 0xFFFFFFFF;
            return found[0].entry.saidAtMs;
        };
        QCOMPARE(saidAt("вступление"), std::optional<uint32_t>()); // before any cue: no time
        QCOMPARE(saidAt("долгое"), std::optional<uint32_t>(5'000));
        QCOMPARE(saidAt("aaaa"), std::optional<uint32_t>(5'000));
        QCOMPARE(saidAt("слово0"), std::optional<uint32_t>(60'000));
        QCOMPARE(saidAt("слово17"), std::optional<uint32_t>(77'000));
        QCOMPARE(saidAt("слово39"), std::optional<uint32_t>(99'000));
        QVERIFY(index.find("слово17", byNumber)[0].entry.simpleData.starts_with("1:17 · "));
    }

    // Texts put all at once (a start's) are worked out in shares on several threads: each
    // still finds its own text; an id given twice keeps its last.
    void manyTextsAtOnce() {
        std::vector<TranscriptIndex::Put> texts;
        texts.push_back({{"t7", "title", "", {}}, "Прежний текст.", ""});
        for (int i = 0; i < 600; ++i) {
            const std::string id = "t" + std::to_string(i);
            texts.push_back({{id, "title", "", {}}, "Общее слово" + std::to_string(i) + ".", ""});
        }
        TranscriptIndex index;
        QVERIFY(index.put(std::move(texts)));
        QCOMPARE(index.size(), size_t(600));
        QVERIFY(index.find("прежний", byNumber).empty());
        for (int i : {0, 255, 256, 257, 511, 512, 599})
            QCOMPARE(idsOf(index.find("слово" + std::to_string(i), byNumber)),
                     (std::vector<std::string>{"t" + std::to_string(i)}));
        const auto all = index.find("общее", byNumber);
        QCOMPARE(all.size(), size_t(600));
        QCOMPARE(all.back().entry.id, std::string("t599"));
        QCOMPARE(all.back().entry.simpleData, std::string("Общее слово599."));
    }

    // What the index holds is in its folder, a file per id: a new index there has it all, texts
    // removed stay removed, and a file that cannot be read is left out with one line.
    void indexIsKeptAcrossRestarts() {
        const fs::path folder = path("kept-index");
        {
            TranscriptIndex index(folder);
            QVERIFY(
                index.put({"a1", "Первое", "о первом", {"http://x/a1.jpg"}}, "про ракеты", "s1"));
            QVERIFY(index.put({"a2", "Второе", "о втором", {}}, "про море", "s2"));
            QVERIFY(index.put({"a3", "Третье", "о третьем", {}}, "про горы", "s3"));
            index.remove("a3");
        }
        std::ofstream(folder / "b1.txt") << "not a line of JSON\nракеты";
        std::ofstream(folder / ".part-000000-a4.txt") << "half";
        TranscriptIndex again(folder);
        QCOMPARE(again.size(), size_t(2));
        QCOMPARE(again.stamp("a1"), std::optional<std::string>("s1"));
        QCOMPARE(again.stamp("a3"), std::nullopt);
        const auto found = again.find("ракеты", byNumber);
        QCOMPARE(idsOf(found), (std::vector<std::string>{"a1"}));
        QCOMPARE(found[0].entry.title, std::string("Первое"));
        QCOMPARE(found[0].entry.thumbs, (std::vector<std::string>{"http://x/a1.jpg"}));
        QVERIFY(!fs::exists(folder / ".part-000000-a4.txt"));
    }

    // The index in its file holds what it held in memory: the same matches, passages, times
    // and cards. Two indexes go through the same puts and removes, one in memory only and one
    // in a folder that is kept in its file and started again now and then; a start after a
    // change that was not kept finds it by the ID.txt files' stamps, or, for a text its source
    // holds, as the service's start brings it up to date (its source puts it again).
    void indexFileHoldsWhatMemoryHolds() {
        const fs::path folder = path("filed-index");
        const std::vector<std::string> vocabulary = {
            "ракета", "ракетный", "раке",   "космос", "космодром", "море", "морской", "ёлка",
            "елка",   "Звезда",   "звёзды", "orbit",  "orbital",   "о",    "3",       "42"};
        uint64_t seed = 7;
        const auto next = [&seed](uint64_t below) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return (seed >> 33) % below;
        };
        TranscriptIndex memory;
        auto filed = std::make_unique<TranscriptIndex>(folder);
        // The last change of each id since the file was kept, done again after a start that
        // had not kept it when it is one the folder cannot show: a text its source holds is put
        // again and one gone from the library is removed, as the service's start brings the
        // index up to date. A text kept in the folder comes back by its ID.txt's stamp alone.
        std::map<std::string, std::function<void(TranscriptIndex&)>> sinceKept;
        const auto both = [&](const std::string& id,
                              const std::function<void(TranscriptIndex&)>& change, bool inFolder) {
            change(memory);
            change(*filed);
            if (inFolder)
                sinceKept.erase(id);
            else
                sinceKept[id] = change;
        };
        const auto compare = [&](int step) {
            auto ids = memory.ids(), filedIds = filed->ids();
            std::sort(ids.begin(), ids.end());
            std::sort(filedIds.begin(), filedIds.end());
            QCOMPARE(filedIds, ids);
            for (const std::string& id : ids) {
                QCOMPARE(filed->stamp(id), memory.stamp(id));
                QVERIFY(filed->timed(id) == memory.timed(id));
                QCOMPARE(filed->entry(id)->thumbs, memory.entry(id)->thumbs);
            }
            for (const std::string query : {"рак", "ракета космос", "ёлка", "звезд", "o", "4",
                                            "нет такого", "морской ракетный orbit"}) {
                const auto want = memory.find(query, byNumber), got = filed->find(query, byNumber);
                QCOMPARE(idsOf(got), idsOf(want));
                for (size_t i = 0; i < want.size(); ++i) {
                    QCOMPARE(got[i].entry.simpleData, want[i].entry.simpleData);
                    QCOMPARE(got[i].entry.title, want[i].entry.title);
                    QCOMPARE(got[i].entry.thumbs, want[i].entry.thumbs);
                    QCOMPARE(got[i].entry.saidAtMs, want[i].entry.saidAtMs);
                    QCOMPARE(got[i].words, want[i].words);
                }
            }
            Q_UNUSED(step);
        };
        for (int step = 0; step < 300; ++step) {
            const std::string id = "t" + std::to_string(next(40));
            const uint64_t what = next(20);
            if (what < 12) {
                std::string text;
                std::vector<Cue> cues;
                for (uint64_t w = 0, words = 1 + next(12); w < words; ++w) {
                    if (next(3) == 0)
                        cues.push_back(
                            {uint32_t(text.size()), uint32_t(w * 1000), uint32_t(w * 1000 + 900)});
                    text += vocabulary[next(vocabulary.size())] + (next(4) == 0 ? ". " : " ");
                }
                if (next(2) == 0)
                    cues.clear();
                const bool bySource = next(2) == 0;
                SourceEntry entry{id, "Видео " + id, "о " + id, {}};
                if (next(2) == 0)
                    entry.thumbs = {"http://x/" + id + ".jpg", "http://y/" + id + ".jpg"};
                const std::string stamp = "s" + std::to_string(step);
                const auto kept =
                    bySource ? TranscriptIndex::Kept::ByItsSource : TranscriptIndex::Kept::InFolder;
                both(
                    id,
                    [=](TranscriptIndex& index) {
                        index.put(entry, {text, cues}, stamp, kept);
                    },
                    !bySource);
            } else if (what < 15) {
                both(
                    id, [=](TranscriptIndex& index) { index.remove(id); }, false);
            } else if (what < 18) {
                QVERIFY(filed->keepInFile());
                sinceKept.clear();
                filed = std::make_unique<TranscriptIndex>(folder);
            } else {
                // Stopped before it was kept.
                filed.reset();
                filed = std::make_unique<TranscriptIndex>(folder);
                for (const auto& [changed, change] : sinceKept)
                    change(*filed);
            }
            if (step % 25 == 0 || what >= 15)
                compare(step);
            if (QTest::currentTestFailed()) {
                qWarning("at step %d", step);
                return;
            }
        }
        compare(300);
        QVERIFY(filed->keepInFile());
        filed = std::make_unique<TranscriptIndex>(folder);
        compare(301);
    }

    // A file that is cut short, of another version or damaged is left aside at a start, and the
    // index is made again from the texts in the folder (its source's texts come again when it
    // brings the index up to date); kept once more, the file is taken again. Damage that the
    // checks cannot see (the postings are not summed, to keep a start from reading them all)
    // answers wrong, never outside the file.
    void damagedIndexFileIsMadeAgain_data() {
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<bool>("leftAside");
        QTest::newRow("empty") << QByteArray("empty") << true;
        QTest::newRow("cut to half") << QByteArray("half") << true;
        QTest::newRow("its last byte cut") << QByteArray("last") << true;
        QTest::newRow("another version") << QByteArray("version") << true;
        QTest::newRow("a byte of the header") << QByteArray("header") << true;
        QTest::newRow("a byte of the texts' table") << QByteArray("texts") << true;
        QTest::newRow("the end's checksum") << QByteArray("trailer") << true;
        QTest::newRow("the words' table overwritten") << QByteArray("words") << true;
        QTest::newRow("the postings overwritten") << QByteArray("postings") << false;
    }

    void damagedIndexFileIsMadeAgain() {
        QFETCH(QByteArray, damage);
        QFETCH(bool, leftAside);
        const fs::path folder = path("damaged-index") / damage.toStdString();
        const fs::path file = folder / TranscriptIndex::kFileName;
        const auto fill = [](TranscriptIndex& index) {
            for (int i = 0; i < 10; ++i)
                QVERIFY(index.put({"a" + std::to_string(i), "Видео", "", {}},
                                  {"ракета номер " + std::to_string(i) + " летит",
                                   {{0, uint32_t(i * 1000), uint32_t(i * 1000 + 500)}}},
                                  "s"));
        };
        std::vector<std::string> expected;
        {
            TranscriptIndex index(folder);
            fill(index);
            QVERIFY(index.put({"b1", "Из источника", "", {}}, "ракета из источника", "s",
                              TranscriptIndex::Kept::ByItsSource));
            expected = idsOf(index.find("ракета", byNumber));
            QVERIFY(index.keepInFile());
        }
        QCOMPARE(expected.size(), size_t(11));
        std::string bytes = *readWholeFile(file, 1 << 24);
        const auto u64 = [&bytes](size_t at) {
            uint64_t n = 0;
            std::memcpy(&n, bytes.data() + at, sizeof n);
            return n;
        };
        if (damage == "empty")
            bytes.clear();
        else if (damage == "half")
            bytes.resize(bytes.size() / 2);
        else if (damage == "last")
            bytes.pop_back();
        else if (damage == "version")
            bytes[8] = char(99);
        else if (damage == "header")
            bytes[40] ^= char(1); // the count of postings
        else if (damage == "texts")
            bytes[size_t(u64(64)) + 3] ^= char(0x40);
        else if (damage == "trailer")
            bytes[bytes.size() - 16] ^= char(1);
        else if (damage == "words")
            std::memset(bytes.data() + u64(72), 0xFF, size_t(u64(32) * 32));
        else if (damage == "postings")
            std::memset(bytes.data() + u64(80), 0xFF, size_t(u64(40) * 8));
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        {
            TranscriptIndex again(folder);
            const auto found = idsOf(again.find("ракета", byNumber));
            if (leftAside) {
                // Made again from the folder's texts; the source's own is not among them.
                QCOMPARE(again.size(), size_t(10));
                std::vector<std::string> filedOnes = expected;
                std::erase(filedOnes, std::string("b1"));
                QCOMPARE(found, filedOnes);
                QVERIFY(again.timed("a3") == TimedText("ракета номер 3 летит", {{0, 3000, 3500}}));
            } else {
                QCOMPARE(again.size(), size_t(11));
                QVERIFY(found.size() <= expected.size());
                return;
            }
            QVERIFY(again.put({"b1", "Из источника", "", {}}, "ракета из источника", "s",
                              TranscriptIndex::Kept::ByItsSource));
            fill(again);
            QVERIFY(again.keepInFile());
        }
        TranscriptIndex kept(folder);
        QCOMPARE(kept.size(), size_t(11));
        QCOMPARE(idsOf(kept.find("ракета", byNumber)), expected);
    }

    // An index whose file cannot be written anew (a read-only file: Windows refuses to replace
    // it; elsewhere the folder's owner may) goes on with what it holds, file and memory, and a
    // start after it finds the same.
    void indexGoesOnWhenItsFileCannotBeReplaced() {
        const fs::path folder = path("read-only-index");
        const fs::path file = folder / TranscriptIndex::kFileName;
        const std::vector<std::string> expected = {"a2", "a3", "a4"};
        {
            TranscriptIndex index(folder);
            for (const char* id : {"a1", "a2", "a3"})
                QVERIFY(index.put({id, "Видео", "", {}}, "ракета " + std::string(id), "s"));
            QVERIFY(index.keepInFile());
            QVERIFY(index.put({"a4", "Видео", "", {}}, "ракета a4", "s"));
            index.remove("a1");
            fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
            index.keepInFile(); // refused or not, by the system
            QCOMPARE(idsOf(index.find("ракета", byNumber)), expected);
            QVERIFY(index.timed("a4") == TimedText("ракета a4"));
            QCOMPARE(index.stamp("a1"), std::nullopt);
        }
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        TranscriptIndex again(folder);
        QCOMPARE(idsOf(again.find("ракета", byNumber)), expected);
    }

    // A start killed while it writes the index's file leaves the file before it or the one
    // after it, whole: a start finds every text, all of one round, and nothing of the write.
    void killedWhileKeepingLeavesAWholeFile() {
        const fs::path folder = path("killed-index");
        const QString program = QStringLiteral(KEEP_INDEX);
        constexpr int kTexts = 2000; // some 4 MB a round
        uint64_t seed = 11;
        for (int kill = 0; kill < 6; ++kill) {
            QProcess keeper;
            keeper.start(program,
                         {QString::fromStdString(folder.string()), QString::number(kTexts)});
            QVERIFY(keeper.waitForStarted());
            QVERIFY(keeper.waitForReadyRead(30000)); // "kept 1": a file is there
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            QThread::msleep(unsigned((seed >> 33) % 200));
            keeper.kill();
            QVERIFY(keeper.waitForFinished(30000));
            TranscriptIndex index(folder);
            QCOMPARE(index.size(), size_t(kTexts));
            const auto stamp = index.stamp("t0");
            QVERIFY(stamp && stamp->starts_with("round "));
            for (int i = 0; i < kTexts; i += 97)
                QCOMPARE(index.stamp("t" + std::to_string(i)), stamp);
            QCOMPARE(index.find("круга", byNumber).size(), size_t(kTexts));
            for (const auto& entry : fs::directory_iterator(folder))
                QVERIFY2(!entry.path().filename().string().starts_with(".part"),
                         entry.path().filename().string().c_str());
        }
    }

    // A title's match ranks before a transcript's; the entry matched only in what is said
    // answers with a passage of it, its other members as usual.
    void transcriptMatchesFollowTitleMatches() {
        REQUIRE_MEDIA_TOOLS();
        QVERIFY(makeLibrary());
        write("Космос.txt", "Сегодня о звёздах и планетах.");
        write("Океан.txt", "Глубины океана изучают так же, как космос: аппаратами и зондами.");
        auto running = start(path("cache-ranking"));
        const json found = running->search("космос");
        QCOMPARE(titles(found), (std::vector<std::string>{"Космос", "Океан"}));
        QCOMPARE(found[0].value("simple_data", ""), std::string("0:01 · аудио"));
        QCOMPARE(found[1].value("simple_data", ""),
                 std::string("Глубины океана изучают так же, как космос: аппаратами и зондами."));
        QCOMPARE(found[1].value("id", ""), FolderSource::idOf("Океан.mp3"));
        const json thumbs = found[1].at("thumb");
        QCOMPARE(thumbs.size(), size_t(1));
        QVERIFY(thumbs[0].get<std::string>().ends_with("/thumbnails/" +
                                                       FolderSource::idOf("Океан.mp3") + ".jpg"));
        // More of the query's words first among the transcripts' matches too.
        QCOMPARE(titles(running->search("звезд зондами аппаратами")),
                 (std::vector<std::string>{"Океан", "Космос"}));
        QCOMPARE(titles(running->search("")),
                 (std::vector<std::string>{"Горы", "Космос", "Океан"}));
        const json status = running->status();
        QCOMPARE(status.value("entries", 0), 3);
        QCOMPARE(status.value("with_text", 0), 2);
        fs::remove(m_library / "Космос.txt");
        fs::remove(m_library / "Океан.txt");
    }

    // Captions beside a media file (NAME.srt, NAME.ru.vtt) are its transcript when it has no
    // text: an entry found in them says when it was said, its passage after that time, and
    // /subtitles answers them; a text beside the file wins, and has no times to answer.
    void captionsBesideAFileAreATimedTranscript() {
        REQUIRE_MEDIA_TOOLS();
        QVERIFY(makeLibrary());
        write("Океан.ru.srt", "1\n00:00:01,000 --> 00:00:04,000\nГлубины океана\n\n"
                              "2\n00:12:04,450 --> 00:12:06,000\nизучают как космос\n\n");
        write("Горы.vtt", "WEBVTT\n\n00:00:02.000 --> 00:00:03.000\nснег на вершине\n");
        write("Горы.txt", "Космос над горами.");
        const fs::path cache = path("cache-captions");
        for (int run = 0; run < 2; ++run) { // and after a restart, from the index
            auto running = start(cache);
            const json found = running->search("космос");
            QCOMPARE(titles(found), (std::vector<std::string>{"Космос", "Горы", "Океан"}));
            QVERIFY(!found[0].contains("said_at"));
            QVERIFY(!found[1].contains("said_at")); // its text, not its captions
            QCOMPARE(found[2].value("simple_data", ""),
                     std::string("12:04 · Глубины океана изучают как космос"));
            QCOMPARE(found[2].at("said_at").dump(), std::string("724.4"));
            QVERIFY(!found[2].contains("watch_at")); // no page of its own
            QCOMPARE(titles(running->search("вершин")), std::vector<std::string>{});

            const auto subtitles = [&](const std::string& name) {
                return running->client->Post("/subtitles",
                                             json{{"video_id", FolderSource::idOf(name)}}.dump(),
                                             "application/json");
            };
            const auto srt = subtitles("Океан.mp3");
            QVERIFY(srt && srt->status == 200);
            QCOMPARE(srt->body, std::string("1\n00:00:01,000 --> 00:00:04,000\nГлубины океана\n\n"
                                            "2\n00:12:04,450 --> 00:12:06,000\nизучают как "
                                            "космос\n\n"));
            const auto plain = subtitles("Горы.mp3");
            QVERIFY(plain);
            QCOMPARE(plain->status, 404);
            QCOMPARE(plain->body, std::string("the text of this video has no times\n"));
            const auto words = running->client->Post(
                "/transcribe_audio", json{{"video_id", FolderSource::idOf("Океан.mp3")}}.dump(),
                "application/json");
            QVERIFY(words && words->status == 200);
            QCOMPARE(words->body, std::string("Глубины океана\nизучают как космос\n"));
        }
        for (const char* name : {"Океан.ru.srt", "Горы.vtt", "Горы.txt"})
            fs::remove(m_library / fs::u8path(name));
    }

    // A text that comes after the start enters the index when its transcript is asked for; it
    // stays there after a restart; a text changed since, or gone, is not found any more.
    void indexFollowsTheTexts() {
        REQUIRE_MEDIA_TOOLS();
        QVERIFY(makeLibrary());
        const fs::path cache = path("cache-follows");
        const std::string mountains = FolderSource::idOf("Горы.mp3");
        {
            auto running = start(cache);
            write("Горы.txt", "На вершине лежит снег.");
            QCOMPARE(titles(running->search("вершин")), std::vector<std::string>{});
            QCOMPARE(running->transcribe(mountains), 200);
            const json found = running->search("вершин");
            QCOMPARE(titles(found), (std::vector<std::string>{"Горы"}));
            QCOMPARE(found[0].value("simple_data", ""), std::string("На вершине лежит снег."));
        }
        QCOMPARE(titles(start(cache)->search("вершин")), (std::vector<std::string>{"Горы"}));

        write("Горы.txt", "Теперь здесь о долинах и реках.");
        {
            auto running = start(cache);
            QCOMPARE(titles(running->search("вершин")), std::vector<std::string>{});
            QCOMPARE(titles(running->search("долин")), (std::vector<std::string>{"Горы"}));
        }
        fs::remove(m_library / "Горы.txt");
        auto running = start(cache);
        QCOMPARE(titles(running->search("долин")), std::vector<std::string>{});
        QCOMPARE(running->status().value("with_text", -1), 0);
    }

#ifndef Q_OS_WIN
    // A named pipe where a text is looked for (beside a media file, in the kept index) is no
    // text: the start reads past it, never waiting for a writer that does not come.
    void namedPipesAreNoTexts() {
        REQUIRE_MEDIA_TOOLS();
        QVERIFY(makeLibrary());
        const fs::path cache = path("cache-pipes");
        fs::create_directories(cache / "transcripts");
        const fs::path beside = m_library / fs::u8path("Океан.txt");
        const fs::path kept = cache / "transcripts" / "b7.txt";
        QCOMPARE(::mkfifo(beside.c_str(), 0600), 0);
        QCOMPARE(::mkfifo(kept.c_str(), 0600), 0);
        {
            auto running = start(cache);
            QCOMPARE(running->status().value("with_text", -1), 0);
            QCOMPARE(titles(running->search("Океан")), (std::vector<std::string>{"Океан"}));
        }
        fs::remove(beside);
        QVERIFY(fs::is_fifo(kept)); // not the service's to remove
    }
#endif

    // The status route is the service's like the others: a page's own name for it is refused.
    void statusIsClosedToPages() {
        REQUIRE_MEDIA_TOOLS();
        QVERIFY(makeLibrary());
        auto running = start(path("cache-status"));
        const auto res = running->client->Get("/status", {{"Host", "evil.example:80"}});
        QVERIFY(res);
        QCOMPARE(res->status, 403);
        const json status = running->status();
        QCOMPARE(status.value("transcribing_library", true), false);
        QCOMPARE(status.value("waiting", -1), 0);
        QVERIFY(status.at("under_way").is_null());
    }
};

QTEST_GUILESS_MAIN(TranscriptSearchTest)
#include "test_transcript_search.moc"
