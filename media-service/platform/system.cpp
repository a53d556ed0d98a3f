#include "platform/system.h"

// The POSIX calls (Linux first) behind system.h; system_windows.cpp has Windows's.

#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

std::vector<std::string> commandLine(int argc, char* argv[]) {
    return std::vector<std::string>(argv, argv + argc);
}

void useUtf8Console() {}

std::filesystem::path executableFolder() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

namespace {

// Runs in the new child between fork and exec: only async-signal-safe calls.
void prepareChild(pid_t parentPid) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The service may have died between the fork and the line above: then nobody would ask.
    if (::getppid() != parentPid)
        ::_exit(127);
#else
    (void)parentPid;
#endif
}

// The guard's end of things: the service writes one record per change, which a pipe delivers
// whole (less than PIPE_BUF), from any thread.
struct GuardRecord {
    int32_t change; // +1: a group started; -1: it ended
    int32_t group;
};
int g_guardPipe = -1; // the service's end; set once, before any thread

// The guard's life: it keeps the groups it is told of and, once every writer of the pipe is
// gone (the service has ended), kills them and exits. It only reads, keeps and kills.
[[noreturn]] void guardChildren(int fromService) {
    ::signal(SIGINT, SIG_IGN); // a terminal's Ctrl+C is the service's to handle
    ::signal(SIGTERM, SIG_IGN);
    static pid_t groups[4096];
    size_t count = 0;
    for (;;) {
        GuardRecord record{};
        const ssize_t got = ::read(fromService, &record, sizeof record);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != ssize_t(sizeof record))
            break; // the service has gone
        if (record.change > 0 && count < std::size(groups)) {
            groups[count++] = pid_t(record.group);
        } else if (record.change < 0) {
            const auto end = groups + count;
            const auto found = std::find(groups, end, pid_t(record.group));
            if (found != end) {
                *found = groups[count - 1];
                --count;
            }
        }
    }
    for (size_t i = 0; i < count; ++i)
        ::kill(-groups[i], SIGKILL);
    ::_exit(0);
}

void tellGuard(int change, pid_t group) {
    if (g_guardPipe < 0 || group <= 0)
        return;
    const GuardRecord record{change, int32_t(group)};
    ssize_t wrote = 0;
    do
        wrote = ::write(g_guardPipe, &record, sizeof record);
    while (wrote < 0 && errno == EINTR);
}

} // namespace

void startChildGuard() {
    if (g_guardPipe >= 0)
        return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    // The guard is gone only when the service is: a write to its pipe must not kill the service.
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t guard = ::fork();
    if (guard == 0) {
        // It holds nothing of what the service was given: a reader of the service's output
        // sees its end when the service ends.
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ends[0])
                ::close(fd);
        ::setpgid(0, 0); // out of the terminal's group: its Ctrl+C is for the service
        guardChildren(ends[0]);
    }
    ::close(ends[0]);
    if (guard < 0) {
        ::close(ends[1]);
        return;
    }
    g_guardPipe = ends[1];
}

struct ChildTree::State {
    pid_t group = 0; // the child's process id, which leads its group
};

ChildTree::ChildTree()
    : m_state(std::make_unique<State>()) {}

ChildTree::~ChildTree() {
    // What the child left behind goes with it, and the guard forgets the group.
    kill();
    tellGuard(-1, m_state->group);
}

void ChildTree::prepare(QProcess& process) {
    const pid_t service = ::getpid();
    process.setChildProcessModifier([service] { prepareChild(service); });
}

bool ChildTree::started(QProcess& process) {
    m_state->group = pid_t(process.processId());
    tellGuard(+1, m_state->group);
    return true;
}

void ChildTree::kill() {
    if (m_state->group > 0)
        ::kill(-m_state->group, SIGKILL);
}

void boundTheHeap() {
#ifdef __GLIBC__
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    ::mallopt(M_ARENA_MAX, int(std::min(cores, 8L)));
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024); // fixed: no longer raised by what is freed
#endif
}

void giveBackFreeMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

bool runsInShell(const std::string&) {
    return false; // exec runs a script through the interpreter its first line names
}

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void blockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForStopSignal() {
    const sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0)
        ;
    return signal;
}

