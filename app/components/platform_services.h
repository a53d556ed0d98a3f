#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QObject;

// What the operating system gives the application: the user's Downloads folder, and opening a
// file with the system's default application. The core knows these interfaces only; the
// implementations that ask the system live in app/platform/, tests bring their own (a
// temporary folder, a launcher that records its calls).

class DownloadsFolder {
public:
    virtual ~DownloadsFolder() = default;
    // The folder as the platform reports it.
    virtual QString path() const = 0;
};

// A Downloads folder at a path given up front: what tests and benchmarks use.
class FixedDownloadsFolder final : public DownloadsFolder {
public:
    explicit FixedDownloadsFolder(QString path)
        : m_path(std::move(path)) {}
    QString path() const override { return m_path; }

private:
    QString m_path;
};

class DefaultAppLauncher {
public:
    // Whether the platform reports success, known only some time after the request.
    using Outcome = std::function<void(bool opened)>;

    virtual ~DefaultAppLauncher() = default;
    virtual bool canOpen(const QUrl& address) const = 0;
    // Hands the address over without blocking; `done` is called once, from the event loop, with
    // what the platform reported, unless `context` has been destroyed by then.
    virtual void open(const QUrl& address, QObject* context, Outcome done) = 0;
};
