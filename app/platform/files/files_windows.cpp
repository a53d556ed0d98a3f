// The calls of Windows behind whole_file.h: wide (UTF-16) paths only, never the ANSI ones, and
// paths past MAX_PATH in their long form.
//
// Where Windows differs from POSIX:
// - A file that another program holds open without FILE_SHARE_DELETE (an editor, a virus
//   scanner, a second copy of the application reading it) cannot be renamed over. Putting a
//   file in place tries again for a while (kHeldOpenWait), then fails and says so; the old
//   file stays and the temporary one goes.
// - MOVEFILE_WRITE_THROUGH returns once the rename is on the disk: there is no folder to flush.
// - There is no write-back hint; reserving room is FileAllocationInfo, which leaves the length.

#include "whole_file.h"

#include "abandoned_part.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <chrono>

#include <windows.h>

namespace {

using namespace std::chrono_literals;

// How long a rename over a file held open by another program is tried again.
constexpr auto kHeldOpenWait = 2s;

QString systemError(DWORD code) {
    return qt_error_string(int(code));
}

IoProblem problemOf(DWORD code) {
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return IoProblem::NoSpace;
    case ERROR_ACCESS_DENIED:
        return IoProblem::NoAccess;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return IoProblem::NoFolder;
    case ERROR_FILE_READ_ONLY:
    case ERROR_WRITE_PROTECT:
        return IoProblem::ReadOnly;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return IoProblem::HeldOpen;
    default:
        return IoProblem::Other;
    }
}

// A write of `target` that failed with the system's error `code`.
IoResult writeFailure(const QString& target, DWORD code) {
    return IoResult::failure(QStringLiteral("cannot write %1: %2").arg(target, systemError(code)),
                             problemOf(code));
}

// The path as Windows takes it: absolute, backslashes, and in the long form (\\?\) when it is
// near MAX_PATH, which the long form does not know.
std::wstring nativePath(const QString& path) {
    QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (native.size() >= MAX_PATH - 12 && !native.startsWith(QLatin1String("\\\\?\\"))) {
        if (native.startsWith(QLatin1String("\\\\")))
            native = QLatin1String("\\\\?\\UNC\\") + native.mid(2);
        else
            native = QLatin1String("\\\\?\\") + native;
    }
    return native.toStdWString();
}

std::int64_t nanoseconds(const LARGE_INTEGER& time) {
    return std::int64_t(time.QuadPart) * 100; // 100-nanosecond units
}

std::optional<FileStamp> stampOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(file, &information) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = information.dwVolumeSerialNumber;
    stamp.identity = (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    stamp.size =
        std::int64_t((std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    stamp.modifiedNs = nanoseconds(basic.LastWriteTime);
    stamp.changedNs = nanoseconds(basic.ChangeTime);
    return stamp;
}

bool heldOpen(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
           code == ERROR_LOCK_VIOLATION;
}

// Moves `from` to `to`, over a file there when `replace`, and tries again while another program
// holds the target open. 0, or the system's error code.
DWORD moveFile(const std::wstring& from, const std::wstring& to, bool replace) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const auto deadline = std::chrono::steady_clock::now() + kHeldOpenWait;
    auto pause = 5ms;
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags))
            return 0;
        const DWORD code = GetLastError();
        if (!heldOpen(code) || std::chrono::steady_clock::now() >= deadline)
            return code;
        QThread::msleep(std::uint32_t(pause.count()));
        pause = std::min<std::chrono::milliseconds>(pause * 2, 200ms);
    }
}

// A file that replaces another takes over the attributes the rename would drop (hidden,
// system, not indexed, archive). A read-only target is the user's refusal: nothing replaces
// it, and ERROR_FILE_READ_ONLY says why. 0, or the system's error code.
DWORD keepAttributesOf(const std::wstring& target, HANDLE part) {
    const DWORD old = GetFileAttributesW(target.c_str());
    if (old == INVALID_FILE_ATTRIBUTES || (old & FILE_ATTRIBUTE_DIRECTORY))
        return 0; // a new file, or a folder that the move refuses itself
    if (old & FILE_ATTRIBUTE_READONLY)
        return ERROR_FILE_READ_ONLY;
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(part, FileBasicInfo, &basic, sizeof basic))
        return 0;
    const DWORD wanted = (basic.FileAttributes & ~kKept) | (old & kKept);
    if (wanted == basic.FileAttributes)
        return 0;
    basic.FileAttributes = wanted ? wanted : FILE_ATTRIBUTE_NORMAL;
    // Times of 0 are left as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    SetFileInformationByHandle(part, FileBasicInfo, &basic, sizeof basic);
    return 0;
}

} // namespace