Peer peerOf(intptr_t socket) {
    pollfd watched{int(socket), POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0)
        return Peer::Here;
    if (watched.revents & (POLLHUP | POLLERR | POLLNVAL))
        return Peer::Gone;
    char byte;
    const ssize_t got = ::recv(int(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0)
        return Peer::Here; // its next request, read after this answer
    if (got == 0)
        return Peer::EndedSending;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Peer::Here : Peer::Gone;
}

bool sendAll(intptr_t socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(int(socket), bytes.data() + sent, bytes.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool waitForSocket(intptr_t socket, Ready ready, int64_t milliseconds) {
    pollfd watched{int(socket), short(ready == Ready::Read ? POLLIN : POLLOUT), 0};
    for (;;) {
        const int n = ::poll(&watched, 1, int(std::max<int64_t>(0, milliseconds)));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

int64_t receiveSome(intptr_t socket, char* to, size_t size) {
    for (;;) {
        const ssize_t got = ::recv(int(socket), to, size, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

int64_t sendSome(intptr_t socket, const char* from, size_t size) {
    for (;;) {
        const ssize_t sent = ::send(int(socket), from, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent;
    }
}

struct SocketWatch::State {
    int set = -1;
    int bell = -1; // an eventfd, readable for good once wakeAll() rang it
};

SocketWatch::SocketWatch()
    : m_state(std::make_unique<State>()) {
    m_state->set = ::epoll_create1(EPOLL_CLOEXEC);
    m_state->bell = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event bell{};
    bell.events = EPOLLIN; // level-triggered: every waiting thread sees it
    bell.data.ptr = m_state.get();
    if (m_state->set < 0 || m_state->bell < 0 ||
        ::epoll_ctl(m_state->set, EPOLL_CTL_ADD, m_state->bell, &bell) != 0)
        throw std::runtime_error(std::string("cannot watch sockets: ") + std::strerror(errno));
}

SocketWatch::~SocketWatch() {
    ::close(m_state->bell);
    ::close(m_state->set);
}

namespace {

bool watchSocket(int set, int operation, intptr_t socket, void* owner) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = owner;
    return ::epoll_ctl(set, operation, int(socket), &event) == 0;
}

} // namespace

bool SocketWatch::watch(intptr_t socket, void* owner) {
    return watchSocket(m_state->set, EPOLL_CTL_ADD, socket, owner);
}

bool SocketWatch::watchAgain(intptr_t socket, void* owner) {
    return watchSocket(m_state->set, EPOLL_CTL_MOD, socket, owner);
}

void SocketWatch::forget(intptr_t socket) {
    ::epoll_ctl(m_state->set, EPOLL_CTL_DEL, int(socket), nullptr);
}

void* SocketWatch::next(int64_t milliseconds) {
    epoll_event event{};
    const int n =
        ::epoll_wait(m_state->set, &event, 1, int(std::clamp<int64_t>(milliseconds, 0, INT32_MAX)));
    if (n <= 0 || event.data.ptr == m_state.get())
        return nullptr;
    return event.data.ptr;
}

void SocketWatch::wakeAll() {
    const uint64_t one = 1;
    (void)!::write(m_state->bell, &one, sizeof one);
}

void hangUp(intptr_t socket) {
    ::shutdown(int(socket), SHUT_RDWR);
}

void closeSocket(intptr_t socket) {
    ::shutdown(int(socket), SHUT_RDWR);
    ::close(int(socket));
}

void setBacklog(intptr_t socket, int connections) {
    ::listen(int(socket), connections); // a second listen() sets a listening socket's backlog
}

void allowAddressReuse(intptr_t socket) {
    int yes = 1;
    ::setsockopt(int(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool addressWasInUse() {
    return errno == EADDRINUSE;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t limit,
                                           ReadFailure& failure) {
    failure = ReadFailure::CannotRead;
    // Opened without waiting: a named pipe with no writer would hold the open for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) != 0) {
    } else if (!S_ISREG(info.st_mode)) {
        failure = ReadFailure::NotRegular;
    } else {
        bytes.emplace();
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || bytes->size() + size_t(got) > limit) {
                if (got > 0)
                    failure = ReadFailure::TooLarge;
                bytes.reset();
                break;
            }
            if (got == 0)
                break;
            bytes->append(buffer, size_t(got));
        }
    }
    ::close(fd);
    if (bytes)
        failure = ReadFailure::None;
    return bytes;
}

namespace {

// Opens a new file `.part-XXXXXX-name` in `folder` (XXXXXX made unique), never an existing one
// or a link: its descriptor, and its path in `path`; -1 when it cannot.
int openPartFile(const std::filesystem::path& folder, const std::string& name, std::string& path) {
    const std::string suffix = "-" + name;
    path = utf8Of(folder / ".part-XXXXXX") + suffix;
    return ::mkostemps(path.data(), int(suffix.size()), O_CLOEXEC);
}

} // namespace

std::optional<std::filesystem::path> newPartFile(const std::filesystem::path& folder,
                                                 const std::string& name) {
    std::string path;
    const int fd = openPartFile(folder, name, path);
    if (fd < 0)
        return std::nullopt;
    ::close(fd);
    return std::filesystem::path(path);
}

namespace {

// Linux: a name in the abstract socket namespace made of the folder's real path (FNV-1a), held
// by a bound socket for as long as the process has it. Another process binding the same name
// is refused, whatever became of the folder. -1 when another process holds it; -2 when there is
// no such namespace (the lock file alone then holds).
int holdNameOf(const std::filesystem::path& folder) {
#ifdef __linux__
    std::error_code error;
    const std::string path = utf8Of(std::filesystem::canonical(folder, error));
    uint64_t hash = 14695981039346656037ull;
    for (const char c : path)
        hash = (hash ^ uint64_t(static_cast<unsigned char>(c))) * 1099511628211ull;
    char name[64];
    const int length = std::snprintf(name, sizeof name, "media-service-cache-%016llx",
                                     static_cast<unsigned long long>(hash));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -2;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name, size_t(length)); // sun_path[0] = 0: abstract
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0)
        return fd;
    const bool taken = errno == EADDRINUSE;
    ::close(fd);
    return taken ? -1 : -2;
#else
    (void)folder;
    return -2;
#endif
}

} // namespace

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& folder, std::string& why) {
    const int name = holdNameOf(folder);
    if (name == -1) {
        why = "another media-service uses the cache folder " + utf8Of(folder);
        return std::nullopt;
    }
    const auto file = folder / "lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    const auto refuse = [&](std::string reason) {
        why = std::move(reason);
        if (fd >= 0)
            ::close(fd);
        if (name >= 0)
            ::close(name);
        return std::nullopt;
    };
    if (fd < 0)
        return refuse("cannot open " + utf8Of(file) + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(errno == EWOULDBLOCK
                          ? "another media-service uses the cache folder " + utf8Of(folder)
                          : "cannot lock " + utf8Of(file) + ": " + std::strerror(errno));
    return FolderLock(fd, name >= 0 ? name : -1);
}

FolderLock::~FolderLock() {
    if (m_handle >= 0)
        ::close(int(m_handle)); // the lock goes with the descriptor
    if (m_name >= 0)
        ::close(int(m_name)); // and the name with its socket
}

} // namespace platform
