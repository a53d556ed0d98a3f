#pragma once

// What the service needs of the operating system, in one place: the child processes it runs,
// the stop signals, whether a client is still connected, and the cache's files. Every branch
// by system lives in system.cpp; the rest of the service is the same on every system.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QProcess;

namespace platform {

// --- Text and paths ---

// A path from UTF-8 text and back. The service's strings are UTF-8 on every system; the narrow
// conversions of std::filesystem take the ANSI code page on Windows (1251 under a Russian
// locale), so no path is made from a std::string, nor read back, but through these.
inline std::filesystem::path pathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The command line as UTF-8 strings: argv itself on POSIX; on Windows argv is in the ANSI code
// page, so the wide command line is read instead.
std::vector<std::string> commandLine(int argc, char* argv[]);
// What the service prints is UTF-8: on Windows the console is told so (its own code page is
// the OEM one, 866 under a Russian locale).
void useUtf8Console();

// The folder of the service's own executable.
std::filesystem::path executableFolder();

// --- Child processes ---

// A child process together with every process it starts, so that they end together. On Linux
// the child gets a process group of its own, no blocked signals (the service's threads block
// SIGINT and SIGTERM, and a child would inherit that), and it dies with the service (the kernel
// kills it when the thread that started it is gone); what it started dies with the service
// through the child guard (startChildGuard), and with this object's end. On Windows it starts
// suspended and is put into a Job Object of its own before its first instruction; the job kills
// what is left in it when it is closed, by kill(), by this object's end, or by the service's
// death.
class ChildTree {
public:
    ChildTree();
    ~ChildTree();
    ChildTree(const ChildTree&) = delete;
    ChildTree& operator=(const ChildTree&) = delete;

