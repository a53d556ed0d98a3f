// The media service beside the application: started, with our real media-service program, only
// when the address is this computer's and nothing answers there; ended with the application;
// started again when another copy of the application that started it has closed.

#include "bundled_service.h"
#include "get_data.h"
#include "support/closed_port.h"
#include "support/test_services.h"
#include "support/workspace.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// A port of 127.0.0.1 for a service to listen on. The service must bind it itself, so it is
// taken and let go: the one place where that cannot be helped.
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

// startAgain to its outcome.
Services::ServiceStart startedAgain(BundledService& service) {
    std::optional<Services::ServiceStart> outcome;
    QObject context;
    service.startAgain(&context, [&outcome](Services::ServiceStart start) { outcome = start; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000); }();
    return outcome.value_or(Services::ServiceStart::Failed);
}

} // namespace

Q_DECLARE_METATYPE(Services::ServiceStart)

namespace {

// searchVideoForList to its end: the number of entries found, or -1 and the user's words.
std::pair<int, QString> searched(const QString& text) {
    std::optional<std::pair<int, QString>> outcome;
    QObject receiver;
    searchVideoForList(
        text, &receiver,
        [&outcome](const VideoList& list, bool) { outcome.emplace(int(list->size()), QString()); },
        [&outcome](const ClientFailure& failure) { outcome.emplace(-1, failure.reason); });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 30000); }();
    return outcome.value_or(std::pair{-2, QString()});
}

} // namespace

class BundledServiceTest : public ServicesTest {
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
        QCOMPARE(service.programStarts(), 0); // not started and then let be
    }

    // A program that ends at once (here this test itself, which refuses the service's
    // options) is a failure, not a running service.
    void programThatEndsAtOnceIsAFailure() {
        const ClosedPort nobody;
        BundledService service(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(nobody.port())),
                               QCoreApplication::applicationFilePath());
        service.start();
        QTRY_COMPARE(service.state(), BundledService::State::Failed);
        QCOMPARE(service.programStarts(), 1);
    }

    // Starting again, as a copy of the application does when its service has gone.
    void startedAgainWhenNothingListens_data() {
        QTest::addColumn<QString>("address"); // %1: nothing listens, %2: something listens
        QTest::addColumn<QString>("program");
        QTest::addColumn<Services::ServiceStart>("outcome");
        QTest::addColumn<int>("starts");
        const QString service = QStringLiteral(MEDIA_SERVICE_EXECUTABLE);
        QTest::newRow("nothing listens") << QStringLiteral("http://127.0.0.1:%1") << service
                                         << Services::ServiceStart::Listening << 1;
        QTest::newRow("another copy's listens") << QStringLiteral("http://127.0.0.1:%2") << service
                                                << Services::ServiceStart::Listening << 0;
        QTest::newRow("no program beside")
            << QStringLiteral("http://127.0.0.1:%1") << service + QStringLiteral(".missing")
            << Services::ServiceStart::NoProgram << 0;
        QTest::newRow("another computer") << QStringLiteral("http://192.0.2.1:%1") << service
                                          << Services::ServiceStart::Failed << 0;
        QTest::newRow("the port another program's")
            << QStringLiteral("http://127.0.0.1:%3") << service << Services::ServiceStart::PortTaken
            << 1;
    }
    void startedAgainWhenNothingListens() {
        QFETCH(QString, address);
        QFETCH(QString, program);
        QFETCH(Services::ServiceStart, outcome);
        QFETCH(int, starts);
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost));
        const ClosedPort taken; // bound by another program, which never listens
        const quint16 free = freePort();
        const QString ports[] = {QString::number(free), QString::number(listening.serverPort()),
                                 QString::number(taken.port())};
        BundledService service(QUrl(QString(address)
                                        .replace(u"%1"_qs, ports[0])
                                        .replace(u"%2"_qs, ports[1])
                                        .replace(u"%3"_qs, ports[2])),
                               program);
        QCOMPARE(startedAgain(service), outcome);
        QCOMPARE(service.programStarts(), starts);
        if (outcome == Services::ServiceStart::Listening && starts == 1)
            QVERIFY(answers(free));
    }

    // Two copies of the application on the service's own address: the first one, a process of
    // its own unzipped with the service beside it, starts the service; this test is the second
    // copy, which finds it there. When the first copy closes, its service goes with it, and the
    // second copy's next search starts the service again and is answered.
    void aSecondCopyOutlivesTheFirstOne() {
        const QUrl address(ServiceSettings::compiledIn().serviceBaseAddress); // the first copy's
        if (answers(quint16(address.port(80))))
            QSKIP("something listens on the service's own port already");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Медиатека"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/assets")));
        const QString suffix = QFileInfo(QStringLiteral(MEDIATEKA_EXECUTABLE)).suffix();
        const auto besides = [&](const char* name) -> QString {
            return folder + u'/' + QString::fromLatin1(name) +
                   (suffix.isEmpty() ? QString() : u'.' + suffix);
        };
        QVERIFY(QFile::copy(QStringLiteral(MEDIATEKA_EXECUTABLE), besides("mediateka")));
        QVERIFY(QFile::copy(QStringLiteral(MEDIA_SERVICE_EXECUTABLE), besides("media-service")));

        QProcess first;
        first.setWorkingDirectory(folder);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(besides("mediateka"), {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(answers(quint16(address.port(80))), 30000);

        pointClientAt(address.toString(QUrl::StripTrailingSlash));
        Workspace workspace;
        BundledService second(address, besides("media-service"));
        Services::current().startService = [&second](QObject* context, auto done) {
            second.startAgain(context, std::move(done));
        };
        second.start();
        QTRY_COMPARE(second.state(), BundledService::State::NotNeeded);
        QVERIFY(searched(QStringLiteral("космос")).first > 0);

        first.terminate(); // its window closed
        if (!first.waitForFinished(10000))
            first.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!answers(quint16(address.port(80))), 10000);

        const auto [found, reason] = searched(QStringLiteral("космос"));
        QVERIFY2(found > 0, qPrintable(reason));
        QCOMPARE(second.programStarts(), 1);
        QVERIFY(answers(quint16(address.port(80))));
    }
};

QTEST_GUILESS_MAIN(BundledServiceTest)
#include "test_bundled_service.moc"
