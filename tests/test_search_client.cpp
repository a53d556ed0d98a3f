// The search client against scripted HTTP servers on 127.0.0.1: what it sends, how it reads
// each kind of answer, what it logs and what it leaves in the results file.

#include "charset.h"
#include "get_data.h"
#include "json_text.h"
#include "settings.h"
#include "support/scripted_server.h"
#include "support/test_services.h"
#include "support/workspace.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <clocale>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace {

const QByteArray kEarlier = QByteArrayLiteral(R"([{"id":"earlier"}])");

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces)
        text += piece;
    return text;
}

struct Outcome {
    bool done = false;
    std::optional<VideoList> list; // set when it completed with a list
    bool answered = false;         // and the service answered with one
    QString failure;               // set when it failed
    QString reason;                // and the user's words for it
};

// Runs searchVideoForList to its end.
Outcome search(const QString& text, QObject* receiver) {
    auto outcome = std::make_shared<Outcome>();
    searchVideoForList(
        text, receiver,
        [outcome](VideoList list, bool answered) {
            outcome->answered = answered;
            outcome->list = std::move(list);
            outcome->done = true;
        },
        [outcome](const ClientFailure& failure) {
            outcome->failure = failure.error;
            outcome->reason = failure.reason;
            outcome->done = true;
        });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000); }();
    return *outcome;
}

} // namespace

class SearchClientTest : public ServicesTest {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void largeAnswerIsTheFileByteForByte();
    void sendsTheTextAsTyped_data();
    void sendsTheTextAsTyped();
    void missingAssetsFolderFailsAfterTheResponseLine();
    void unreachableServiceFailsAndTouchesNothing();
    void searchVideoReportsItsFailureAsUncaught();
    void destroyedReceiverGetsNothingButTheFileIsWritten();
    void charsetOfContentType_data();
    void charsetOfContentType();
    void compactJsonIsTheLibrarysForm_data();
    void compactJsonIsTheLibrarysForm();
    void readsAsTheLibraryDoes_data();
    void readsAsTheLibraryDoes();
    void numbersNoDoubleHoldsKeepTheirText_data();
    void numbersNoDoubleHoldsKeepTheirText();
    void numbersReadTheSameUnderARussianLocale();
    void nestingLimitSeesThroughStrings_data();
    void nestingLimitSeesThroughStrings();
    void compactTextIsKnown_data();
    void compactTextIsKnown();
    void onePassReadsAsTheTreeDoes_data();
    void onePassReadsAsTheTreeDoes();
    void longListsReadInPartsAsInOnePass_data();
    void longListsReadInPartsAsInOnePass();
    void appendedListsKeepEveryCard();
    void cardsKeepTheMoment_data();
    void cardsKeepTheMoment();
    void arrayHeadReadsTheFirstElements_data();
    void arrayHeadReadsTheFirstElements();
    void consoleTextOfValues_data();
    void consoleTextOfValues();
    void consoleLinesWaitForTheirReaderInOrder();
};

