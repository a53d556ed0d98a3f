#pragma once

#include "services.h"

#include <QObject>
#include <QString>

#include <optional>

// A fresh registry of services, installed while it lives (the one before comes back after): the
// compiled-in watch-page prefix, a service address where nothing listens, no Downloads folder,
// no launcher, console lines on the standard streams, a network manager of its own, and the
// screens' waits a tenth of the application's.
class TestServices {
public:
    TestServices();
    ~TestServices();
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    Services services;

private:
    Services* m_previous;
};

// The base of every test class: each test function runs with a fresh registry, so nothing one
// leaves behind (settings, folders, transfers still under way) reaches the next.
class ServicesTest : public QObject {
    Q_OBJECT

protected slots:
    virtual void init();
    virtual void cleanup();

private:
    std::optional<TestServices> m_services;
};

// Points the client at a test's own server; the watch-page prefix is YouTube's.
void pointClientAt(const QString& baseAddress);

// The address of a port on 127.0.0.1 that refuses every connection (ClosedPort).
QString unreachable();
