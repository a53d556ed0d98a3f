#include "test_services.h"

#include <QTcpServer>

TestServices::TestServices()
    : services({QStringLiteral("http://127.0.0.1:9"),
                QStringLiteral("https://www.youtube.com/watch?v=")})
    , m_previous(Services::install(&services)) {}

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
