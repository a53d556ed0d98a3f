// The viewing-history writer on real files in a temporary working folder.

#include "history.h"
#include "support/test_services.h"
#include "support/workspace.h"

#include <QtTest>

#include <filesystem>

namespace {

const QByteArray kEntry =
    R"({"id":"v1","simple_data":"Описание","thumb":"http://t/1.jpg","title":"Видео"})";

} // namespace

class HistoryTest : public ServicesTest {
    Q_OBJECT

private slots:
    void merges_data() {
        QTest::addColumn<QByteArray>("before"); // "-": no file
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("saved");

        const QByteArray one = '[' + kEntry + ']';
        QTest::newRow("no file") << QByteArray("-") << one << one << true;
        QTest::newRow("empty array") << QByteArray("[]") << one << one << true;
        QTest::newRow("in the middle moves to the front")
            << QByteArray(R"([{"id":"a"},{"id":"v1","title":"old"},{"id":"b"}])") << one
            << QByteArray('[' + kEntry + R"(,{"id":"a"},{"id":"b"}])") << true;
        QTest::newRow("already first: members replaced")
            << QByteArray(R"([{"id":"v1","title":"old","x":1},{"id":"a"}])") << one
            << QByteArray('[' + kEntry + R"(,{"id":"a"}])") << true;
        QTest::newRow("elements without id and extra members carried over")
            << QByteArray(R"([{"title":"no id"},{"z":1,"id":"a","thumb":["x"],"n":1.5e+300}])")
            << one
            << QByteArray('[' + kEntry +
                          R"(,{"title":"no id"},{"z":1,"id":"a","thumb":["x"],"n":1.5e+300}])")
            << true;
        QTest::newRow("an id of another kind is another video")
            << QByteArray(R"([{"id":1}])") << QByteArray(R"([{"id":"1"}])")
            << QByteArray(R"([{"id":"1"},{"id":1}])") << true;
        QTest::newRow("two entries: the last ends first")
            << QByteArray(R"([{"id":"a"}])") << QByteArray(R"([{"id":"b"},{"id":"c"}])")
            << QByteArray(R"([{"id":"c"},{"id":"b"},{"id":"a"}])") << true;
        QTest::newRow("two entries with one id: the last is kept")
            << QByteArray(R"([{"id":"a"}])") << QByteArray(R"([{"id":"b","n":1},{"id":"b","n":2}])")
            << QByteArray(R"([{"id":"b","n":2},{"id":"a"}])") << true;
        QTest::newRow("empty file") << QByteArray("") << one << QByteArray("") << false;
        QTest::newRow("not JSON") << QByteArray("[{") << one << QByteArray("[{") << false;
        QTest::newRow("an object")
            << QByteArray(R"({"id":"a"})") << one << QByteArray(R"({"id":"a"})") << false;
        QTest::newRow("an element not an object")
            << QByteArray(R"([{"id":"a"},7])") << one << QByteArray(R"([{"id":"a"},7])") << false;
    }

