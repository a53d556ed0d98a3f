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
    QString baseAddress() const { return m_base; }

private:
    QProcess m_process;
    QString m_base;
};