void SearchClientTest::answers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("listSize");    // -1: the search fails
    QTest::addColumn<bool>("answered");   // with a list from the service, not a refusal
    QTest::addColumn<QByteArray>("file"); // the results file afterwards

    const QByteArray cyrillic =
        R"([{"id":"a1","title":"Космос","thumb":["http://h/1.jpg","http://h/2.jpg"],"simple_data":"Звёзды","views":12,"extra":{"z":1,"a":[true,null]}},)"
        R"({"title":"Второе","id":"b2","thumb":[],"simple_data":"\u0414\"q\"\\"}])";
    const QByteArray cyrillicWritten =
        R"([{"id":"a1","title":"Космос","thumb":["http://h/1.jpg","http://h/2.jpg"],"simple_data":"Звёзды","views":12,"extra":{"z":1,"a":[true,null]}},)"
        R"({"title":"Второе","id":"b2","thumb":[],"simple_data":"Д\"q\"\\"}])";
    const QString cyrillicLine = QStringLiteral(
        "Response data: [{id: a1, title: Космос, thumb: [http://h/1.jpg, http://h/2.jpg], "
        "simple_data: Звёзды, views: 12, extra: {z: 1, a: [true, null]}}, "
        "{title: Второе, id: b2, thumb: [], simple_data: Д\"q\"\\}]");
    const QString saved = QStringLiteral("Данные успешно сохранены в test.json");

    QTest::newRow("200 array, utf-8, members kept in order")
        << 200 << QByteArray("application/json; charset=utf-8") << cyrillic
        << QStringList{cyrillicLine, saved} << 2 << true << cyrillicWritten;
    QTest::newRow("200 array in the compact form, as the service sends it: read in one pass")
        << 200 << QByteArray("application/json") << cyrillicWritten
        << QStringList{cyrillicLine, saved} << 2 << true << cyrillicWritten;
    QTest::newRow("200 array, no charset: read as UTF-8")
        << 200 << QByteArray("application/json") << cyrillic << QStringList{cyrillicLine, saved}
        << 2 << true << cyrillicWritten;
    QTest::newRow("200 array, unknown charset: read as UTF-8")
        << 200 << QByteArray("application/json; charset=x-unknown") << cyrillic
        << QStringList{cyrillicLine, saved} << 2 << true << cyrillicWritten;
    QTest::newRow("200 array, Latin-1 named")
        << 200 << QByteArray("application/json; charset=\"ISO-8859-1\"")
        << QByteArray("[{\"title\":\"caf\xe9\"}]")
        << QStringList{QStringLiteral("Response data: [{title: café}]"), saved} << 1 << true
        << QByteArray("[{\"title\":\"café\"}]");
    QTest::newRow("200 empty array")
        << 200 << QByteArray("application/json") << QByteArray("[]")
        << QStringList{QStringLiteral("Response data: []"), saved} << 0 << true << QByteArray("[]");
    QTest::newRow("200 object") << 200 << QByteArray("application/json") << QByteArray("{}")
                                << QStringList{QStringLiteral("Response data: {}"),
                                               QStringLiteral(
                                                   "Получены данные не в ожидаемом формате")}
                                << 0 << false << kEarlier;
    QTest::newRow("200 text value")
        << 200 << QByteArray("application/json") << QByteArray("\"x\"")
        << QStringList{QStringLiteral("Response data: x"),
                       QStringLiteral("Получены данные не в ожидаемом формате")}
        << 0 << false << kEarlier;
    QTest::newRow("200 not JSON") << 200 << QByteArray("application/json")
                                  << QByteArray("[{\"id\":") << QStringList{} << -1 << false
                                  << kEarlier;
    QTest::newRow("200 ill-formed UTF-8")
        << 200 << QByteArray("application/json") << QByteArray("[\"\xff\"]") << QStringList{} << -1
        << false << kEarlier;
    QTest::newRow("201 with an array")
        << 201 << QByteArray("application/json") << QByteArray("[]")
        << QStringList{QStringLiteral("Error: 201 - []")} << 0 << false << kEarlier;
    QTest::newRow("404 plain text")
        << 404 << QByteArray("text/plain") << QByteArray("не найдено")
        << QStringList{QStringLiteral("Error: 404 - не найдено")} << 0 << false << kEarlier;
    // Every status the server sent is an answer, whatever Qt's error code makes of it.
    const struct {
        int status;
        const char* body;
    } refusals[] = {{202, "accepted"}, {300, "choose"}, {304, ""},         {400, "bad request"},
                    {401, "who"},      {418, "teapot"}, {429, "slow down"}};
    for (const auto& refusal : refusals)
        QTest::addRow("%d", refusal.status)
            << refusal.status << QByteArray("text/plain") << QByteArray(refusal.body)
            << QStringList{QStringLiteral("Error: %1 - %2")
                               .arg(refusal.status)
                               .arg(QString::fromUtf8(refusal.body))}
            << 0 << false << kEarlier;
    // The service failing at its work is a failure of the search: the screen keeps its cards.
    QTest::newRow("503") << 503 << QByteArray("text/plain") << QByteArray("later")
                         << QStringList{QStringLiteral("Error: 503 - later")} << -1 << false
                         << kEarlier;
    QTest::newRow("500 Latin-1 body")
        << 500 << QByteArray("text/plain; charset=latin1") << QByteArray("d\xe9j\xe0")
        << QStringList{QStringLiteral("Error: 500 - déjà")} << -1 << false << kEarlier;
}

void SearchClientTest::answers() {
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, lines);
    QFETCH(int, listSize);
    QFETCH(bool, answered);
    QFETCH(QByteArray, file);

    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body.toStdString(), contentType.toStdString());
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), kEarlier);
    ConsoleCapture console;

    const Outcome outcome = search(QStringLiteral("космос"), this);

    QCOMPARE(console.out, lines);
    if (listSize < 0) {
        QVERIFY(!outcome.list);
        QVERIFY(!outcome.failure.isEmpty());
        const QString reason = status >= 500
                                   ? QStringLiteral("служба ответила ошибкой %1").arg(status)
                                   : QStringLiteral("ответ службы не удалось прочитать");
        QCOMPARE(outcome.reason, reason);
    } else {
        QVERIFY(outcome.list);
        QCOMPARE(int((*outcome.list)->size()), listSize);
        QCOMPARE(outcome.answered, answered);
    }
    QCOMPARE(workspace.read(QStringLiteral("assets/test.json")), file);
}

// An answer of many MiB (its file written past the system's cache) is the results file byte for
// byte, its last block too, and replaces the earlier file whole.
void SearchClientTest::largeAnswerIsTheFileByteForByte() {
    QByteArray body = "[";
    for (int i = 0; body.size() < 9 * 1024 * 1024 + 777; ++i)
        body += QStringLiteral(R"({"id":"v%1","title":"Видео %1","thumb":["http://h/%1.jpg"],)"
                               R"("simple_data":"Описание %1"},)")
                    .arg(i)
                    .toUtf8();
    body.back() = ']';
    const int entries = int(body.count("\"id\""));
    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body.toStdString(), "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), kEarlier);
    ConsoleCapture console;

    const Outcome outcome = search(QStringLiteral("видео"), this);

    QVERIFY(outcome.list);
    QCOMPARE(int((*outcome.list)->size()), entries);
    QVERIFY(workspace.read(QStringLiteral("assets/test.json")) == body);
    QCOMPARE(QDir(workspace.path(QStringLiteral("assets"))).entryList(QDir::Files),
             QStringList{QStringLiteral("test.json")});
}

void SearchClientTest::sendsTheTextAsTyped_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QString() << QByteArray(R"({"title":""})");
    QTest::newRow("spaces and Cyrillic kept")
        << QStringLiteral("  Космос  ") << QByteArray(R"({"title":"  Космос  "})");
    QTest::newRow("quotes escaped")
        << QStringLiteral("a\"b\\c") << QByteArray(R"({"title":"a\"b\\c"})");
}

