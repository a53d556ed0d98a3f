#include "system_services.h"

#include "services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

bool openable(const QUrl& address) {
    return address.isValid() &&
           (!address.isLocalFile() || QFileInfo::exists(address.toLocalFile()));
}

} // namespace

bool OpenerProgramLauncher::canOpen(const QUrl& address) const {
    return openable(address);
}

void OpenerProgramLauncher::open(const QUrl& address, QObject* context, Outcome done) {
    // Owned by the application, not by the screen: closing the screen must not end the opener,
    // nor the player that some openers start as their child.
    auto* process = new QProcess(QCoreApplication::instance());
    auto reported = std::make_shared<bool>(false);
    QPointer<QObject> receiver(context);
    const auto report = [process, reported, receiver, done = std::move(done)](bool opened) {
        if (*reported)
            return;
        *reported = true;
        process->deleteLater();
        if (receiver)
            done(opened);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [report](int code, QProcess::ExitStatus status) {
                         report(status == QProcess::NormalExit && code == 0);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [report](QProcess::ProcessError) {
        report(false); // not started, or crashed
    });
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(m_program, {address.isLocalFile() ? address.toLocalFile() : address.toString()});
}

namespace platform {
namespace {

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

// Windows and macOS: the system's own call, which reports its outcome at once.
class DesktopServicesLauncher final : public DefaultAppLauncher {
public:
    bool canOpen(const QUrl& address) const override { return openable(address); }
    void open(const QUrl& address, QObject* context, Outcome done) override {
        const bool opened = QDesktopServices::openUrl(address);
        QTimer::singleShot(0, context, [done = std::move(done), opened] { done(opened); });
    }
};

} // namespace

void connectConsole() {
#ifdef Q_OS_WIN
    // A handle that is there already (a file or a pipe) is the redirection: kept.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        _wfreopen(L"CONOUT$", L"w", stdout);
        _wfreopen(L"CONOUT$", L"w", stderr);
    }
    SetConsoleOutputCP(CP_UTF8);
#endif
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

std::vector<Registration> defaultRegistrations(Services& services) {
    return {
        {QStringLiteral("qt_downloads_folder"),
         [&services] { services.downloads = std::make_unique<QtDownloadsFolder>(); }},
        {QStringLiteral("qt_default_app_launcher"),
         [&services] {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
             services.launcher = std::make_unique<DesktopServicesLauncher>();
#else
             services.launcher = std::make_unique<OpenerProgramLauncher>();
#endif
         }},
    };
}

} // namespace platform
