#include "stop_signals.h"

#include <QCoreApplication>
#include <QMetaObject>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef Q_OS_WIN

namespace {

BOOL WINAPI stopRequested(DWORD) {
    // Called on a thread of the system's: the quit is queued to the GUI thread. Returning TRUE
    // for the close and the session's end gives main() its time to end.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void quitOnStopRequests() {
    SetConsoleCtrlHandler(stopRequested, TRUE);
}

#else

namespace {

int g_wake[2] = {-1, -1}; // the handler writes to [0]; the event loop reads [1]

void stopRequested(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_wake[0], &byte, 1); // async-signal-safe
}

} // namespace

void quitOnStopRequests() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_wake) != 0)
        return;
    ::fcntl(g_wake[0], F_SETFL, O_NONBLOCK);
    auto* notifier =
        new QSocketNotifier(g_wake[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        [[maybe_unused]] const ssize_t read = ::read(g_wake[1], bytes, sizeof bytes);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = stopRequested;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

#endif

} // namespace platform