void SearchClientTest::sendsTheTextAsTyped() {
    QFETCH(QString, text);
    QFETCH(QByteArray, body);

    std::mutex lock;
    std::string seenBody, seenType, seenMethod;
    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        seenBody = req.body;
        seenType = req.get_header_value("Content-Type");
        res.set_content("[]", "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    ConsoleCapture console;

    QVERIFY(search(text, this).list);
    std::lock_guard guard(lock);
    QCOMPARE(QByteArray::fromStdString(seenBody), body);
    QCOMPARE(QByteArray::fromStdString(seenType), QByteArray("application/json; charset=utf-8"));
}

void SearchClientTest::missingAssetsFolderFailsAfterTheResponseLine() {
    ScriptedServer server;
    server.routes().Post("/search_video", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"([{"id":"x"}])", "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace(/*withAssets=*/false);
    ConsoleCapture console;

    const Outcome outcome = search(QStringLiteral("x"), this);

    QVERIFY(!outcome.list);
    QVERIFY(outcome.failure.contains(QStringLiteral("assets/test.json")));
    QCOMPARE(console.out, QStringList{QStringLiteral("Response data: [{id: x}]")});
    QVERIFY(!workspace.exists(QStringLiteral("assets")));
}

void SearchClientTest::unreachableServiceFailsAndTouchesNothing() {
    pointClientAt(unreachable());
    Workspace workspace;
    workspace.write(QStringLiteral("assets/test.json"), kEarlier);
    ConsoleCapture console;

    const Outcome outcome = search(QStringLiteral("x"), this);

    QVERIFY(!outcome.list);
    QVERIFY(!outcome.failure.isEmpty());
    QVERIFY(console.out.isEmpty());
    QCOMPARE(workspace.read(QStringLiteral("assets/test.json")), kEarlier);
}

void SearchClientTest::searchVideoReportsItsFailureAsUncaught() {
    ScriptedServer server;
    server.routes().Post("/search_video", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("not json", "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    ConsoleCapture console;

    searchVideo(QStringLiteral("x"));

    QTRY_COMPARE(console.err.size(), 1);
    QVERIFY(console.err[0].startsWith(QStringLiteral("Uncaught error in searchVideo: ")));
    QVERIFY(!console.err[0].contains(QLatin1Char('\n')));
    QVERIFY(console.out.isEmpty());
}

void SearchClientTest::destroyedReceiverGetsNothingButTheFileIsWritten() {
    ScriptedServer server;
    server.routes().Post("/search_video", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"([{"id":"late"}])", "application/json");
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    ConsoleCapture console;

    auto* receiver = new QObject;
    bool called = false;
    searchVideoForList(
        QStringLiteral("x"), receiver, [&](const VideoList&, bool) { called = true; },
        [&](const ClientFailure&) { called = true; });
    delete receiver;

    QTRY_COMPARE(workspace.read(QStringLiteral("assets/test.json")),
                 QByteArray(R"([{"id":"late"}])"));
    QTRY_COMPARE(console.out.size(), 2);
    QVERIFY(!called);
}

void SearchClientTest::charsetOfContentType_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("charset");
    using charset::Charset;
    const auto row = [](const char* name, const char* type, Charset c) {
        QTest::newRow(name) << QByteArray(type) << int(c);
    };
    row("no header", "", Charset::Utf8);
    row("no parameter", "application/json", Charset::Utf8);
    row("utf-8", "application/json; charset=utf-8", Charset::Utf8);
    row("UTF-8 quoted", "application/json;charset=\"UTF-8\"", Charset::Utf8);
    row("unknown", "application/json; charset=koi8-r", Charset::Utf8);
    row("latin1 alias", "text/plain; charset=latin1", Charset::Latin1);
    row("ISO-8859-1 upper case", "text/plain; CHARSET=ISO-8859-1", Charset::Latin1);
    row("iso-ir-100", "text/plain; charset=iso-ir-100", Charset::Latin1);
    row("us-ascii", "text/plain; charset=us-ascii", Charset::Ascii);
    row("ANSI_X3.4-1968", "text/plain; format=flowed; charset=ANSI_X3.4-1968", Charset::Ascii);
    row("charset-like parameter name", "text/plain; xcharset=latin1", Charset::Utf8);
}

void SearchClientTest::charsetOfContentType() {
    QFETCH(QByteArray, contentType);
    QFETCH(int, charset);
    QCOMPARE(int(charset::fromContentType(contentType)), charset);
}

void SearchClientTest::compactJsonIsTheLibrarysForm_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("texts with escapes")
        << QByteArray("[\"q\\\"b\\\\s\\/\",\"\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\",\"Ёж 😀\"]");
    QTest::newRow("numbers") << QByteArray(
        "[0,-1,9223372036854775807,18446744073709551615,-9223372036854775808,"
        "1.5,1e300,-0.0,3.141592653589793,1.0]");
    QTest::newRow("scalars and nesting")
        << QByteArray(R"({"a":[null,true,false,{}],"b":{"c":[[]]},"":""})");
    QTest::newRow("member order kept") << QByteArray(R"({"z":1,"a":2,"m":3})");
}

void SearchClientTest::compactJsonIsTheLibrarysForm() {
    QFETCH(QByteArray, json);
    const Json value = Json::parse(json.toStdString());
    QCOMPARE(QByteArray::fromStdString(toCompactJson(value)),
             QByteArray::fromStdString(value.dump()));
}

void SearchClientTest::readsAsTheLibraryDoes_data() {
    QTest::addColumn<QByteArray>("json");
    const char* cases[] = {
        "[]",
        "{}",
        " [ 1 , 2 ] ",
        "\xEF\xBB\xBF[1]",
        "0",
        "-0",
        "-0.0",
        "1.5E+3",
        "0.000e-999",
        "[4.5,1.5E+3,0.25,-2.5e-1]",
        "18446744073709551615",
        "-9223372036854775808",
        "\"\\u00e9\\uD83D\\uDE00\\/\\b\"",
        "{\"a\":1,\"b\":2,\"a\":3}",
        "\"Ёж\"",
        "true",
        "null",
        // refused by both
        "",
        "[",
        "[1,]",
        "{\"a\"}",
        "{\"a\":1,}",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "tru",
        "nul",
        "[1 2]",
        "\"\\x\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\t\"",
        "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE2\x82\"",
        "[1]x",
        "\"abc",
        "\xEF\xBB[1]",
    };
    for (const char* json : cases)
        QTest::newRow(json) << QByteArray(json);
    // A large object, read through its name index.
    QByteArray wide = "{";
    for (int i = 0; i < 100; ++i)
        wide += QByteArray(i ? "," : "") + "\"k" + QByteArray::number(i % 60) +
                "\":" + QByteArray::number(i);
    QTest::newRow("a wide object with repeated names") << wide + "}";
}

void SearchClientTest::readsAsTheLibraryDoes() {
    QFETCH(QByteArray, json);
    QString error;
    bool compact = true;
    const std::optional<Json> ours =
        parseJson(std::string_view(json.constData(), size_t(json.size())), &error, &compact);
    const Json theirs = Json::parse(json.toStdString(), nullptr, /*allow_exceptions=*/false);
    QCOMPARE(ours.has_value(), !theirs.is_discarded());
    QCOMPARE(error.isEmpty(), ours.has_value());
    if (ours) {
        QCOMPARE(QByteArray::fromStdString(toCompactJson(*ours)),
                 QByteArray::fromStdString(theirs.dump()));
        QCOMPARE(ours->type(), theirs.type());
    }
    // A text said to be compact is written out as it is: it must be the writer's form.
    if (compact)
        QCOMPARE(QByteArray::fromStdString(toCompactJson(*ours)), json);
}

void SearchClientTest::numbersNoDoubleHoldsKeepTheirText_data() {
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("kept"); // as its text; otherwise a double's form is written
    QTest::newRow("beyond 64 bits") << QByteArray("123456789012345678901234567890") << true;
    QTest::newRow("one past the largest unsigned, 2^64, which a double holds")
        << QByteArray("18446744073709551616") << true;
    QTest::newRow("2^64 below zero") << QByteArray("-18446744073709551616") << true;
    QTest::newRow("2^65") << QByteArray("36893488147419103232") << true;
    QTest::newRow("10^20 in digits") << QByteArray("100000000000000000000") << true;
    QTest::newRow("two past the largest unsigned") << QByteArray("18446744073709551617") << true;
    QTest::newRow("one below the smallest signed") << QByteArray("-9223372036854775809") << true;
    QTest::newRow("more digits than a double keeps")
        << QByteArray("3.14159265358979323846264338327950288") << true;
    QTest::newRow("too large for a double") << QByteArray("1e400") << true;
    QTest::newRow("too small for a double") << QByteArray("-1e-400") << true;
    QTest::newRow("a double holds it") << QByteArray("2.5e-1") << false;
    QTest::newRow("a decimal fraction written shortest") << QByteArray("0.1") << false;
    QTest::newRow("2^64 as the writer writes it") << QByteArray("1.8446744073709552e+19") << false;
    QTest::newRow("below a double's smallest") << QByteArray("123.5e-330") << true;
    QTest::newRow("zero written long") << QByteArray("0.000e-999") << false;
    QTest::newRow("a round number past 64 bits") << QByteArray("1e20") << false;
}

// A member the application does not use passes through the results file and the history as it
// came: the number's text, never a double that prints another number.
void SearchClientTest::numbersNoDoubleHoldsKeepTheirText() {
    QFETCH(QByteArray, number);
    QFETCH(bool, kept);
    const QByteArray json = R"([{"id":"v1","n":)" + number + "}]";
    QString error;
    bool compact = false;
    const std::optional<Json> read =
        parseJson(std::string_view(json.constData(), size_t(json.size())), &error, &compact);
    QVERIFY2(read, qPrintable(error));
    const QByteArray written = QByteArray::fromStdString(toCompactJson(*read));
    QCOMPARE(numberTextOf(read->at(0).at("n")).has_value(), kept);
    QCOMPARE(compact, kept);
    if (kept) {
        QCOMPARE(written, json);
        QCOMPARE(QByteArray::fromStdString(toConsoleText(read->at(0).at("n"))), number);
    } else { // a double, in the library's form
        QCOMPARE(written, QByteArray::fromStdString(Json::parse(json.toStdString()).dump()));
    }

    // Through a search answer into the results file.
    Workspace workspace;
    ConsoleCapture console;
    SearchAnswer answer = readSearchAnswer(200, "application/json", json);
    QVERIFY(answer.list);
    QVERIFY(saveDataToFile(answer.listText));
    QCOMPARE(workspace.read(searchResultsFilePath()), written);
}

void SearchClientTest::numbersReadTheSameUnderARussianLocale() {
    // Our users' locale writes a comma for the decimal point; the C library's number reading
    // follows it once the process takes its locale from the environment, as Qt does.
    const std::string before = std::setlocale(LC_ALL, nullptr);
#ifdef Q_OS_WIN
    // Windows names its locales its own way; it knows no "ru_RU.UTF-8".
    if (!std::setlocale(LC_ALL, "Russian_Russia.1251"))
        QSKIP("the C runtime refuses the Russian_Russia.1251 locale");
#else
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        QSKIP("the ru_RU.UTF-8 locale is not installed (scripts/install-deps makes it)");
#endif
    const auto restore = qScopeGuard([&] { std::setlocale(LC_ALL, before.c_str()); });
    // The locale has taken: the C library now stops at the point, as a reader that followed it
    // would.
    QCOMPARE(std::strtod("4.5", nullptr), 4.0);

    const std::string_view json = "[4.5,1.5E+3,0.25,-125e-3]";
    QString error;
    const std::optional<Json> read = parseJson(json, &error);
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(read->at(0).get<double>(), 4.5);
    QCOMPARE(read->at(1).get<double>(), 1500.0);
    QCOMPARE(read->at(2).get<double>(), 0.25);
    QCOMPARE(read->at(3).get<double>(), -0.125);
    QCOMPARE(QByteArray::fromStdString(toCompactJson(*read)),
             QByteArray("[4.5,1500.0,0.25,-0.125]"));
    QCOMPARE(QString::fromStdString(toConsoleText(*read)),
             QStringLiteral("[4.5, 1500.0, 0.25, -0.125]"));
}

void SearchClientTest::nestingLimitSeesThroughStrings_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    const QByteArray deep = QByteArray(kMaxJsonDepth + 1, '[') + QByteArray(kMaxJsonDepth + 1, ']');
    const QByteArray limit = QByteArray(kMaxJsonDepth, '[') + QByteArray(kMaxJsonDepth, ']');
    QTest::newRow("at the limit") << limit << true;
    QTest::newRow("past the limit") << deep << false;
    QTest::newRow("brackets inside a text")
        << QByteArray("[\"") + QByteArray(1000, '[') + "\"]" << true;
    QTest::newRow("escaped quotes inside a text")
        << QByteArray("[\"\\\"") + QByteArray(1000, '[') + "\\\\\"]" << true;
    QTest::newRow("past the limit after a text") << QByteArray("[\"a\\\\\",") + deep + "]" << false;
}

void SearchClientTest::nestingLimitSeesThroughStrings() {
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    QString error;
    QCOMPARE(parseJson(std::string_view(json.constData(), size_t(json.size())), &error).has_value(),
             accepted);
}

void SearchClientTest::compactTextIsKnown_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("compact");
    QTest::newRow("a service's answer")
        << QByteArray(R"([{"id":"a","title":"Ёлка \"в\" лесу\\","thumb":["http://x/a.jpg"],)"
                      R"("simple_data":"строка\nещё\u0001","n":-12,"e":{},"l":[true,null]}])")
        << true;
    QTest::newRow("space") << QByteArray(R"([{"id": "a"}])") << false;
    QTest::newRow("an escaped slash") << QByteArray(R"(["a\/b"])") << false;
    QTest::newRow("a letter escaped") << QByteArray(R"(["\u0041"])") << false;
    QTest::newRow("a long form of a short escape") << QByteArray(R"(["\u000a"])") << false;
    QTest::newRow("capital hexadecimal digits") << QByteArray(R"(["\u001F"])") << false;
    QTest::newRow("a double") << QByteArray("[1.5]") << false;
    QTest::newRow("minus zero") << QByteArray("[-0]") << false;
    QTest::newRow("a name twice") << QByteArray(R"({"a":1,"a":2})") << false;
    QTest::newRow("a byte-order mark") << QByteArray("\xEF\xBB\xBF[]") << false;
}

