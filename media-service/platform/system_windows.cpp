// The Windows calls behind system.h; system.cpp has the POSIX ones. Every path goes to the
// system as UTF-16 (the wide calls): the ANSI ones would read it in the code page of the
// user's locale.

#include "platform/system.h"

#include <QProcess>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <shellapi.h>
#include <windows.h>

#include <malloc.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string utf8Of(const wchar_t* text, int length = -1) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string bytes(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
    if (length < 0)
        bytes.pop_back(); // the terminating zero
    return bytes;
}

// The system's text for an error code, in UTF-8.
std::string errorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? utf8Of(text, int(length)) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

// The long form (\\?\) of an absolute path near MAX_PATH, which the plain form does not reach.
std::wstring nativePath(const std::filesystem::path& path) {
    std::wstring native = std::filesystem::absolute(path).make_preferred().wstring();
    if (native.size() >= MAX_PATH - 12 && !native.starts_with(L"\\\\?\\"))
        native =
            native.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + native.substr(2) : L"\\\\?\\" + native;
    return native;
}

} // namespace

std::vector<std::string> commandLine(int, char*[]) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> line;
    for (int i = 0; arguments && i < count; ++i)
        line.push_back(utf8Of(arguments[i]));
    LocalFree(arguments);
    return line;
}

void useUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
}

std::filesystem::path executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

// --- Child processes ---

struct ChildTree::State {
    HANDLE job = nullptr;
    // Qt's own record of the child, filled by CreateProcess (QProcess keeps it while the
    // child runs): its process and first thread.
    PROCESS_INFORMATION* information = nullptr;
};

ChildTree::ChildTree()
    : m_state(std::make_unique<State>()) {}

ChildTree::~ChildTree() {
    if (m_state->job)
        CloseHandle(m_state->job); // kills what is left in it
}

void ChildTree::prepare(QProcess& process) {
    process.setCreateProcessArgumentsModifier(
        [state = m_state.get()](QProcess::CreateProcessArguments* arguments) {
            arguments->flags |= CREATE_SUSPENDED; // into its job before its first instruction
            state->information = arguments->processInformation;
        });
}

bool ChildTree::started(QProcess& process) {
    if (!m_state->information) {
        process.kill();
        return false;
    }
    m_state->job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    const bool held = m_state->job &&
                      SetInformationJobObject(m_state->job, JobObjectExtendedLimitInformation,
                                              &limits, sizeof limits) &&
                      AssignProcessToJobObject(m_state->job, m_state->information->hProcess);
    if (!held) {
        process.kill();
        return false;
    }
    ResumeThread(m_state->information->hThread);
    return true;
}

void ChildTree::kill() {
    if (m_state->job)
        TerminateJobObject(m_state->job, 1);
}

void boundTheHeap() {} // the process heap has no arenas per thread, and its low-fragmentation
                       // front end is the system's default

void giveBackFreeMemory() {
    _heapmin(); // the C runtime's free blocks back to the system
}

void startChildGuard() {} // each child's job object holds its descendants

bool runsInShell(const std::string& program) {
    std::string extension = utf8Of(pathOf(program).extension());
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".bat" || extension == ".cmd";
}

// --- Stop signals ---

namespace {

HANDLE stopEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

std::atomic<int> g_stopSignal{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
    const bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    int expected = 0;
    g_stopSignal.compare_exchange_strong(expected, closing ? SIGTERM : SIGINT);
    SetEvent(stopEvent());
    if (closing) {
        // The process ends when this returns: the stop gets the few seconds the system gives,
        // and main's return ends the process before.
        Sleep(4500);
    }
    return TRUE;
}

} // namespace

