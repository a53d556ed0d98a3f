#include "bundled_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

// Whether the service at `address` is one this application may start: plain HTTP on this
// computer.
bool startableAt(const QUrl& address) {
    const QString host = address.host();
    return address.scheme() == QLatin1String("http") &&
           (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
            QHostAddress(host).isLoopback());
}

// The service ends with the application however that ends, a crash included. On Windows it is
// put in a job that the system ends with the application's last handle to it; the service
// starts no program of its own before it listens, so it goes into the job once it runs rather
// than started suspended. On Linux it is sent SIGTERM when the application is gone.
void endWithTheApplication([[maybe_unused]] QProcess& process) {
#ifdef Q_OS_LINUX
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
}

void* jobHolding([[maybe_unused]] qint64 processId) {
#ifdef Q_OS_WIN
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    const HANDLE process =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(processId));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    const bool held =
        job && process &&
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
        AssignProcessToJobObject(job, process);
    if (process)
        CloseHandle(process);
    if (!held && job) {
        CloseHandle(job);
        job = nullptr;
    }
    return job;
#else
    return nullptr;
#endif
}

void stop(QProcess& process) {
#ifdef Q_OS_WIN
    // A console program ignores the window message that terminate() posts; the service's own
    // programs go with it, as its jobs close.
    process.kill();
#else
    process.terminate(); // the service ends its jobs first
    if (!process.waitForFinished(3000))
        process.kill();
#endif
    process.waitForFinished(1000);
}

} // namespace

BundledService::BundledService(QUrl address, QString program, QObject* parent)
    : QObject(parent)
    , m_address(std::move(address))
    , m_program(std::move(program)) {
    // Its messages go where the application's go (the console it was started from, if any);
    // the address it names on standard output is the one it was given.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    endWithTheApplication(m_process);
    connect(&m_process, &QProcess::started, this, [this] {
        m_job = jobHolding(m_process.processId());
        setState(State::Started);
    });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            setState(State::Failed);
    });
    // Ended on its own: its port taken, its library gone, a crash.
    connect(&m_process, &QProcess::finished, this, [this] { setState(State::Failed); });
}

namespace {

// How long a start again waits for the service to listen, asking every kLookMs.
constexpr int kLookMs = 100;
constexpr int kLooks = 150;

// The service's exit status when its port is another program's.
constexpr int kPortTaken = 3;

} // namespace

void BundledService::startAgain(QObject* context,
                                std::function<void(Services::ServiceStart)> done) {
    m_waiting.push_back({context, std::move(done)});
    if (m_waiting.size() > 1)
        return; // a start under way: it tells them all
    if (!startableAt(m_address)) {
        QTimer::singleShot(0, this, [this] { told(Services::ServiceStart::Failed); });
        return;
    }
    if (!QFileInfo(m_program).isExecutable()) {
        QTimer::singleShot(0, this, [this] { told(Services::ServiceStart::NoProgram); });
        return;
    }
    m_looks = 0;
    m_lastLook = false;
    look();
}

void BundledService::look() {
    auto* probe = new QTcpSocket(this);
    connect(probe, &QTcpSocket::connected, this, [this, probe] {
        probe->abort();
        probe->deleteLater();
        told(Services::ServiceStart::Listening);
    });
    connect(probe, &QTcpSocket::errorOccurred, this, [this, probe](QAbstractSocket::SocketError) {
        probe->deleteLater();
        // Nobody there yet. Ours is started if it is not running; one that ended on its own
        // says why (its port taken), and a last look finds another copy's that came first.
        if (m_process.state() == QProcess::NotRunning) {
            if (m_looks == 0) {
                launch();
            } else if (!m_lastLook) {
                m_lastLook = true; // ours has ended: one more look, for another copy's
            } else {
                return told(endedForItsPort() ? Services::ServiceStart::PortTaken
                                              : Services::ServiceStart::Failed);
            }
        }
        if (++m_looks > kLooks)
            return told(Services::ServiceStart::Failed);
        QTimer::singleShot(kLookMs, this, [this] { look(); });
    });
    probe->connectToHost(m_address.host(), quint16(m_address.port(80)));
}

void BundledService::told(Services::ServiceStart outcome) {
    for (Waiting& waiting : std::exchange(m_waiting, {}))
        if (waiting.context)
            waiting.done(outcome);
}

BundledService::~BundledService() {
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning)
        stop(m_process);
#ifdef Q_OS_WIN
    if (m_job)
        CloseHandle(m_job);
#endif
}

QString BundledService::programBesideApplication() {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("media-service.exe");
#else
    const QString name = QStringLiteral("media-service");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

void BundledService::start() {
    const int port = m_address.port(80);
    if (!startableAt(m_address)) {
        setState(State::NotNeeded);
        return;
    }
    m_probe = new QTcpSocket(this);
    connect(m_probe, &QTcpSocket::connected, this, [this] {
        m_probe->abort();
        m_probe->deleteLater();
        setState(State::NotNeeded);
    });
    connect(m_probe, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        m_probe->deleteLater();
        if (QFileInfo(m_program).isExecutable())
            launch();
        else
            setState(State::NoProgram);
    });
    m_probe->connectToHost(m_address.host(), quint16(port));
}

void BundledService::launch() {
    ++m_programStarts;
    // The address as the application names it, so that the service accepts requests for it.
    const QString host = m_address.host() == QLatin1String("localhost")
                             ? QStringLiteral("127.0.0.1")
                             : m_address.host();
    m_process.setWorkingDirectory(QFileInfo(m_program).absolutePath());
    m_process.start(m_program, {QStringLiteral("--host"), host, QStringLiteral("--port"),
                                QString::number(m_address.port(80))});
}

bool BundledService::endedForItsPort() const {
    return m_process.state() == QProcess::NotRunning &&
           m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == kPortTaken;
}

Services::ServiceStart BundledService::failure() const {
    if (m_state == State::NoProgram)
        return Services::ServiceStart::NoProgram;
    return endedForItsPort() ? Services::ServiceStart::PortTaken : Services::ServiceStart::Failed;
}

void BundledService::setState(State state) {
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}