// A search answer in the writer's own form is written to the results file as it came.
void SearchClientTest::compactTextIsKnown() {
    QFETCH(QByteArray, json);
    QFETCH(bool, compact);
    QString error;
    bool said = !compact;
    QVERIFY(parseJson(std::string_view(json.constData(), size_t(json.size())), &error, &said));
    QCOMPARE(said, compact);
}

void SearchClientTest::onePassReadsAsTheTreeDoes_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("taken"); // by the one-pass reader; the others go to the tree
    const QByteArray entry =
        R"({"id":"a","title":"Ёлка","thumb":["http://x/a.jpg"],"simple_data":"s"})";
    QTest::newRow("entries as the service sends them") << "[" + entry + "," + entry + "]" << true;
    QTest::newRow("an empty list") << QByteArray("[]") << true;
    QTest::newRow("the writer's escapes, DEL as it is")
        << QByteArray(R"([{"title":"\"q\"\\\b\f\n\r\t\u0000\u001f)"
                      "\x7f"
                      R"(","thumb":"t","simple_data":""}])")
        << true;
    QTest::newRow("members in any order, unknown ones nested")
        << QByteArray(
               R"([{"x":{"title":"no","y":[{}]},"simple_data":"s","thumb":"t","title":"t"}])")
        << true;
    QTest::newRow("placeholders: not an object, a member missing or of another type")
        << QByteArray(
               R"([1,"s",null,[],{},{"title":"t","simple_data":"s"},)"
               R"({"title":1,"thumb":"t","simple_data":"s"},{"title":"t","thumb":[],"simple_data":"s"},)"
               R"({"title":"t","thumb":[1,"u"],"simple_data":"s"}])")
        << true;
    QTest::newRow("an identifier that is not a text: a card without one")
        << QByteArray(R"([{"id":7,"title":"t","thumb":["u",2],"simple_data":"s"}])") << true;
    QTest::newRow("integers at the limits of 64 bits")
        << QByteArray("[18446744073709551615,-9223372036854775808,0,true,false]") << true;
    QTest::newRow("a space") << QByteArray(R"([{"title": "t"}])") << false;
    QTest::newRow("an escaped slash") << QByteArray(R"(["a\/b"])") << false;
    QTest::newRow("a letter escaped") << QByteArray(R"(["\u0041"])") << false;
    QTest::newRow("a long form of a short escape") << QByteArray(R"(["\u000a"])") << false;
    QTest::newRow("capital hexadecimal digits") << QByteArray(R"(["\u001F"])") << false;
    QTest::newRow("a double") << QByteArray("[1.5]") << false;
    QTest::newRow("minus zero") << QByteArray("[-0]") << false;
    QTest::newRow("integers beyond 64 bits, as they came")
        << QByteArray("[18446744073709551616,-9223372036854775809,100000000000000000000]") << true;
    QTest::newRow("a member name twice: the last value, at the first place")
        << QByteArray(R"([{"title":"a","thumb":"t","simple_data":"s","title":"b"}])") << false;
    QTest::newRow("an object of many members") << []() -> QByteArray {
        QByteArray many = R"([{"title":"t","thumb":"t","simple_data":"s")";
        for (int i = 0; i < 40; ++i)
            many += ",\"m" + QByteArray::number(i) + "\":" + QByteArray::number(i);
        return many + "}]";
    }() << false;
    QTest::newRow("a byte-order mark") << QByteArray("\xEF\xBB\xBF[]") << false;
    QTest::newRow("deeper than the limit") << QByteArray(300, '[') + QByteArray(300, ']') << false;
    QTest::newRow("not an array") << QByteArray(R"({"title":"t"})") << false;
    QTest::newRow("ill-formed UTF-8") << QByteArray("[\"\xc0\xaf\"]") << false;
    QTest::newRow("a control character") << QByteArray("[\"a\tb\"]") << false;
    QTest::newRow("cut short") << "[" + entry << false;
    QTest::newRow("cut short after eight plain letters") << QByteArray(R"(["abcdefgh)") << false;
    QTest::newRow("text after the array") << QByteArray("[]x") << false;
    QTest::newRow("a leading zero") << QByteArray("[01]") << false;
    QTest::newRow("a moment as the service writes it: a fraction, read by the tree")
        << QByteArray(
               R"([{"id":"a","title":"t","thumb":["u"],"simple_data":"12:04 · s","said_at":724.3,)"
               R"("watch_at":"https://www.youtube.com/watch?v=a&t=724s"}])")
        << false;
    QTest::newRow("a moment in whole seconds, and moments that are none")
        << QByteArray(
               R"([{"title":"t","thumb":"u","simple_data":"s","said_at":724,"watch_at":"w"},)"
               R"({"title":"t","thumb":"u","simple_data":"s","said_at":-1,"watch_at":5},)"
               R"({"title":"t","thumb":"u","simple_data":"s","said_at":"724"},)"
               R"({"title":"t","thumb":"u","simple_data":"s","said_at":99999999999999999999}])")
        << true;
}