    void merges() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, entries);
        QFETCH(QByteArray, after);
        QFETCH(bool, saved);

        Workspace workspace;
        if (before != "-")
            workspace.write(QStringLiteral("assets/history.json"), before);
        ConsoleCapture console;

        QCOMPARE(bool(saveHistoryAndWait(Json::parse(entries.toStdString()))), saved);
        QCOMPARE(workspace.read(QStringLiteral("assets/history.json")), after);
        QCOMPARE(console.out.size(), 1);
        if (saved)
            QCOMPARE(console.out[0], QStringLiteral("Сохранено в истории"));
        else
            QVERIFY(console.out[0].startsWith(QStringLiteral("Не удалось сохранить историю: ")));
    }

    void callsOneAfterAnotherKeepBoth() {
        Workspace workspace;
        ConsoleCapture console;
        QVERIFY(saveHistoryAndWait(Json::parse(R"([{"id":"a"}])")));
        QVERIFY(saveHistoryAndWait(Json::parse(R"([{"id":"b"}])")));
        QCOMPARE(workspace.read(QStringLiteral("assets/history.json")),
                 QByteArray(R"([{"id":"b"},{"id":"a"}])"));
    }

    // Calls that come while a write runs are merged at once and share the next write: none is
    // lost, the last one given stands first, and each call is reported once.
    void callsThatDoNotWaitAreAllSaved() {
        Workspace workspace;
        ConsoleCapture console;
        QStringList outcomes;
        for (const char* id : {"a", "b", "c", "a"})
            saveVideosToJson(Json::array({{{"id", id}}}), [&outcomes, id](const IoResult& result) {
                outcomes << QString::fromLatin1(id) + (result ? u"+" : u"-");
            });
        QCOMPARE(workspace.readHistory(), QByteArray(R"([{"id":"a"},{"id":"c"},{"id":"b"}])"));
        QCOMPARE(outcomes, QStringList({u"a+"_qs, u"b+"_qs, u"c+"_qs, u"a+"_qs}));
        QCOMPARE(console.out, QStringList(4, QStringLiteral("Сохранено в истории")));
    }

    // A write that fails takes the calls that were to follow it down too: the file stays as it
    // was, every call says so once, and the next call starts from the file again.
    void aFailedWriteFailsTheCallsQueuedBehindIt() {
        Workspace workspace;
        workspace.write(QStringLiteral("assets/history.json"), R"([{"id":"old"}])");
        QVERIFY(saveHistoryAndWait(Json::parse(R"([{"id":"a"}])")));
        // The folder taken away: the writes fail, as for a full disk or a lost drive.
        const QString assets = workspace.path(QStringLiteral("assets"));
        QVERIFY(QDir().rename(assets, assets + QStringLiteral("-away")));
        ConsoleCapture console;
        int failed = 0;
        for (const char* id : {"b", "c", "d"})
            saveVideosToJson(Json::array({{{"id", id}}}),
                             [&failed](const IoResult& result) { failed += !result; });
        finishHistoryWrites();
        QCOMPARE(failed, 3);
        QCOMPARE(console.out.size(), 3);
        for (const QString& line : console.out)
            QVERIFY(line.startsWith(QStringLiteral("Не удалось сохранить историю: ")));
        QVERIFY(QDir().rename(assets + QStringLiteral("-away"), assets));
        QCOMPARE(workspace.readHistory(), QByteArray(R"([{"id":"a"},{"id":"old"}])"));
        QVERIFY(saveHistoryAndWait(Json::parse(R"([{"id":"e"}])")));
        QCOMPARE(workspace.readHistory(), QByteArray(R"([{"id":"e"},{"id":"a"},{"id":"old"}])"));
    }

    // What the application wrote last is kept between calls, but the file wins: an edit from
    // outside (another program, the user) is read before the next entry goes in, and a file
    // taken away starts a new history.
    void editsFromOutsideAreRead() {
        Workspace workspace;
        ConsoleCapture console;
        QVERIFY(saveHistoryAndWait(Json::parse(R"([{"id":"a"}])")));
        workspace.write(QStringLiteral("assets/history.json"),
                        R"([{"id":"from outside","title":"longer than before"}])");
        QVERIFY(saveHistoryAndWait(Json::parse(R"([{"id":"b"}])")));
        QCOMPARE(workspace.read(QStringLiteral("assets/history.json")),
                 QByteArray(R"([{"id":"b"},{"id":"from outside","title":"longer than before"}])"));
        QVERIFY(QFile::remove(workspace.path(QStringLiteral("assets/history.json"))));
        QVERIFY(saveHistoryAndWait(Json::parse(R"([{"id":"c"}])")));
        QCOMPARE(workspace.read(QStringLiteral("assets/history.json")),
                 QByteArray(R"([{"id":"c"}])"));
        // Broken from outside: refused, and the file stays as it is.
        workspace.write(QStringLiteral("assets/history.json"), "[{");
        QVERIFY(!saveHistoryAndWait(Json::parse(R"([{"id":"d"}])")));
        QCOMPARE(workspace.read(QStringLiteral("assets/history.json")), QByteArray("[{"));
    }

    // An edit that keeps the file's size and modification time (cp -p, touch -r, a file system
    // with whole-second times) is an edit all the same: the file's change time tells.
    void editsThatKeepSizeAndTimeAreRead() {
        Workspace workspace;
        ConsoleCapture console;
        QVERIFY(saveHistoryAndWait(Json::parse(R"([{"id":"a"}])")));
        const QString path = workspace.path(QStringLiteral("assets/history.json"));
        const std::filesystem::path file = path.toStdString();
        const auto modified = std::filesystem::last_write_time(file);
        workspace.write(QStringLiteral("assets/history.json"), R"([{"id":"z"}])"); // in place
        std::filesystem::last_write_time(file, modified); // to the nanosecond
        QCOMPARE(QFileInfo(path).size(), 12);
        QVERIFY(saveHistoryAndWait(Json::parse(R"([{"id":"b"}])")));
        QCOMPARE(workspace.read(QStringLiteral("assets/history.json")),
                 QByteArray(R"([{"id":"b"},{"id":"z"}])"));
    }

    void noAssetsFolder() {
        Workspace workspace(/*withAssets=*/false);
        ConsoleCapture console;
        const IoResult result = saveHistoryAndWait(Json::parse('[' + kEntry.toStdString() + ']'));
        QVERIFY(!result);
        QCOMPARE(console.out.size(), 1);
        QVERIFY(console.out[0].contains(QStringLiteral("assets/history.json")));
        QVERIFY(!workspace.exists(QStringLiteral("assets")));
    }
};

QTEST_GUILESS_MAIN(HistoryTest)
#include "test_history.moc"
