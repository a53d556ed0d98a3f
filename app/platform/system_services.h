#pragma once

#include "platform_services.h"

#include <QString>

#include <functional>
#include <vector>

class Services;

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

// One registration: the plug-in's name for the console, and what registers it (may throw).
struct Registration {
    QString pluginName;
    std::function<void()> run;
};

// Attempts every registration on its own, in order. A failure is caught and reported as one
// console line naming the plug-in, and the next registration goes on.
void registerServices(const std::vector<Registration>& registrations,
                      const std::function<void(const QString& line)>& report);

// The console lines reach standard output in UTF-8 wherever the application was started from.
// A Windows GUI program has no console of its own: when started from one with its output not
// redirected, it writes to that console (redirected output needs nothing). Call it first.
void connectConsole();

// The system's Downloads folder and default-application launcher, put into `services`.
std::vector<Registration> defaultRegistrations(Services& services);

} // namespace platform