bool removeAbandonedPart(const QString& path) {
    // Shared with nobody: while its writer holds it open this fails (a sharing violation), and
    // once its writer has died it is deleted as this handle closes. A link is deleted as itself.
    const HANDLE file =
        CreateFileW(nativePath(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

std::optional<FileStamp> stampOf(const QString& path) {
    // Opened for its attributes only, shared every way: it stops no one, and no one stops it.
    const HANDLE file = CreateFileW(nativePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<FileStamp> stamp = stampOfHandle(file);
    CloseHandle(file);
    return stamp;
}

struct PartFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

PartFile::PartFile(QString target, QString temporary, std::unique_ptr<Handle> handle)
    : m_target(std::move(target))
    , m_temporary(std::move(temporary))
    , m_handle(std::move(handle)) {}

PartFile::~PartFile() {
    discard();
}

std::unique_ptr<PartFile> PartFile::create(const QString& target, IoResult* failure) {
    auto handle = std::make_unique<Handle>();
    DWORD code = ERROR_FILE_EXISTS;
    QString name;
    // A new name beside the target; CREATE_NEW never opens a file that is there already.
    for (int attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
        name = target + QStringLiteral(".%1.part")
                            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // Shared for deleting: the rename in commit() moves it while it is open here.
        handle->file = CreateFileW(nativePath(name).c_str(), GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        code = handle->file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (code != 0) {
        *failure = writeFailure(target, code);
        return nullptr;
    }
    return std::unique_ptr<PartFile>(new PartFile(target, name, std::move(handle)));
}

void PartFile::discard() {
    if (m_handle->file == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(m_handle->file);
    m_handle->file = INVALID_HANDLE_VALUE;
    DeleteFileW(nativePath(m_temporary).c_str());
}

IoResult PartFile::write(QByteArrayView bytes) {
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const DWORD chunk = DWORD(std::min<qsizetype>(left, 1 << 30));
        DWORD written = 0;
        const bool wrote = WriteFile(m_handle->file, p, chunk, &written, nullptr);
        if (!wrote || written == 0) {
            // Nothing written without an error: the disk took no more.
            const DWORD code = wrote ? DWORD(ERROR_DISK_FULL) : GetLastError();
            return writeFailure(m_target, code);
        }
        p += written;
        left -= written;
    }
    return {};
}

IoResult PartFile::write(std::span<const QByteArray> pieces) {
    for (const QByteArray& piece : pieces)
        if (IoResult written = write(QByteArrayView(piece)); !written)
            return written;
    return {};
}

void PartFile::reserve(std::int64_t size) {
    if (size <= 0)
        return;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = size;
    SetFileInformationByHandle(m_handle->file, FileAllocationInfo, &allocation, sizeof allocation);
}

void PartFile::startWriteBack(std::int64_t, std::int64_t) {}

// Windows writes through its cache here: unbuffered writes need a second handle with
// FILE_FLAG_NO_BUFFERING and sector-sized pieces, which is not done yet.
void PartFile::writePastTheCache() {}

IoResult PartFile::flush() {
    if (!FlushFileBuffers(m_handle->file))
        return writeFailure(m_target, GetLastError());
    return {};
}

PartFile::Committed PartFile::commit(bool replace) {
    const auto failed = [this](DWORD code) {
        discard();
        // What moveFile waited on and still met is another program's hold on the target.
        if (heldOpen(code))
            return Committed{Commit::Failed,
                             IoResult::failure(QStringLiteral("cannot write %1: it is open in "
                                                              "another program (%2)")
                                                   .arg(m_target, systemError(code)),
                                               IoProblem::HeldOpen),
                             std::nullopt};
        return Committed{Commit::Failed, writeFailure(m_target, code), std::nullopt};
    };
    if (m_handle->file == INVALID_HANDLE_VALUE)
        return failed(ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(m_handle->file))
        return failed(GetLastError());
    if (replace) {
        if (const DWORD refused = keepAttributesOf(nativePath(m_target), m_handle->file))
            return failed(refused);
    }
    const DWORD code = moveFile(nativePath(m_temporary), nativePath(m_target), replace);
    if (!replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
        discard();
        return {Commit::TargetExists, {}, std::nullopt};
    }
    if (code != 0)
        return failed(code);
    // The file is in place: its stamp comes from the file itself, still open here.
    const std::optional<FileStamp> stamp = stampOfHandle(m_handle->file);
    CloseHandle(m_handle->file);
    m_handle->file = INVALID_HANDLE_VALUE;
    return {Commit::Done, {}, stamp};
}
