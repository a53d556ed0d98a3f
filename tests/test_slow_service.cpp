// A service that sends its answer one byte at a time for a whole minute: the search still
// completes, and the GUI thread never stalls meanwhile. It takes a minute, so it has a test of
// its own, labelled slow (ctest -LE slow leaves it out; ./test runs it).

#include "main_page.h"
#include "my_app.h"
#include "page_frame.h"
#include "support/app_window.h"
#include "support/scripted_server.h"
#include "support/test_services.h"
#include "support/workspace.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <thread>

class SlowServiceTest : public ServicesTest {
    Q_OBJECT

private slots:
    void byteByByteForAMinute();
};

void SlowServiceTest::byteByByteForAMinute() {
    const QByteArray answer =
        QStringLiteral(R"([{"id":"a","title":"Медленно","thumb":["x"],"simple_data":"%1"}])")
            .arg(QString(1000, QLatin1Char('z')))
            .toUtf8();
    constexpr auto kPause = std::chrono::milliseconds(60000) / 1100;
    ScriptedServer server;
    server.routes().Post("/search_video", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json",
                                         [&](size_t offset, httplib::DataSink& sink) {
                                             if (offset >= size_t(answer.size())) {
                                                 sink.done();
                                                 return true;
                                             }
                                             std::this_thread::sleep_for(kPause);
                                             return sink.write(answer.constData() + offset, 1);
                                         });
    });
    server.start();
    pointClientAt(server.baseAddress());
    Workspace workspace;
    ConsoleCapture console;
    AppWindow window;
    MyApp& app = window.app;
    auto* main = app.findChild<MainPage*>();

    // A timer that should fire every 10 ms: how late it comes tells how the GUI thread fares.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    connect(&ticks, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 10);
        last = now;
    });
    ticks.start(10);

    main->frame()->searchField()->setText(QStringLiteral("slow"));
    QTest::keyClick(main->frame()->searchField(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(main->listView()->videoModel()->rowCount(), 1, 120000);
    QVERIFY2(clock.elapsed() > 55000, "the answer came faster than it was sent");
    QCOMPARE(main->listView()->videoModel()->cardAt(0)->title, QStringLiteral("Медленно"));
    // A GUI thread that waited for the dribbling answer would stall for most of the minute; how
    // short its longest stall is, is a benchmark's figure (bench/run), not this test's: other
    // suites running beside it on a busy machine add tens of milliseconds.
    QVERIFY2(worst < 1000,
             qPrintable(QStringLiteral("the GUI thread stalled for %1 ms").arg(worst)));
}

QTEST_MAIN(SlowServiceTest)
#include "test_slow_service.moc"