// A list in the writer's compact form is read in one pass, with no value tree; what it makes is
// what the tree makes: the same cards, the same console line, the body as the results file. Any
// other text goes to the tree, and comes out as before.
void SearchClientTest::onePassReadsAsTheTreeDoes() {
    QFETCH(QByteArray, json);
    QFETCH(bool, taken);
    // A buffer of the text's own size, with no terminator after it (a QByteArray has one): a
    // read past the end shows under the address sanitizer.
    const std::vector<char> exact(json.begin(), json.end());
    const std::string_view text(exact.data(), exact.size());
    std::string console = "Response data: ";
    const std::optional<CardList> scanned = scanCompactList(text, &console);
    QCOMPARE(scanned.has_value(), taken);

    QString error;
    bool compact = false;
    const std::optional<Json> tree = parseJson(text, &error, &compact);
    const SearchAnswer answer = readSearchAnswer(200, "application/json", json);
    if (!tree) {
        QVERIFY(!answer.list);
        QCOMPARE(answer.failure, QStringLiteral("the answer is not JSON: %1").arg(error));
        return;
    }
    QCOMPARE(joined(answer.lines.front()), "Response data: " + toConsoleText(*tree));
    if (!tree->is_array()) {
        QVERIFY(!answer.list);
        return;
    }
    QVERIFY(answer.list);
    QVERIFY(*answer.list == cardsOf(*tree));
    // Each card is the entry's, as the screens read one entry.
    QCOMPARE(answer.list->size(), tree->size());
    for (size_t i = 0; i < tree->size(); ++i) {
        const std::optional<VideoCard> card = answer.list->card(i),
                                       expected = cardFromEntry((*tree)[i]);
        QCOMPARE(card.has_value(), expected.has_value());
        if (card) {
            QCOMPARE(card->title, expected->title);
            QCOMPARE(card->thumb, expected->thumb);
            QCOMPARE(card->simpleData, expected->simpleData);
            QCOMPARE(card->id, expected->id);
            QCOMPARE(card->saidAt, expected->saidAt);
            QCOMPARE(card->watchAt, expected->watchAt);
        }
    }
    QCOMPARE(answer.listText, QByteArray::fromStdString(toCompactJson(*tree)));
    if (scanned) {
        QVERIFY(compact);
        QVERIFY(*scanned == cardsOf(*tree));
        QCOMPARE(console, joined(answer.lines.front()));
        QVERIFY(scanCompactList(text, nullptr) == scanned);
    } else {
        QCOMPARE(console, std::string("Response data: "));
    }
}

