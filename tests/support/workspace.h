#pragma once

#include "console.h"
#include "json_files.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A temporary folder of a test, with small helpers to write and read its files.
class TemporaryFolder {
public:
    TemporaryFolder();

    QString path(const QString& relative = {}) const;
    void write(const QString& relative, const QByteArray& bytes) const;
    QByteArray read(const QString& relative) const; // empty when it cannot be read
    bool exists(const QString& relative) const;

    // The same for a file anywhere.
    static void writeFile(const QString& path, const QByteArray& bytes);
    static QByteArray readFile(const QString& path); // empty when it cannot be read

private:
    QTemporaryDir m_dir;
};

// A temporary working directory for one test: made current for its lifetime, with an assets/
// folder unless the test asks for none. The earlier working directory comes back afterwards.
class Workspace : public TemporaryFolder {
public:
    explicit Workspace(bool withAssets = true);
    ~Workspace();

    // assets/history.json once every history write asked for has ended.
    QByteArray readHistory() const;

private:
    QString m_previous;
};

// saveVideosToJson to its end: the outcome that it reports.
IoResult saveHistoryAndWait(const Json& entries);

// A temporary Downloads folder, the installed registry's for the test's lifetime.
class TemporaryDownloads : public TemporaryFolder {
public:
    TemporaryDownloads();
    ~TemporaryDownloads();

    // Every file in the folder, temporary ones included.
    QStringList files() const;
};

// Captures the console lines and the uncaught-error lines while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();

    QStringList out;
    QStringList err;
};
