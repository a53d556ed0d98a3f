#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <sys/types.h>
#include <vector>

// The processes whose command line mentions `text` (Linux's /proc): a program that the service
// runs, found by a path of its run.
std::vector<pid_t> processesMentioning(const std::string& text);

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