// A list of some megabytes is read in parts side by side, each from an entry's start. Whatever
// falls where the parts are cut (a "},{" inside a text, an entry the one-pass reader refuses, a
// broken end), the cards and the console line are what the tree makes, or the text goes to the
// tree as a whole.
void SearchClientTest::longListsReadInPartsAsInOnePass_data() {
    QTest::addColumn<QByteArray>("entry");  // %1: the entry's number
    QTest::addColumn<QByteArray>("oddOne"); // in place of the middle entry, when not empty
    QTest::addColumn<QByteArray>("tail");   // after the last entry, instead of "]"
    QTest::addColumn<bool>("taken");

    const QByteArray plain =
        R"({"id":"e%1","simple_data":"Описание %1","thumb":"t%1","title":"Видео %1"})";
    // Every entry's title holds what a part's start is looked for by.
    const QByteArray lookAlike =
        R"({"id":"e%1","simple_data":"},{},{","thumb":"t","title":"},{\"title\":\"x\"},{"})";
    QTest::newRow("entries") << plain << QByteArray() << QByteArray("]") << true;
    QTest::newRow("every text holds },{") << lookAlike << QByteArray() << QByteArray("]") << true;
    QTest::newRow("one entry with a fraction, in the middle")
        << plain << QByteArray(R"({"id":"odd","n":1.5})") << QByteArray("]") << false;
    QTest::newRow("a placeholder in the middle")
        << plain << QByteArray(R"([{"title":"x"}])") << QByteArray("]") << true;
    QTest::newRow("the list closed after the middle entry")
        << plain << QByteArray(R"({"id":"odd"}])") << QByteArray("]") << false;
    QTest::newRow("no closing bracket") << plain << QByteArray() << QByteArray() << false;
    QTest::newRow("a string broken off at the end")
        << plain << QByteArray() << QByteArray(R"(,{"id":"]")") << false;
}

