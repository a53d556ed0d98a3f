// What the host program gives the root window: the caption, a first size that fits the screen,
// and on screen what the start found wrong, which a Windows user has no console to read.

#include "bundled_service.h"
#include "host_window.h"
#include "message_area.h"
#include "my_app.h"
#include "support/closed_port.h"
#include "support/test_services.h"
#include "support/workspace.h"

#include <QDir>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// What the window's message area was asked to show, once the start's checks have had time.
QStringList postedAfterStart(BundledService& service, BundledService::State until) {
    MyApp window(Services::current());
    QSignalSpy posted(window.messages(), &MessageArea::posted);
    service.start();
    showHostWindow(window, service);
    [&] { QTRY_COMPARE_WITH_TIMEOUT(service.state(), until, 20000); }();
    QTest::qWait(50); // a message told twice would be asked for by now
    QStringList texts;
    for (const QList<QVariant>& arguments : posted)
        texts << arguments.at(0).toString();
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(BundledService::State)

class HostWindowTest : public ServicesTest {
    Q_OBJECT

private slots:
    void firstGeometryFitsTheAvailableArea_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        // The frame used below: 8 px borders, a 32 px caption.
        QTest::newRow("a tall screen: the application's own size, centred")
            << QRect(0, 0, 1920, 1040) << QRect(680, 92, 560, 880);
        QTest::newRow("a 1366x768 laptop with its taskbar")
            << QRect(0, 0, 1366, 728) << QRect(403, 32, 560, 688);
        QTest::newRow("a taskbar on the left, a second screen's offset")
            << QRect(1980, 0, 1306, 768) << QRect(2353, 32, 560, 728);
        QTest::newRow("a screen smaller than the window every way")
            << QRect(0, 0, 400, 300) << QRect(8, 32, 384, 260);
    }
    void firstGeometryFitsTheAvailableArea() {
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(firstWindowGeometry(QSize(560, 880), available, QMargins(8, 32, 8, 8)), expected);
    }

    // The window as the application opens it: its own title stays empty and the system shows
    // the application's name; it lies inside the screen's available area.
    void shownWithTheCaptionInsideTheScreen() {
        Workspace workspace;
        BundledService service(QUrl(unreachable()), QStringLiteral("no-such-program"));
        MyApp window(Services::current());
        showHostWindow(window, service);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QString());
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Медиатека"));
        const QRect available = window.screen()->availableGeometry();
        QVERIFY2(available.contains(window.geometry()),
                 qPrintable(QStringLiteral("%1 outside %2")
                                .arg(QVariant(window.geometry()).toString(),
                                     QVariant(available).toString())));
    }

    // A start in a working folder that cannot keep the two files says so once, naming the
    // folder it looked in; a start in a good one says nothing. (A read-only assets/ is told
    // the same way: test_full_disk makes one.)
    void aWorkingFolderWithoutAssetsIsToldOnce_data() {
        QTest::addColumn<QString>("assets"); // "": none, "file": a file of that name
        QTest::addColumn<bool>("told");
        QTest::newRow("assets/ there") << QStringLiteral("folder") << false;
        QTest::newRow("no assets/") << QString() << true;
        QTest::newRow("assets a file") << QStringLiteral("file") << true;
    }
    void aWorkingFolderWithoutAssetsIsToldOnce() {
        QFETCH(QString, assets);
        QFETCH(bool, told);
        Workspace workspace(assets == QLatin1String("folder"));
        if (assets == QLatin1String("file"))
            workspace.write(QStringLiteral("assets"), "not a folder");
        const ClosedPort nobody;
        BundledService service(QUrl(QStringLiteral("http://192.0.2.1:%1").arg(nobody.port())),
                               QStringLiteral("no-such-program")); // not this computer's
        const QStringList posted = postedAfterStart(service, BundledService::State::NotNeeded);
        const QString folder = QDir::toNativeSeparators(workspace.path(QStringLiteral("assets")));
        QCOMPARE(posted, told ? QStringList{QStringLiteral("Нет папки %1: история и результаты "
                                                           "поиска не сохранятся")
                                                .arg(folder)}
                              : QStringList());
    }

    // The service beside the application that cannot serve says why, once.
    void aServiceThatCannotServeIsTold_data() {
        QTest::addColumn<QString>("program"); // where nothing answers, on a port bound elsewhere
        QTest::addColumn<BundledService::State>("state");
        QTest::addColumn<QString>("message"); // %1: the port
        QTest::newRow("no program beside")
            << QStringLiteral("no-such-program") << BundledService::State::NoProgram
            << QStringLiteral("Служба не запущена: служба не найдена рядом с приложением");
        QTest::newRow("its port another program's")
            << QStringLiteral(MEDIA_SERVICE_EXECUTABLE) << BundledService::State::Failed
            << QStringLiteral("Служба не запущена: порт %1 занят другой программой");
        // This test itself, which refuses the service's options: started, then ended.
        QTest::newRow("ended on its own")
            << QCoreApplication::applicationFilePath() << BundledService::State::Failed
            << QStringLiteral("Служба завершила работу");
        QTest::newRow("something answers") << QStringLiteral(MEDIA_SERVICE_EXECUTABLE)
                                           << BundledService::State::NotNeeded << QString();
    }
    void aServiceThatCannotServeIsTold() {
        QFETCH(QString, program);
        QFETCH(BundledService::State, state);
        QFETCH(QString, message);
        Workspace workspace;
        const ClosedPort taken; // bound by another program, which never listens
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost));
        const quint16 port =
            state == BundledService::State::NotNeeded ? listening.serverPort() : taken.port();
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        pointClientAt(address);
        BundledService service{QUrl(address), program};
        QCOMPARE(postedAfterStart(service, state),
                 message.isEmpty() ? QStringList() : QStringList{message.arg(port)});
    }
};

QTEST_MAIN(HostWindowTest)
#include "test_host_window.moc"