void blockStopSignals() {
    stopEvent();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int waitForStopSignal() {
    WaitForSingleObject(stopEvent(), INFINITE);
    return g_stopSignal.load();
}

// --- Connections ---

namespace {

SOCKET socketOf(intptr_t socket) {
    return SOCKET(socket);
}

// The events the socket has now, or within `milliseconds`: 0 for none, -1 on an error.
int pollSocket(intptr_t socket, short events, int64_t milliseconds, short* revents) {
    WSAPOLLFD watched{socketOf(socket), events, 0};
    const int n = WSAPoll(&watched, 1, int(std::clamp<int64_t>(milliseconds, 0, INT32_MAX)));
    *revents = watched.revents;
    return n;
}

} // namespace

Peer peerOf(intptr_t socket) {
    short revents = 0;
    if (pollSocket(socket, POLLRDNORM, 0, &revents) <= 0)
        return Peer::Here;
    if (revents & (POLLERR | POLLNVAL))
        return Peer::Gone;
    // Windows reports a peer's closing as POLLHUP whether it still reads or not: the byte
    // peeked at tells more.
    char byte;
    const int got = ::recv(socketOf(socket), &byte, 1, MSG_PEEK);
    if (got > 0)
        return Peer::Here;
    if (got == 0)
        return Peer::EndedSending;
    return WSAGetLastError() == WSAEWOULDBLOCK ? Peer::Here : Peer::Gone;
}

bool sendAll(intptr_t socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        short revents = 0;
        // Never waits: a peer that takes nothing more has refused.
        if (pollSocket(socket, POLLWRNORM, 0, &revents) <= 0 || !(revents & POLLWRNORM))
            return false;
        const int n = ::send(socketOf(socket), bytes.data() + sent,
                             int(std::min<size_t>(bytes.size() - sent, 1 << 20)), 0);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool waitForSocket(intptr_t socket, Ready ready, int64_t milliseconds) {
    short revents = 0;
    return pollSocket(socket, ready == Ready::Read ? POLLRDNORM : POLLWRNORM, milliseconds,
                      &revents) > 0;
}

// One thread at a time polls (it holds `turn`); the others wait for the turn. What one poll
// finds ready is queued, so that the threads after it take their sockets without polling again
// (a poll looks at every socket, and under Wine each one is a call to its server). A socket
// watched again while one polls rings the bell, a UDP socket on 127.0.0.1 that sends itself a
// byte, so that the poll starts over with it.
struct SocketWatch::State {
    struct Watched {
        SOCKET socket;
        void* owner;
        bool armed;
    };
    std::timed_mutex turn;
    std::mutex lock; // over `watched`, `ready` and `awake`
    std::vector<Watched> watched;
    std::deque<Watched> ready; // found ready, not handed out yet
    bool awake = false;
    SOCKET bell = INVALID_SOCKET;

    void ring() {
        const char byte = 1;
        ::send(bell, &byte, 1, 0);
    }
};

SocketWatch::SocketWatch()
    : m_state(std::make_unique<State>()) {
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    u_long nonBlocking = 1;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::ioctlsocket(s, long(FIONBIO), &nonBlocking) != 0) {
        const DWORD error = DWORD(WSAGetLastError());
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        throw std::runtime_error("cannot watch sockets: " + errorText(error));
    }
    m_state->bell = s;
}

SocketWatch::~SocketWatch() {
    ::closesocket(m_state->bell);
}

bool SocketWatch::watch(intptr_t socket, void* owner) {
    {
        std::lock_guard guard(m_state->lock);
        m_state->watched.push_back({socketOf(socket), owner, true});
    }
    m_state->ring();
    return true;
}

bool SocketWatch::watchAgain(intptr_t socket, void* owner) {
    {
        std::lock_guard guard(m_state->lock);
        for (auto& one : m_state->watched)
            if (one.socket == socketOf(socket)) {
                one.owner = owner;
                one.armed = true;
            }
    }
    m_state->ring();
    return true;
}

void SocketWatch::forget(intptr_t socket) {
    std::lock_guard guard(m_state->lock);
    const auto same = [&](const State::Watched& one) { return one.socket == socketOf(socket); };
    std::erase_if(m_state->watched, same);
    std::erase_if(m_state->ready, same);
}

void* SocketWatch::next(int64_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::max<int64_t>(0, milliseconds));
    std::unique_lock turn(m_state->turn, deadline);
    if (!turn.owns_lock())
        return nullptr;
    std::vector<WSAPOLLFD> polled;
    for (;;) {
        polled.clear();
        polled.push_back({m_state->bell, POLLRDNORM, 0});
        {
            std::lock_guard guard(m_state->lock);
            if (m_state->awake)
                return nullptr;
            if (!m_state->ready.empty()) {
                void* owner = m_state->ready.front().owner;
                m_state->ready.pop_front();
                return owner;
            }
            for (const auto& one : m_state->watched)
                if (one.armed)
                    polled.push_back({one.socket, POLLRDNORM, 0});
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int n = WSAPoll(polled.data(), ULONG(polled.size()),
                              int(std::clamp<int64_t>(left, 0, INT32_MAX)));
        if (n < 0)
            return nullptr;
        if (polled[0].revents != 0) {
            char bytes[64];
            while (::recv(m_state->bell, bytes, sizeof bytes, 0) > 0) {
            }
        }
        {
            std::lock_guard guard(m_state->lock);
            for (size_t i = 1; i < polled.size(); ++i) {
                if (polled[i].revents == 0)
                    continue;
                for (auto& one : m_state->watched)
                    if (one.socket == polled[i].fd && one.armed) {
                        one.armed = false;
                        m_state->ready.push_back(one);
                    }
            }
            if (!m_state->ready.empty()) {
                void* owner = m_state->ready.front().owner;
                m_state->ready.pop_front();
                return owner;
            }
        }
        if (n == 0 && Clock::now() >= deadline)
            return nullptr;
    }
}

void SocketWatch::wakeAll() {
    {
        std::lock_guard guard(m_state->lock);
        m_state->awake = true;
    }
    m_state->ring();
}

int64_t receiveSome(intptr_t socket, char* to, size_t size) {
    short revents = 0;
    // The sockets block; nothing there yet is -1, as a non-blocking read would say.
    if (pollSocket(socket, POLLRDNORM, 0, &revents) <= 0)
        return -1;
    return ::recv(socketOf(socket), to, int(std::min<size_t>(size, INT32_MAX)), 0);
}

int64_t sendSome(intptr_t socket, const char* from, size_t size) {
    return ::send(socketOf(socket), from, int(std::min<size_t>(size, INT32_MAX)), 0);
}

void hangUp(intptr_t socket) {
    ::shutdown(socketOf(socket), SD_BOTH);
}

void closeSocket(intptr_t socket) {
    ::shutdown(socketOf(socket), SD_BOTH);
    ::closesocket(socketOf(socket));
}

void setBacklog(intptr_t, int) {
    // Windows keeps the backlog of the first listen(): httplib's, set for this build.
}

void allowAddressReuse(intptr_t socket) {
    BOOL yes = TRUE;
    ::setsockopt(socketOf(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool addressWasInUse() {
    const int error = WSAGetLastError();
    return error == WSAEADDRINUSE || error == WSAEACCES; // another's exclusive use
}

// --- Files ---

std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t limit,
                                           ReadFailure& failure) {
    failure = ReadFailure::CannotRead;
    const HANDLE handle = CreateFileW(nativePath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> bytes;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
    } else if (GetFileType(handle) != FILE_TYPE_DISK ||
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A folder opens too (backup semantics); a device or a pipe is no file on a disk.
        failure = ReadFailure::NotRegular;
    } else {
        bytes.emplace();
        char buffer[64 * 1024];
        for (;;) {
            DWORD got = 0;
            const bool read = ReadFile(handle, buffer, sizeof buffer, &got, nullptr);
            if (!read || bytes->size() + got > limit) {
                if (read)
                    failure = ReadFailure::TooLarge;
                bytes.reset();
                break;
            }
            if (got == 0)
                break;
            bytes->append(buffer, got);
        }
    }
    CloseHandle(handle);
    if (bytes)
        failure = ReadFailure::None;
    return bytes;
}

namespace {

// Creates a new file `.part-XXXXXX-name` in `folder` (XXXXXX random), never an existing one:
// its handle and path, or INVALID_HANDLE_VALUE and the error code in `error`.
HANDLE createPartFile(const std::filesystem::path& folder, const std::string& name,
                      std::filesystem::path& path, DWORD& error) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string unique = ".part-";
        for (int i = 0; i < 6; ++i)
            unique += kLetters[random() % (sizeof kLetters - 1)];
        unique += '-';
        unique += name;
        path = folder / pathOf(unique);
        const HANDLE file = CreateFileW(nativePath(path).c_str(), GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

} // namespace

std::optional<std::filesystem::path> newPartFile(const std::filesystem::path& folder,
                                                 const std::string& name) {
    std::filesystem::path path;
    DWORD error = 0;
    const HANDLE file = createPartFile(folder, name, path, error);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    CloseHandle(file);
    return path;
}

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& folder, std::string& why) {
    const auto file = folder / "lock";
    // Opened without sharing: a second opener is refused until this handle is closed, which
    // the system does when the process ends.
    const HANDLE handle = CreateFileW(nativePath(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        why = error == ERROR_SHARING_VIOLATION
                  ? "another media-service uses the cache folder " + utf8Of(folder)
                  : "cannot lock " + utf8Of(file) + ": " + errorText(error);
        return std::nullopt;
    }
    return FolderLock(intptr_t(handle));
}

FolderLock::~FolderLock() {
    // The header keeps the handle as an integer, as POSIX keeps its descriptor.
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle)); // NOLINT(performance-no-int-to-ptr)
}

} // namespace platform
