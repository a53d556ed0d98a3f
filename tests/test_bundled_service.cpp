// The media service beside the application: started, with our real media-service program, only
// when the address is this computer's and nothing answers there; ended with the application.

#include "bundled_service.h"

#include <httplib.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// A port of 127.0.0.1 that nothing listens on (taken, then let go).
quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

bool answers(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

} // namespace

class BundledServiceTest : public QObject {
    Q_OBJECT

private slots:
    void startedWhereNothingAnswersAndEndedWithTheApplication_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("loopback address") << QStringLiteral("127.0.0.1");
        QTest::newRow("localhost") << QStringLiteral("localhost");
    }
    void startedWhereNothingAnswersAndEndedWithTheApplication() {
        QFETCH(QString, host);
        const quint16 port = freePort();
        auto service = std::make_unique<BundledService>(
            QUrl(QStringLiteral("http://%1:%2").arg(host).arg(port)),
            QStringLiteral(MEDIA_SERVICE_EXECUTABLE));
        service->start();
        QTRY_COMPARE(service->state(), BundledService::State::Started);

        // It serves the sample library at that address, under the name the application uses.
        httplib::Client http(host.toStdString(), port);
        http.set_connection_timeout(1, 0);
        const auto search = [&] {
            return http.Post("/search_video", R"({"title":"космос"})", "application/json");
        };
        QTRY_VERIFY_WITH_TIMEOUT(search(), 20000); // it listens once its library is read
        const auto found = search();
        QCOMPARE(found->status, 200);
        QVERIFY(found->body.find("sQ9xe1Mo3Em") != std::string::npos);

        service.reset(); // the application ends
        QVERIFY(!answers(port));
    }

    // Anything but a free address of this computer and a program beside: nothing is started.
    void everythingLeftAsItIs_data() {
        QTest::addColumn<QString>("address"); // %1: a port that something listens on
        QTest::addColumn<QString>("program");
        const QString service = QStringLiteral(MEDIA_SERVICE_EXECUTABLE);
        QTest::newRow("something answers") << QStringLiteral("http://127.0.0.1:%1") << service;
        QTest::newRow("another computer") << QStringLiteral("http://192.0.2.1:%1") << service;
        QTest::newRow("not plain HTTP") << QStringLiteral("https://127.0.0.1:%1") << service;
        QTest::newRow("no program beside")
            << QStringLiteral("http://127.0.0.1:%1") << service + QStringLiteral(".missing");
    }
    void everythingLeftAsItIs() {
        QFETCH(QString, address);
        QFETCH(QString, program);
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost));
        BundledService service(QUrl(address.arg(listening.serverPort())), program);
        service.start();
        QTRY_COMPARE(service.state(), BundledService::State::NotNeeded);
    }

    // A program that ends at once (here this test itself, which refuses the service's
    // options) is a failure, not a running service.
    void programThatEndsAtOnceIsAFailure() {
        BundledService service(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort())),
                               QCoreApplication::applicationFilePath());
        service.start();
        QTRY_COMPARE(service.state(), BundledService::State::Failed);
    }
};

QTEST_GUILESS_MAIN(BundledServiceTest)
#include "test_bundled_service.moc"
