#include "test_services.h"

#include <QTcpServer>

TestServices::TestServices()
    : services({QStringLiteral("http://127.0.0.1:9"),
                QStringLiteral("https://www.youtube.com/watch?v=")})
    , m_previous(Services::install(&services)) {
    // The application's waits, a tenth as long: the tests that need the order of two of them
    // still get it, and no test sits out seconds.
    services.durations = {200, 300, 300};
}

TestServices::~TestServices() {
    Services::install(m_previous);
}

void ServicesTest::init() {
    m_services.reset(); // the one before goes first, so that installing restores no stale one
    m_services.emplace();
}

void ServicesTest::cleanup() {
    m_services.reset();
}

void pointClientAt(const QString& baseAddress) {
    Services::current().settings = {baseAddress,
                                    QStringLiteral("https://www.youtube.com/watch?v=")};
}

QString unreachable() {
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
}
