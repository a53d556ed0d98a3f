#pragma once

// What the service needs of the operating system, in one place: the child processes it runs,
// the stop signals, whether a client is still connected, and the cache's files. Every branch
// by system lives in system.cpp; the rest of the service is the same on every system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// --- Child processes ---

// Runs in a new child between its start and the program's: the child gets a process group of
// its own (so that ending a run ends what it started), no blocked signals (the service's
// threads block SIGINT and SIGTERM, and a child would inherit that), and it dies with the
// service (the kernel kills it when the thread that started it is gone, and it ends at once if
// the service died before it could ask). Only async-signal-safe calls.
void prepareChild(int64_t parentPid);
// The service's own process id, for prepareChild.
int64_t processId();
// Kills the process group led by `pid` (the run and what it started).
void killGroup(int64_t pid);

// --- Stop signals ---

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later: call it
// first in main, before any other thread exists.
void blockStopSignals();
// Waits for SIGINT or SIGTERM and returns its number.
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
// Lets the listening socket queue this many connections not yet taken.
void setBacklog(intptr_t socket, int connections);
// No SO_REUSEPORT: a port that another program listens on is refused, not shared.
void allowAddressReuse(intptr_t socket);
// Whether the last failed call said that the address is in use.
bool addressWasInUse();

// --- Files ---

// What says that a file is the one seen before: its size, modification time, device and inode
// (a copy put in its place with an older time, `cp -p` or `rsync -t`, is another file). Empty
// when the file cannot be looked at.
std::string fileStamp(const std::filesystem::path& file);

// A new, empty file of its own in `folder`, named `.part-XXXXXX-name` (XXXXXX unique even
// between processes), created so that no existing file or link is ever opened in its place.
// Closed again; nothing when it cannot be made.
std::optional<std::filesystem::path> newPartFile(const std::filesystem::path& folder,
                                                 const std::string& name);

// Writes `bytes` to a new file of that kind beside `path`, flushes it to the disk, renames it
// over `path` and flushes the folder, so that no reader ever sees half a file and a crash
// leaves the old file or the new one. The reason when any step failed (the old file is then
// untouched and the temporary one gone).
std::optional<std::string> replaceFile(const std::filesystem::path& path, const std::string& bytes);

// An exclusive hold on a folder (a lock file in it), for as long as the object lives: a second
// process asking for the same folder is refused. The kernel lets go when the process dies.
class FolderLock {
public:
    // Nothing when another process holds it (or the lock file cannot be made): `holder` then
    // says why.
    static std::optional<FolderLock> take(const std::filesystem::path& folder, std::string& why);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    ~FolderLock();

private:
    explicit FolderLock(intptr_t handle)
        : m_handle(handle) {}
    intptr_t m_handle;
};

} // namespace platform
