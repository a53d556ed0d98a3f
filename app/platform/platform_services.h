#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

// What the operating system gives the application: the user's Downloads folder, and opening a
// file with the system's default application. The Qt-backed implementations are registered at
// start-up; tests register their own (a temporary folder, a launcher that records its calls).

class DownloadsFolder {
public:
    virtual ~DownloadsFolder() = default;
    // The folder as the platform reports it.
    virtual QString path() const = 0;
};

// A Downloads folder at a path given up front: what tests and benchmarks register.
class FixedDownloadsFolder final : public DownloadsFolder {
public:
    explicit FixedDownloadsFolder(QString path)
        : m_path(std::move(path)) {}
    QString path() const override { return m_path; }

private:
    QString m_path;
};

class QObject;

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

// The launcher of Linux and other free desktops: the desktop's opener (xdg-open) with the address
// as its one argument, no shell. Its exit status is the outcome: an opener that finds no
// application for the file's type exits non-zero. Some openers wait for the application to end;
// nothing waits for them but the outcome.
class OpenerProgramLauncher final : public DefaultAppLauncher {
public:
    explicit OpenerProgramLauncher(QString program = QStringLiteral("xdg-open"))
        : m_program(std::move(program)) {}
    bool canOpen(const QUrl& address) const override;
    void open(const QUrl& address, QObject* context, Outcome done) override;

private:
    QString m_program;
};

namespace platform {

// The registered services, or nullptr when none is registered (its registration failed): the
// features that use it then fail when used.
DownloadsFolder* downloadsFolder();
DefaultAppLauncher* defaultAppLauncher();

void setDownloadsFolder(std::unique_ptr<DownloadsFolder> service);
void setDefaultAppLauncher(std::unique_ptr<DefaultAppLauncher> service);

// One registration: the plug-in's name for the console, and what registers it (may throw).
struct Registration {
    QString pluginName;
    std::function<void()> run;
};

// Attempts every registration on its own, in order. A failure is caught and reported as one
// console line naming the plug-in, and the next registration goes on.
void registerServices(const std::vector<Registration>& registrations,
                      const std::function<void(const QString& line)>& report);

// The Qt-backed Downloads folder and default-application launcher.
std::vector<Registration> defaultRegistrations();

} // namespace platform
