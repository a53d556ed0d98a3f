// The calls of POSIX systems (Linux first) behind whole_file.h.

#include "whole_file.h"

#include "abandoned_part.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

QString systemError(int code) {
    return qt_error_string(code);
}

IoProblem problemOf(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return IoProblem::NoSpace;
    case EACCES:
    case EPERM:
        return IoProblem::NoAccess;
    case ENOENT:
    case ENOTDIR:
        return IoProblem::NoFolder;
    case EROFS:
        return IoProblem::ReadOnly;
    default:
        return IoProblem::Other;
    }
}

// A write of `target` that failed with the system's error `code`.
IoResult writeFailure(const QString& target, int code) {
    return IoResult::failure(QStringLiteral("cannot write %1: %2").arg(target, systemError(code)),
                             problemOf(code));
}

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stampFrom(const struct stat& status) {
    return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino),
            std::int64_t(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

// Flushes the folder's entries, so that a rename in it is on the disk as well as the file.
bool syncFolder(const QString& file, int* error) {
    const QByteArray folder = nativePath(QFileInfo(file).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL; // some file systems cannot
    *error = errno;
    ::close(fd);
    return synced;
}

// Puts `from` at `to` unless something is there: in one step where the file system allows.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
#endif
    // A hard link fails when the target exists, as one step too.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
    // A file system with neither (FAT on a USB stick): looked at, then renamed.
    struct stat status {};
    if (::lstat(to.constData(), &status) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// A file that replaces another takes over its permission bits, and its owner and group as far
// as this process may give them: a file the user made private stays private. A new file keeps
// what create() gave it.
void keepModeOf(const QByteArray& target, int fd) {
    struct stat old {};
    if (::lstat(target.constData(), &old) != 0 || !S_ISREG(old.st_mode))
        return;
    struct stat part {};
    if (::fstat(fd, &part) != 0)
        return;
    // The owner first: a change of owner clears the set-id bits that the mode then restores.
    if (old.st_uid != part.st_uid || old.st_gid != part.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && old.st_gid != part.st_gid)
            (void)::fchown(fd, uid_t(-1), old.st_gid); // a group of the user's own
    }
    ::fchmod(fd, old.st_mode & 07777);
}

} // namespace

bool removeAbandonedPart(const QString& path) {
    const QByteArray native = nativePath(path);
    const int fd =
        ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {};
    struct stat named {};
    // Its writer's lock goes with the writer: one that can be taken is a dead writer's file. The
    // name must still be that file's when it is removed.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(native.constData(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        removed = ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}

std::optional<FileStamp> stampOf(const QString& path) {
    struct stat status {};
    if (::stat(nativePath(path).constData(), &status) != 0)
        return std::nullopt;
    return stampFrom(status);
}

namespace {

// Writes all of `length` bytes at `offset`: 0, or the system's error.
int writeAllAt(int fd, const char* bytes, size_t length, std::int64_t offset) {
    for (size_t done = 0; done < length;) {
        const ssize_t written =
            ::pwrite(fd, bytes + done, length - done, off_t(offset + std::int64_t(done)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        done += size_t(written);
    }
    return 0;
}

// Writes that go past the system's cache (O_DIRECT): through a second descriptor of the same
// file, from a buffer of whole blocks at offsets of whole blocks. What fills whole blocks is
// sent; the rest of a block waits in the buffer for more, and at the end goes through the cache
// (rest(), written by the caller).
class DirectWriter {
public:
    static constexpr size_t kBlock = 4096;     // a multiple of every disk's block
    static constexpr size_t kBuffer = 2 << 20; // of whole blocks

    // Nothing where the file system refuses direct writes (tmpfs, some network file systems).
    static std::unique_ptr<DirectWriter> open(const QByteArray& path, std::int64_t offset) {
#if defined(O_DIRECT)
        if (offset % std::int64_t(kBlock) != 0)
            return nullptr;
        void* buffer = std::aligned_alloc(kBlock, kBuffer);
        if (!buffer)
            return nullptr;
        const int fd = ::open(path.constData(), O_WRONLY | O_DIRECT | O_CLOEXEC);
        if (fd < 0) {
            std::free(buffer);
            return nullptr;
        }
        return std::unique_ptr<DirectWriter>(
            new DirectWriter(fd, static_cast<char*>(buffer), offset));
#else
        (void)path;
        (void)offset;
        return nullptr;
#endif
    }

    ~DirectWriter() {
        ::close(m_fd);
        std::free(m_buffer);
    }
    DirectWriter(const DirectWriter&) = delete;
    DirectWriter& operator=(const DirectWriter&) = delete;

    // The pieces one after another, every whole block of them sent: 0, or the system's error
    // (the file is not whole after it).
    template <typename Pieces> int write(const Pieces& pieces) {
        for (QByteArrayView piece : pieces) {
            while (!piece.isEmpty()) {
                const size_t taken = std::min(size_t(piece.size()), kBuffer - m_filled);
                std::memcpy(m_buffer + m_filled, piece.data(), taken);
                m_filled += taken;
                piece = piece.sliced(qsizetype(taken));
                if (m_filled == kBuffer)
                    if (const int error = send(kBuffer))
                        return error;
            }
        }
        return send(m_filled - m_filled % kBlock);
    }

    // The end of the file, short of a whole block, and where it goes.
    QByteArrayView rest() const {
        return {m_buffer, qsizetype(m_filled)};
    }
    std::int64_t restOffset() const {
        return m_offset;
    }

private:
    DirectWriter(int fd, char* buffer, std::int64_t offset)
        : m_fd(fd)
        , m_buffer(buffer)
        , m_offset(offset) {}

    // Writes the buffer's first `length` bytes (whole blocks); the rest moves to its start.
    int send(size_t length) {
        if (const int error = writeAllAt(m_fd, m_buffer, length, m_offset))
            return error;
        m_offset += std::int64_t(length);
        m_filled -= length;
        std::memmove(m_buffer, m_buffer + length, m_filled);
        return 0;
    }

    int m_fd;
    char* m_buffer;
    size_t m_filled = 0;
    std::int64_t m_offset; // where the buffer's first byte goes
};

} // namespace

struct PartFile::Handle {
    int fd = -1;
    std::unique_ptr<DirectWriter> direct;
    bool directTried = false;
    int directFailure = 0; // a write past the cache failed: the file is not whole

    bool writesDirect() const { return direct || directFailure; }

    // 0, or the system's error; once a write past the cache failed, every later call fails.
    template <typename Pieces> int writeDirect(const Pieces& pieces) {
        if (!directFailure)
            directFailure = direct->write(pieces);
        return directFailure;
    }

    // What the direct writer holds goes through the cache at its place, and the writing goes
    // on through `fd`: before a flush, a commit, or anything else that needs the whole file.
    int endDirect() {
        if (directFailure || !direct)
            return directFailure;
        const std::unique_ptr<DirectWriter> writer = std::move(direct);
        const QByteArrayView rest = writer->rest();
        directFailure = writeAllAt(fd, rest.data(), size_t(rest.size()), writer->restOffset());
        if (!directFailure && ::lseek(fd, off_t(writer->restOffset() + rest.size()), SEEK_SET) < 0)
            directFailure = errno;
        return directFailure;
    }
};

PartFile::PartFile(QString target, QString temporary, std::unique_ptr<Handle> handle)
    : m_target(std::move(target))
    , m_temporary(std::move(temporary))
    , m_handle(std::move(handle)) {}

PartFile::~PartFile() {
    discard();
}

std::unique_ptr<PartFile> PartFile::create(const QString& target, IoResult* failure) {
    // A unique name beside the target, in one step with the file's creation, then held with a
    // lock for as long as it is written, so that no one takes it for a killed writer's leftover.
    // A cleaner may have come between the two steps: a file that has no name any more is made
    // again.
    QByteArray name;
    auto handle = std::make_unique<Handle>();
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = nativePath(target) + ".XXXXXX.part";
        handle->fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
        if (handle->fd < 0) {
            *failure = writeFailure(target, errno);
            return nullptr;
        }
        struct stat status {};
        while (::flock(handle->fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (::fstat(handle->fd, &status) == 0 && status.st_nlink > 0)
            break;
        ::close(handle->fd);
        handle->fd = -1;
    }
    if (handle->fd < 0) {
        *failure = writeFailure(target, EEXIST);
        return nullptr;
    }
    // What mkstemp gives is for its owner only; a download is an ordinary file of the user's.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(handle->fd, 0666 & ~mask);
    return std::unique_ptr<PartFile>(
        new PartFile(target, QFile::decodeName(name), std::move(handle)));
}

void PartFile::discard() {
    m_handle->direct.reset();
    if (m_handle->fd < 0)
        return;
    ::close(m_handle->fd);
    m_handle->fd = -1;
    ::unlink(nativePath(m_temporary).constData());
}

IoResult PartFile::write(QByteArrayView bytes) {
    if (m_handle->writesDirect()) {
        if (const int error = m_handle->writeDirect(std::array{bytes}))
            return writeFailure(m_target, error); // and the commit fails
        return {};
    }
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_handle->fd, p, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return writeFailure(m_target, written < 0 ? errno : ENOSPC);
        p += written;
        left -= written;
    }
    return {};
}

IoResult PartFile::write(std::span<const QByteArray> pieces) {
    if (m_handle->writesDirect()) {
        if (const int error = m_handle->writeDirect(pieces))
            return writeFailure(m_target, error);
        return {};
    }
    // writev takes at most IOV_MAX pieces a call, and may write part of them.
    std::vector<iovec> left;
    left.reserve(pieces.size());
    for (const QByteArray& piece : pieces)
        if (!piece.isEmpty())
            left.push_back({const_cast<char*>(piece.constData()), size_t(piece.size())});
    size_t first = 0;
    while (first < left.size()) {
        const int count = int(std::min<size_t>(left.size() - first, IOV_MAX));
        const ssize_t written = ::writev(m_handle->fd, left.data() + first, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return writeFailure(m_target, written < 0 ? errno : ENOSPC);
        for (auto done = size_t(written); done > 0;) {
            iovec& piece = left[first];
            const size_t taken = std::min(done, piece.iov_len);
            piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
            piece.iov_len -= taken;
            done -= taken;
            if (piece.iov_len == 0)
                ++first;
        }
    }
    return {};
}

void PartFile::reserve([[maybe_unused]] std::int64_t size) {
#if defined(__linux__)
    // FALLOC_FL_KEEP_SIZE: the blocks are there, the file's length stays what was written, so a
    // transfer that breaks off leaves no zeros behind.
    if (size > 0)
        ::fallocate(m_handle->fd, FALLOC_FL_KEEP_SIZE, 0, size);
#endif
}

void PartFile::startWriteBack([[maybe_unused]] std::int64_t offset,
                              [[maybe_unused]] std::int64_t length) {
#if defined(__linux__)
    if (length > 0)
        ::sync_file_range(m_handle->fd, offset, length, SYNC_FILE_RANGE_WRITE);
#endif
}

void PartFile::writePastTheCache() {
    if (m_handle->fd < 0 || std::exchange(m_handle->directTried, true))
        return;
    const off_t offset = ::lseek(m_handle->fd, 0, SEEK_CUR);
    if (offset >= 0)
        m_handle->direct = DirectWriter::open(nativePath(m_temporary), offset);
}

IoResult PartFile::flush() {
    if (const int error = m_handle->endDirect())
        return writeFailure(m_target, error);
    if (::fsync(m_handle->fd) != 0)
        return writeFailure(m_target, errno);
    return {};
}

PartFile::Committed PartFile::commit(bool replace) {
    const auto failed = [this](int code) {
        discard();
        return Committed{Commit::Failed, writeFailure(m_target, code), std::nullopt};
    };
    if (m_handle->fd < 0)
        return failed(EBADF);
    if (const int error = m_handle->endDirect())
        return failed(error);
    if (::fsync(m_handle->fd) != 0)
        return failed(errno);
    const QByteArray from = nativePath(m_temporary);
    const QByteArray to = nativePath(m_target);
    if (replace) {
        keepModeOf(to, m_handle->fd);
        if (::rename(from.constData(), to.constData()) != 0)
            return failed(errno);
    } else if (const int code = renameNoReplace(from, to); code == EEXIST) {
        discard();
        return {Commit::TargetExists, {}, std::nullopt};
    } else if (code != 0) {
        return failed(code);
    }
    // The file is in place: its stamp comes from the file itself, after the rename (which
    // changes its change time), before anyone else can have replaced it.
    std::optional<FileStamp> stamp;
    struct stat status {};
    if (::fstat(m_handle->fd, &status) == 0)
        stamp = stampFrom(status);
    const int closed = ::close(m_handle->fd) == 0 ? 0 : errno;
    m_handle->fd = -1;
    int folderError = 0;
    if (closed == 0 || closed == EINTR) // the data were flushed already
        if (syncFolder(m_target, &folderError))
            return {Commit::Done, {}, stamp};
    return {Commit::Failed, writeFailure(m_target, closed != 0 ? closed : folderError), stamp};
}
