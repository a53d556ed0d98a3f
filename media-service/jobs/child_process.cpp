#include "jobs/child_process.h"

#include "platform/system.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

void kill(QProcess& process, platform::ChildTree& tree) {
    tree.kill();
    process.kill();
    process.waitForFinished(5000);
}

// Keeps the last `limit` bytes of what a program says on standard error.
void keepTail(std::string& tail, const QByteArray& more, size_t limit) {
    tail.append(more.constData(), size_t(more.size()));
    if (tail.size() > limit)
        tail.erase(0, tail.size() - limit);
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
    if (missing) {
        const std::string where = program.starts_with("yt-dlp")
                                      ? "https://github.com/yt-dlp/yt-dlp"
                                      : "https://ffmpeg.org/download.html";
        return program + " was not found beside media-service or on PATH: install it (" + where +
               ")";
    }
    if (!started)
        return program + " could not be started";
    if (stopped)
        return program + " was stopped";
    if (timedOut)
        return program + " took too long";
    if (tooMuchOutput)
        return program + " said more than the service reads";
    std::string line = program + " failed";
    if (const std::string last = lastErrorLine(); !last.empty())
        line += ": " + last;
    return line;
}

std::vector<std::string> readingMedia(std::vector<std::string> before,
                                      const std::filesystem::path& file,
                                      const std::vector<std::string>& after) {
    before.insert(before.end(),
                  {"-protocol_whitelist", "file", "-i", "file:" + platform::utf8Of(file)});
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

std::string locateProgram(const std::string& program) {
    const QString name = QString::fromStdString(program);
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        const QFileInfo file(name);
        return file.isFile() && file.isExecutable() ? program : std::string();
    }
    const std::filesystem::path beside = platform::executableFolder();
    QString found;
    if (!beside.empty())
        found = QStandardPaths::findExecutable(name,
                                               {QString::fromStdString(platform::utf8Of(beside))});
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name);
    return found.toStdString();
}

ProgramRun runProgram(const std::string& name, const std::vector<std::string>& arguments,
                      const std::stop_token& stop, const ProgramLimits& limits) {
    ProgramRun run;
    if (stop.stop_requested()) {
        run.stopped = true;
        return run;
    }
    QStringList args;
    for (const std::string& argument : arguments)
        args << QString::fromStdString(argument);
    const std::string program = locateProgram(name);
    if (program.empty()) {
        run.missing = true;
        return run;
    }
    if (platform::runsInShell(program))
        return run; // not started: its arguments would be read as a command
    QProcess process;
    platform::ChildTree tree; // after the process: ends what is left of the tree before it
    tree.prepare(process);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program), args);
    run.started = process.waitForStarted(10000) && tree.started(process);
    if (!run.started)
        return run;
    QElapsedTimer clock;
    clock.start();
    // Takes what the program said so far; false when it has said too much.
    const auto take = [&] {
        keepTail(run.errorOutput, process.readAllStandardError(), ProgramRun::kErrorTail);
        const QByteArray out = process.readAllStandardOutput();
        if (limits.onOutput)
            return out.isEmpty() ||
                   limits.onOutput(std::string_view(out.constData(), size_t(out.size())));
        if (run.output.size() + size_t(out.size()) > limits.outputLimit)
            return false;
        run.output.append(out.constData(), size_t(out.size()));
        return true;
    };
    // Short waits, so that a stop or the time limit is noticed within a tenth of a second; the
    // output is taken as it comes, so that a talkative program never blocks on a full pipe.
    for (;;) {
        const bool finished = process.waitForFinished(100);
        if (!take()) {
            run.tooMuchOutput = true;
            kill(process, tree);
            return run;
        }
        if (finished || process.state() == QProcess::NotRunning)
            break;
        if (stop.stop_requested() || clock.elapsed() > limits.timeout.count()) {
            (stop.stop_requested() ? run.stopped : run.timedOut) = true;
            kill(process, tree);
            return run;
        }
    }
    run.exited = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}