void SearchClientTest::longListsReadInPartsAsInOnePass() {
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, oddOne);
    QFETCH(QByteArray, tail);
    QFETCH(bool, taken);
    constexpr int kEntries = 20'000; // some 1.7 MB: parts of 512 KiB or more, one a core
    QByteArray json = "[";
    for (int i = 0; i < kEntries; ++i) {
        if (i)
            json += ',';
        if (i == kEntries / 2 && !oddOne.isEmpty())
            json += oddOne;
        else
            json += QByteArray(entry).replace("%1", QByteArray::number(i));
    }
    json += tail;
    const std::string_view text(json.constData(), size_t(json.size()));

    std::string console = "Response data: ";
    const std::optional<CardList> scanned = scanCompactList(text, &console);
    QCOMPARE(scanned.has_value(), taken);
    const SearchAnswer answer = readSearchAnswer(200, "application/json", json);
    QString error;
    const std::optional<Json> tree = parseJson(text, &error);
    if (!tree) {
        QVERIFY(!taken);
        QVERIFY(!answer.list);
        return;
    }
    QVERIFY(answer.list);
    QVERIFY(*answer.list == cardsOf(*tree));
    QCOMPARE(answer.list->size(), size_t(kEntries));
    QVERIFY(joined(answer.lines.front()) == "Response data: " + toConsoleText(*tree));
    if (taken) {
        QVERIFY(*scanned == *answer.list);
        QVERIFY(console == joined(answer.lines.front()));
        QVERIFY(scanCompactList(text, nullptr) == scanned);
    } else {
        QCOMPARE(console, std::string("Response data: "));
    }
}

// Lists joined as the parts of a long one are: each list's texts are kept as they were read,
// and past the blocks a row can name they are copied; the cards are the same either way.
void SearchClientTest::appendedListsKeepEveryCard() {
    constexpr int kLists = 70'000; // more than a row's 16 bits of blocks can name
    CardList whole, joined;
    for (int i = 0; i < kLists; ++i) {
        const std::string n = std::to_string(i);
        CardList one;
        if (i % 3 == 0)
            one.addPlaceholder();
        one.addCard("title " + n, "thumb " + n, "text " + n,
                    i % 2 ? std::optional<std::string_view>("id" + n) : std::nullopt,
                    i % 5 ? std::optional<double>(i / 10.0) : std::nullopt, i % 7 ? "" : "page");
        if (i % 3 == 0)
            whole.addPlaceholder();
        whole.addCard("title " + n, "thumb " + n, "text " + n,
                      i % 2 ? std::optional<std::string_view>("id" + n) : std::nullopt,
                      i % 5 ? std::optional<double>(i / 10.0) : std::nullopt, i % 7 ? "" : "page");
        joined.append(std::move(one));
    }
    QCOMPARE(joined.size(), whole.size());
    QVERIFY(joined == whole);
    QCOMPARE(joined.textBytes(), whole.textBytes());
    const std::optional<VideoCard> last = joined.card(joined.size() - 1);
    QVERIFY(last);
    QCOMPARE(last->title, QStringLiteral("title %1").arg(kLists - 1));
}

