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

class DefaultAppLauncher {
public:
    virtual ~DefaultAppLauncher() = default;
    virtual bool canOpen(const QUrl& address) const = 0;
    // False when the platform reports that the launch failed.
    virtual bool open(const QUrl& address) = 0;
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
