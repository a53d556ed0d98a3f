#include "platform_services.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>
#include <stdexcept>

namespace platform {
namespace {

std::unique_ptr<DownloadsFolder>& downloadsSlot() {
    static std::unique_ptr<DownloadsFolder> slot;
    return slot;
}

std::unique_ptr<DefaultAppLauncher>& launcherSlot() {
    static std::unique_ptr<DefaultAppLauncher> slot;
    return slot;
}

class QtDownloadsFolder final : public DownloadsFolder {
public:
    QtDownloadsFolder()
        : m_path(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)) {
        if (m_path.isEmpty())
            throw std::runtime_error("the platform reports no Downloads folder");
    }
    QString path() const override { return m_path; }

private:
    QString m_path;
};

class QtDefaultAppLauncher final : public DefaultAppLauncher {
public:
    bool canOpen(const QUrl& address) const override {
        return address.isValid() &&
               (!address.isLocalFile() || QFileInfo::exists(address.toLocalFile()));
    }
    bool open(const QUrl& address) override { return QDesktopServices::openUrl(address); }
};

} // namespace

DownloadsFolder* downloadsFolder() {
    return downloadsSlot().get();
}
DefaultAppLauncher* defaultAppLauncher() {
    return launcherSlot().get();
}

void setDownloadsFolder(std::unique_ptr<DownloadsFolder> service) {
    downloadsSlot() = std::move(service);
}
void setDefaultAppLauncher(std::unique_ptr<DefaultAppLauncher> service) {
    launcherSlot() = std::move(service);
}

void registerServices(const std::vector<Registration>& registrations,
                      const std::function<void(const QString& line)>& report) {
    for (const Registration& registration : registrations) {
        QString error;
        try {
            registration.run();
            continue;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        report(QStringLiteral("The plug-in `%1` failed to register with the error: %2. "
                              "The application may not work as expected until this "
                              "plug-in is taken off the project's list of dependencies.")
                   .arg(registration.pluginName, error));
    }
}

std::vector<Registration> defaultRegistrations() {
    return {
        {QStringLiteral("qt_downloads_folder"),
         [] { setDownloadsFolder(std::make_unique<QtDownloadsFolder>()); }},
        {QStringLiteral("qt_default_app_launcher"),
         [] { setDefaultAppLauncher(std::make_unique<QtDefaultAppLauncher>()); }},
    };
}

} // namespace platform
