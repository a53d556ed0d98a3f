// Start-up registration of the platform services: each attempted on its own, a failure reported
// in one console line and the next registration still made.

#include "support/test_services.h"
#include "system_services.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <stdexcept>

namespace {

class RecordingLauncher final : public DefaultAppLauncher {
public:
    bool canOpen(const QUrl&) const override { return true; }
    void open(const QUrl&, QObject*, Outcome) override {}
};

} // namespace

class PlatformServicesTest : public ServicesTest {
    Q_OBJECT

private slots:
    void failedRegistrationIsReportedAndTheNextOneStillRuns() {
        QStringList lines;
        platform::registerServices(
            {
                {QStringLiteral("broken_folders"),
                 [] { throw std::runtime_error("no such service"); }},
                {QStringLiteral("test_launcher"),
                 [] { Services::current().launcher = std::make_unique<RecordingLauncher>(); }},
            },
            [&](const QString& line) { lines << line; });

        QCOMPARE(lines.size(), 1);
        const QString line = lines.first();
        QVERIFY(line.contains(QStringLiteral("`broken_folders`")));
        QVERIFY(line.contains(QStringLiteral("no such service")));
        QVERIFY(line.contains(QStringLiteral("dependencies")));
        QVERIFY(Services::current().downloads == nullptr);
        QVERIFY(Services::current().launcher != nullptr);
    }

    void bothRegisteredSilently() {
        QStringList lines;
        platform::registerServices(
            {
                {QStringLiteral("folders"),
                 [] {
                     Services::current().downloads =
                         std::make_unique<FixedDownloadsFolder>(QStringLiteral("/tmp/downloads"));
                 }},
                {QStringLiteral("launcher"),
                 [] { Services::current().launcher = std::make_unique<RecordingLauncher>(); }},
            },
            [&](const QString& line) { lines << line; });
        QVERIFY(lines.isEmpty());
        QCOMPARE(Services::current().downloads->path(), QStringLiteral("/tmp/downloads"));
        QVERIFY(Services::current().launcher);
    }

    void qtBackedServicesRegister() {
        QStringList lines;
        platform::registerServices(platform::defaultRegistrations(Services::current()),
                                   [&](const QString& line) { lines << line; });
        QVERIFY(lines.isEmpty());
        QVERIFY(Services::current().downloads);
        QVERIFY(!Services::current().downloads->path().isEmpty());
        QVERIFY(Services::current().launcher);
    }

    void openerReportsItsExitStatus_data() {
        QTest::addColumn<QByteArray>("script"); // empty: no such program
        QTest::addColumn<bool>("opened");
        QTest::newRow("an application was found") << QByteArray("exit 0") << true;
        // What xdg-open does when no application handles the file's type.
        QTest::newRow("no application for the type") << QByteArray("exit 3") << false;
        QTest::newRow("killed") << QByteArray("kill -9 $$") << false;
        QTest::newRow("no opener installed") << QByteArray() << false;
    }

    // The desktop's opener as a real program: a small script in its place, since which desktop
    // application a machine has for a type is not ours to rely on.
    void openerReportsItsExitStatus() {
#ifdef Q_OS_WIN
        QSKIP("the desktop opener is a program on Linux and other free desktops only");
#endif
        QFETCH(QByteArray, script);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("opener"));
        const QString argument = dir.filePath(QStringLiteral("argument"));
        if (!script.isEmpty()) {
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + argument.toUtf8() + "'\n" + script +
                       "\n");
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        }
        const QString media = dir.filePath(QStringLiteral("a b; $(x).mp4"));
        QFile(media).open(QIODevice::WriteOnly);

        OpenerProgramLauncher launcher(program);
        const QUrl address = QUrl::fromLocalFile(media);
        QVERIFY(launcher.canOpen(address));
        QVERIFY(!launcher.canOpen(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none")))));
        std::optional<bool> outcome;
        QObject context;
        launcher.open(address, &context, [&](bool result) { outcome = result; });
        QVERIFY(!outcome); // never before open() returns
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(*outcome, opened);
        if (!script.isEmpty()) {
            QFile file(argument);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(file.readAll()), media); // one argument, no shell
        }
    }

    void openerOutcomeSkipsADestroyedContext() {
#ifdef Q_OS_WIN
        QSKIP("the desktop opener is a program on Linux and other free desktops only");
#endif
        OpenerProgramLauncher launcher(QStringLiteral("true"));
        bool called = false;
        auto* context = new QObject;
        launcher.open(QUrl(QStringLiteral("https://example.org/")), context,
                      [&](bool) { called = true; });
        delete context;
        // The opener has ended and its outcome been handled once its process is gone.
        QTRY_VERIFY(QCoreApplication::instance()->findChildren<QProcess*>().isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(PlatformServicesTest)
#include "test_platform_services.moc"
