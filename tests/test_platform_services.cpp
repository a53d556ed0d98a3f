// Start-up registration of the platform services: each attempted on its own, a failure reported
// in one console line and the next registration still made.

#include "platform_services.h"
#include <QStringList>

#include <QtTest>

#include <stdexcept>

namespace {

class RecordingLauncher final : public DefaultAppLauncher {
public:
    bool canOpen(const QUrl&) const override { return true; }
    bool open(const QUrl&) override { return true; }
};

} // namespace

class PlatformServicesTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        platform::setDownloadsFolder(nullptr);
        platform::setDefaultAppLauncher(nullptr);
    }

    void failedRegistrationIsReportedAndTheNextOneStillRuns() {
        QStringList lines;
        platform::registerServices(
            {
                {QStringLiteral("broken_folders"),
                 [] { throw std::runtime_error("no such service"); }},
                {QStringLiteral("test_launcher"),
                 [] { platform::setDefaultAppLauncher(std::make_unique<RecordingLauncher>()); }},
            },
            [&](const QString& line) { lines << line; });

        QCOMPARE(lines.size(), 1);
        const QString line = lines.first();
        QVERIFY(line.contains(QStringLiteral("`broken_folders`")));
        QVERIFY(line.contains(QStringLiteral("no such service")));
        QVERIFY(line.contains(QStringLiteral("dependencies")));
        QVERIFY(platform::downloadsFolder() == nullptr);
        QVERIFY(platform::defaultAppLauncher() != nullptr);
    }

    void bothRegisteredSilently() {
        QStringList lines;
        platform::registerServices(
            {
                {QStringLiteral("folders"),
                 [] {
                     platform::setDownloadsFolder(
                         std::make_unique<FixedDownloadsFolder>(QStringLiteral("/tmp/downloads")));
                 }},
                {QStringLiteral("launcher"),
                 [] { platform::setDefaultAppLauncher(std::make_unique<RecordingLauncher>()); }},
            },
            [&](const QString& line) { lines << line; });
        QVERIFY(lines.isEmpty());
        QCOMPARE(platform::downloadsFolder()->path(), QStringLiteral("/tmp/downloads"));
        QVERIFY(platform::defaultAppLauncher());
    }

    void qtBackedServicesRegister() {
        QStringList lines;
        platform::registerServices(platform::defaultRegistrations(),
                                   [&](const QString& line) { lines << line; });
        QVERIFY(lines.isEmpty());
        QVERIFY(platform::downloadsFolder());
        QVERIFY(!platform::downloadsFolder()->path().isEmpty());
        QVERIFY(platform::defaultAppLauncher());
    }
};

QTEST_GUILESS_MAIN(PlatformServicesTest)
#include "test_platform_services.moc"
