#include "test_services.h"

#include "closed_port.h"

#include <QBuffer>
#include <QImage>
#include <QTcpServer>

TestServices::TestServices()
    : services({QStringLiteral("http://127.0.0.1:9"),
                QStringLiteral("https://www.youtube.com/watch?v=")})
    , m_previous(Services::install(&services)) {
    // The application's waits, a tenth as long: the tests that need the order of two of them
    // still get it, and no test sits out seconds.
    services.durations = {200, 300, 300, 3000};
}

TestServices::~TestServices() {
    Services::install(m_previous);
}

void ServicesTest::init() {
    // Qt loads its image-format plugins at the first picture read or written. Tests write
    // pictures in their servers' threads while the application reads them in the pool: the
    // first use is made here, on the test's own thread, so that no two threads make it at once
    // (under Wine that crashed now and then).
    static const bool formatsLoaded = [] {
        (void)QImage::fromData(QByteArrayLiteral("no picture"));
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        QImage(1, 1, QImage::Format_RGB32).save(&written, "PNG");
        return true;
    }();
    (void)formatsLoaded;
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
    static const ClosedPort closed; // held for the whole run: nobody else can listen there
    return QStringLiteral("http://127.0.0.1:%1").arg(closed.port());
}
