#pragma once

#include "console.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

// A temporary working directory for one test: made current for its lifetime, with an assets/
// folder unless the test asks for none. The earlier working directory comes back afterwards.
class Workspace {
public:
    explicit Workspace(bool withAssets = true);
    ~Workspace();

    QString path(const QString& relative = {}) const;
    void write(const QString& relative, const QByteArray& bytes) const;
    QByteArray read(const QString& relative) const;
    bool exists(const QString& relative) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// A temporary Downloads folder, registered as the platform's for the test's lifetime.
class TemporaryDownloads {
public:
    TemporaryDownloads();
    ~TemporaryDownloads();

    QString path(const QString& name = {}) const;
    QByteArray read(const QString& name) const;
    void write(const QString& name, const QByteArray& bytes) const;
    bool exists(const QString& name) const;
    // Every file in the folder, temporary ones included.
    QStringList files() const;

private:
    QTemporaryDir m_dir;
};

// Captures the console lines and the uncaught-error lines while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();

    QStringList out;
    QStringList err;
};
