#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Our media-service executable, started on a free port of 127.0.0.1 for one test.
class MediaServiceProcess {
public:
    ~MediaServiceProcess();

    // Starts it with these extra options; false when it did not come up.
    bool start(const QStringList& options = {});
    void kill();
    // Asks it to end (SIGTERM) and waits up to `ms`: its exit code, or -1 when it did not end so
    // or at all.
    int terminate(int ms = 10000);
    QString baseAddress() const { return m_base; }

private:
    QProcess m_process;
    QString m_base;
};
