#pragma once

#include <QProcess>
#include <QString>

// A writer of a part file in a process of its own (tests/programs/write_part.cpp), killed or
// let go as a test needs: a download or a search of the application when it crashes, or of a
// second copy of it that is still running. The test that uses it defines WRITE_PART, the
// program's path.
class PartWriter {
public:
    explicit PartWriter(const QString& target) {
        m_process.start(QStringLiteral(WRITE_PART), {target, QStringLiteral("1048576")});
        if (m_process.waitForReadyRead(10000))
            part = QString::fromUtf8(m_process.readLine().trimmed());
    }
    ~PartWriter() { kill(); }
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    void kill() {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Standard input closed: the writer discards its part and ends.
    bool finish() {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }

    QString part; // its file's name, empty when it could not start

private:
    QProcess m_process;
};