void SearchClientTest::cardsKeepTheMoment_data() {
    QTest::addColumn<QByteArray>("members"); // after an entry's own
    QTest::addColumn<double>("saidAt");      // negative: none
    QTest::addColumn<QString>("watchAt");
    const QString page = QStringLiteral("https://www.youtube.com/watch?v=a&t=724s");
    QTest::newRow("both, as the service writes them")
        << QByteArray(R"("said_at":724.3,"watch_at":"https://www.youtube.com/watch?v=a&t=724s")")
        << 724.3 << page;
    QTest::newRow("whole seconds, no watch page")
        << QByteArray(R"("said_at":724)") << 724.0 << QString();
    QTest::newRow("to a tenth") << QByteArray(R"("said_at":1.26)") << 1.3 << QString();
    QTest::newRow("the start") << QByteArray(R"("said_at":0)") << 0.0 << QString();
    QTest::newRow("before the start") << QByteArray(R"("said_at":-0.5)") << -1.0 << QString();
    QTest::newRow("beyond any video") << QByteArray(R"("said_at":1e300)") << -1.0 << QString();
    QTest::newRow("a text") << QByteArray(R"("said_at":"724","watch_at":7)") << -1.0 << QString();
    QTest::newRow("a watch page with no moment")
        << QByteArray(R"("watch_at":"https://www.youtube.com/watch?v=a&t=724s")") << -1.0 << page;
}

// A card remembers when its text said what was searched for, on either way of reading.
void SearchClientTest::cardsKeepTheMoment() {
    QFETCH(QByteArray, members);
    QFETCH(double, saidAt);
    QFETCH(QString, watchAt);
    const QByteArray json =
        R"([{"id":"a","title":"t","thumb":["u"],"simple_data":"s",)" + members + "}]";
    const SearchAnswer answer = readSearchAnswer(200, "application/json", json);
    QVERIFY(answer.list);
    const std::optional<VideoCard> card = answer.list->card(0);
    QVERIFY(card);
    QCOMPARE(card->saidAt.has_value(), saidAt >= 0);
    if (saidAt >= 0)
        QCOMPARE(*card->saidAt, saidAt);
    QCOMPARE(card->watchAt, watchAt);
}

void SearchClientTest::arrayHeadReadsTheFirstElements_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("head"); // compact; "-": nothing
    QTest::addColumn<bool>("whole");
    QTest::newRow("all of a short array")
        << QByteArray(" [1, {\"a\":2} ] ") << false << 5 << QByteArray(R"([1,{"a":2}])") << true;
    QTest::newRow("the first of a longer one")
        << QByteArray("[1,2,3,4]") << false << 2 << QByteArray("[1,2]") << false;
    QTest::newRow("cut inside an element")
        << QByteArray(R"([{"a":1},{"b":"xy)") << true << 5 << QByteArray(R"([{"a":1}])") << false;
    QTest::newRow("cut after a comma")
        << QByteArray("[1,2,") << true << 5 << QByteArray("[1,2]") << false;
    QTest::newRow("cut right after the array: the rest unknown")
        << QByteArray("[1]") << true << 5 << QByteArray("[1]") << false;
    QTest::newRow("cut before any element ends")
        << QByteArray(R"([{"a":")") << true << 5 << QByteArray("[]") << false;
    QTest::newRow("not cut, broken")
        << QByteArray(R"([1,{"a":)") << false << 5 << QByteArray("-") << false;
    QTest::newRow("text after the array")
        << QByteArray("[1] x") << true << 5 << QByteArray("-") << false;
    QTest::newRow("not an array") << QByteArray(R"({"a":[1]})") << false << 5 << QByteArray("-")
                                  << false;
    QTest::newRow("a byte-order mark first")
        << QByteArray("\xEF\xBB\xBF[\"ё\"]") << false << 5 << QByteArray("[\"ё\"]") << true;
}

// The first cards of a large results file are read from its beginning alone.
void SearchClientTest::arrayHeadReadsTheFirstElements() {
    QFETCH(QByteArray, json);
    QFETCH(bool, cut);
    QFETCH(int, count);
    QFETCH(QByteArray, head);
    QFETCH(bool, whole);
    QString error;
    const auto read = parseJsonArrayHead(std::string_view(json.constData(), size_t(json.size())),
                                         cut, size_t(count), &error);
    QCOMPARE(read.has_value(), head != "-");
    if (read) {
        QCOMPARE(QByteArray::fromStdString(toCompactJson(read->elements)), head);
        QCOMPARE(read->whole, whole);
        QVERIFY(error.isEmpty());
    }
}

void SearchClientTest::consoleTextOfValues_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("scalars") << QByteArray(R"([1,-2.5,true,false,null,"a b"])")
                             << QStringLiteral("[1, -2.5, true, false, null, a b]");
    QTest::newRow("nested") << QByteArray(R"({"a":{"b":[]},"c":{}})")
                            << QStringLiteral("{a: {b: []}, c: {}}");
}

void SearchClientTest::consoleTextOfValues() {
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(toConsoleText(Json::parse(json.toStdString()))), text);
}

// A long console line (a large answer's) waits for a slow reader on a thread of its own: the
// calls return at once, and the lines come out whole and in the order they were written, all
// of them by the time the program has ended.
void SearchClientTest::consoleLinesWaitForTheirReaderInOrder() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString mark = folder.filePath(QStringLiteral("returned"));
    const qsizetype longLine = 4 * 1024 * 1024; // far more than a pipe holds
    QProcess program;
    program.start(QStringLiteral(CONSOLE_LINES), {mark, QString::number(longLine)});
    QVERIFY(program.waitForStarted());
    // Nothing reads its output meanwhile: no event loop runs here.
    QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(mark) && !deadline.hasExpired())
        QThread::msleep(10);
    QVERIFY2(QFileInfo::exists(mark), "the console calls waited for the reader");
    program.closeWriteChannel();
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Windows' text mode writes a line's end as CR LF.
    QByteArray out = program.readAllStandardOutput();
    out.replace("\r\n", "\n");
    QByteArray err = program.readAllStandardError();
    err.replace("\r\n", "\n");
    const QByteArray expected = QByteArrayLiteral("первая\n") + QByteArray(longLine, 'x') +
                                QByteArrayLiteral("\nвторая\nтретья\n");
    QCOMPARE(out.size(), expected.size());
    QVERIFY(out == expected);
    QCOMPARE(err, QByteArrayLiteral("Uncaught error in test: boom again\n"));
}

QTEST_GUILESS_MAIN(SearchClientTest)
#include "test_search_client.moc"
