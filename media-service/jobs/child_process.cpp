#include "jobs/child_process.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// A program may start its own (yt-dlp runs ffmpeg): on POSIX systems each run is a process
// group of its own, and ending the run ends the whole group.
void startInGroup(QProcess& process) {
#ifndef _WIN32
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#else
    Q_UNUSED(process);
#endif
}

void kill(QProcess& process) {
#ifndef _WIN32
    if (const qint64 pid = process.processId(); pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
#endif
    process.kill();
    process.waitForFinished(5000);
}

} // namespace

std::string ProgramRun::lastErrorLine() const {
    const size_t end = errorOutput.find_last_not_of("\r\n \t");
    if (end == std::string::npos)
        return {};
    const size_t newline = errorOutput.rfind('\n', end);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    return errorOutput.substr(start, end + 1 - start);
}

std::string ProgramRun::failure(const std::string& program) const {
    if (!started)
        return program + " could not be started";
    if (stopped)
        return program + " was stopped";
    if (timedOut)
        return program + " took too long";
    std::string line = program + " failed";
    if (const std::string last = lastErrorLine(); !last.empty())
        line += ": " + last;
    return line;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::stop_token& stop, std::chrono::milliseconds timeout) {
    QStringList args;
    for (const std::string& argument : arguments)
        args << QString::fromStdString(argument);
    QProcess process;
    startInGroup(process);
    process.start(QString::fromStdString(program), args);
    ProgramRun run;
    run.started = process.waitForStarted(10000);
    if (!run.started)
        return run;
    QElapsedTimer clock;
    clock.start();
    // Short waits, so that a stop or the time limit is noticed within a tenth of a second; the
    // output is taken as it comes, so that a talkative program never blocks on a full pipe.
    for (;;) {
        const bool finished = process.waitForFinished(100);
        run.output += process.readAllStandardOutput().toStdString();
        run.errorOutput += process.readAllStandardError().toStdString();
        if (finished || process.state() == QProcess::NotRunning)
            break;
        if (stop.stop_requested() || clock.elapsed() > timeout.count()) {
            (stop.stop_requested() ? run.stopped : run.timedOut) = true;
            kill(process);
            return run;
        }
    }
    run.exited = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}