    // Before process.start().
    void prepare(QProcess& process);
    // After it started; false when the tree cannot be held (the child is then killed).
    bool started(QProcess& process);
    // Kills the child and what it started.
    void kill();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Starts the guard of the service's children: a small process, forked before any thread
// exists, that is told each child's process group as it starts and ends, and kills the groups
// still there once the service is gone, whatever ended it (kill -9 too): the kernel's death
// signal reaches only the child itself, not a program it started (yt-dlp's ffmpeg). Without a
// guard (not started, or it could not be) children still die with the service; what they
// started may not. Nothing to do on Windows, where the job objects hold every descendant.
void startChildGuard();

// Whether the system would run the program through its shell (on Windows a .bat or .cmd file
// runs in cmd.exe, which reads its arguments as a command): such programs are never started.
bool runsInShell(const std::string& program);

// --- Memory ---

// The allocator's policy for a service that runs for months, set first in main: glibc's arenas
// are bounded (by default each thread that allocates may get one, up to eight per core, and
// keeps what a large answer freed), and a large block comes from the system and goes back to
// it when freed (glibc raises that threshold as large blocks come and go, so that later ones
// stay in the arenas). Windows' heap returns large blocks by itself: nothing to set.
void boundTheHeap();
// Gives the memory the allocator holds but nothing uses back to the system: after the start's
// reading and after a large answer.
void giveBackFreeMemory();

// --- Stop signals ---

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later: call it
// first in main, before any other thread exists. On Windows: takes Ctrl+C, Ctrl+Break and the
// console's closing (and the session's end) instead of the default, which ends the process.
void blockStopSignals();
// Waits for SIGINT or SIGTERM and returns its number (Windows: SIGINT for Ctrl+C and
// Ctrl+Break, SIGTERM for the console's closing; the system waits a few seconds for the process
// to end then, so the stop has to be quick).
int waitForStopSignal();

// --- Connections ---

// What a connected socket tells of its peer without taking anything from it.
enum class Peer {
    Here,         // nothing, or its next request, is waiting
    EndedSending, // it has sent its last byte: closed, or only half-closed and still reading
    Gone,         // the connection was reset or is closed both ways
};
Peer peerOf(intptr_t socket);
// Sends the bytes on the socket (never raising SIGPIPE); false when the connection refused.
bool sendAll(intptr_t socket, const std::string& bytes);

// The plain socket calls of the server's connections, the same on every system.
enum class Ready { Read, Write };
// Waits until the socket is ready or the time (milliseconds) is up; false then.
bool waitForSocket(intptr_t socket, Ready ready, int64_t milliseconds);
// What recv and send return: bytes, 0 at the end of the stream, -1 on an error.
int64_t receiveSome(intptr_t socket, char* to, size_t size);
int64_t sendSome(intptr_t socket, const char* from, size_t size);
// The numeric address and port of either end of a connection.
bool localAddress(intptr_t socket, std::string& host, int& port);
bool remoteAddress(intptr_t socket, std::string& host, int& port);
// Ends a connection both ways and closes its socket.
void closeSocket(intptr_t socket);
// Ends a connection both ways and leaves its socket open: whoever reads it next sees the end.
void hangUp(intptr_t socket);
// Lets the listening socket queue this many connections not yet taken. (Windows keeps the
// backlog of the first listen(); the Windows build sets httplib's to the same number.)
void setBacklog(intptr_t socket, int connections);
// A port that another program listens on is refused, not shared: SO_REUSEADDR without
// SO_REUSEPORT on POSIX, SO_EXCLUSIVEADDRUSE on Windows (whose SO_REUSEADDR would share it).
void allowAddressReuse(intptr_t socket);
// Whether the last failed call said that the address is in use.
bool addressWasInUse();

// Connections that wait for their next request without a thread of their own. A socket
// watched here is handed to one thread in next() once it has something to read (bytes, its
// end, an error), and to no other until it is watched again. Linux: an epoll set of one-shot
// sockets, whose kernel hands each ready one to one of the waiting threads. Windows: one
// waiting thread at a time polls the sockets (WSAPoll) while the others wait their turn.
class SocketWatch {
public:
    SocketWatch();
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // Starts watching `socket`, or watches it again after next() handed it out; `owner` is what
    // next() gives for it. False when the system refused.
    bool watch(intptr_t socket, void* owner);
    bool watchAgain(intptr_t socket, void* owner);
    // Stops watching a socket, before it is closed.
    void forget(intptr_t socket);
    // The owner of a ready socket; nullptr when `milliseconds` passed first, or after wakeAll().
    void* next(int64_t milliseconds);
    // Every next() from now on returns at once.
    void wakeAll();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// --- Files ---

// What says that a file is the one seen before: its size, modification time, device, inode
// and change time (a copy put in its place with an older time, `cp -p` or `rsync -t`, is
// another file, and so is one written over in place with its size and time kept). Empty when
// the file cannot be looked at.
std::string fileStamp(const std::filesystem::path& file);

// Why a file was not read whole.
enum class ReadFailure {
    None,
    CannotRead, // not there, no right to, or a read failed
    NotRegular, // a named pipe, a device, a folder: never waited on
    TooLarge,   // more than the limit
};
// A regular file's bytes, read whole; nothing, and `failure` says why, when it is not read.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t limit,
                                           ReadFailure& failure);

// A new, empty file of its own in `folder`, named `.part-XXXXXX-name` (XXXXXX unique even
// between processes), created so that no existing file or link is ever opened in its place.
// Closed again; nothing when it cannot be made.
std::optional<std::filesystem::path> newPartFile(const std::filesystem::path& folder,
                                                 const std::string& name);

// Writes `bytes` to a new file beside `path`, flushes it to the disk, renames it over `path`
// (on Windows trying again for a while over a target another program holds open; a read-only
// one is refused at once) and flushes the folder, so that no reader ever sees half a file and a
// crash leaves the old file or the new one. The reason when any step failed (the old file is
// then untouched and the temporary one gone). The application's file library does it
// (app/platform/files): one code for both programs.
std::optional<std::string> replaceFile(const std::filesystem::path& path, const std::string& bytes);
// replaceFile in two steps, for a file that must be let go of right before it is replaced (one
// that is mapped, which Windows replaces not): stage() writes the bytes beside `path` and
// flushes them, putInPlace() renames them over it and flushes the folder, which is all that is
// left then. Dropped before that, the new file goes; so does one a kill left (as replaceFile's).
class StagedFile {
public:
    // Nothing, and `failure` says why, when the bytes could not be written.
    static std::unique_ptr<StagedFile> stage(const std::filesystem::path& path,
                                             const std::string& bytes, std::string& failure);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // The reason when it could not be put in place (the old file is then untouched).
    std::optional<std::string> putInPlace();

private:
    struct Part;
    explicit StagedFile(std::unique_ptr<Part> part);
    std::unique_ptr<Part> m_part;
};
// Removes what replaceFile left in `folder` when the service was killed in mid-write.
void removeLeftoverWholeFileParts(const std::filesystem::path& folder);

// A file's bytes mapped read-only into memory for as long as the object lives: a page is read
// from the disk when it is first touched, and the system may drop it again under pressure.
// While it is mapped, Windows lets nobody replace the file: the mapping is let go first.
class MappedFile {
public:
    // Nothing when the file is not there or cannot be mapped (an empty one cannot).
    static std::unique_ptr<MappedFile> open(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return m_bytes; }

private:
    struct Handle;
    MappedFile(std::unique_ptr<Handle> handle, std::string_view bytes);
    std::unique_ptr<Handle> m_handle;
    std::string_view m_bytes;
};

// An exclusive hold on a folder (a lock file in it), for as long as the object lives: a second
// process asking for the same folder is refused. The kernel lets go when the process dies.
// It holds while the folder is removed under it (a disk cleaner emptying ~/.cache): on Linux a
// name of the folder's path is held as well (an abstract socket, nothing on the disk), and a
// second service on the path made again is refused by it; on Windows the open lock file keeps
// the folder from being removed at all.
class FolderLock {
public:
    // Nothing when another process holds it (or the lock file cannot be made): `holder` then
    // says why.
    static std::optional<FolderLock> take(const std::filesystem::path& folder, std::string& why);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    ~FolderLock();

private:
    explicit FolderLock(intptr_t handle, intptr_t name = -1)
        : m_handle(handle)
        , m_name(name) {}
    intptr_t m_handle;
    intptr_t m_name; // Linux: the socket that holds the path's name
};

} // namespace platform
