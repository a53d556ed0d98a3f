#include "media_service_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <algorithm>
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif
#include <filesystem>
#include <fstream>
#include <iterator>

std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Its size says 0: read to the end.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line(std::istreambuf_iterator<char>(in), {});
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos)
            found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

MediaServiceProcess::~MediaServiceProcess() {
    kill();
}

bool MediaServiceProcess::start(const QStringList& options) {
    m_process.setProgram(QStringLiteral(MEDIA_SERVICE_EXECUTABLE));
    m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + options);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // A test that crashes takes its service along: left running, it would hold ctest's output
    // open and the run would never end.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process.start();
    if (!m_process.waitForStarted())
        return false;
    // The first line names the address it listens on.
    QDeadlineTimer deadline(10000);
    while (!m_process.canReadLine() && !deadline.hasExpired())
        if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
    const QString line = QString::fromUtf8(m_process.readLine());
    const auto match =
        QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:\\d+")).match(line);
    m_base = match.hasMatch() ? match.captured(0) : QString();
    return !m_base.isEmpty();
}

void MediaServiceProcess::kill() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

int MediaServiceProcess::terminate(int ms) {
    m_process.terminate();
    if (!m_process.waitForFinished(ms) || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}
