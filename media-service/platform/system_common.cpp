// What system.h means the same on every system, in its one form: the numeric addresses of a
// connection's ends, the folder lock's moves, and the files written whole and their stamps
// through the file library the application uses too (app/platform/files).

#include "platform/system.h"

#include "whole_file.h"

#include <QFile>

#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
#else
#include <netdb.h>
#include <sys/socket.h>
using NativeSocket = int;
#endif

namespace platform {
namespace {

// `of` is getsockname or getpeername.
template <typename AddressOf>
bool addressOf(AddressOf of, intptr_t socket, std::string& host, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char hostText[NI_MAXHOST], portText[NI_MAXSERV];
    if (of(NativeSocket(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, hostText, sizeof hostText,
                      portText, sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
    host = hostText;
    port = std::atoi(portText);
    return true;
}

} // namespace

bool localAddress(intptr_t socket, std::string& host, int& port) {
    return addressOf(::getsockname, socket, host, port);
}

bool remoteAddress(intptr_t socket, std::string& host, int& port) {
    return addressOf(::getpeername, socket, host, port);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_handle(other.m_handle)
    , m_name(other.m_name) {
    other.m_handle = -1;
    other.m_name = -1;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    std::swap(m_handle, other.m_handle);
    std::swap(m_name, other.m_name);
    return *this;
}

namespace {

QString qtPath(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

} // namespace

std::string fileStamp(const std::filesystem::path& file) {
    const auto stamp = ::stampOf(qtPath(file));
    if (!stamp)
        return {};
    return std::to_string(stamp->size) + ":" + std::to_string(stamp->modifiedNs) + ":" +
           std::to_string(stamp->device) + ":" + std::to_string(stamp->identity) + ":" +
           std::to_string(stamp->changedNs);
}

std::optional<std::string> replaceFile(const std::filesystem::path& path,
                                       const std::string& bytes) {
    const Replaced replaced =
        ::replaceFile(qtPath(path), QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (replaced.result)
        return std::nullopt;
    return replaced.result.error.toStdString();
}

void removeLeftoverWholeFileParts(const std::filesystem::path& folder) {
    const QStringView anyTarget[] = {u""};
    ::removeLeftoverPartsIn(qtPath(folder), anyTarget);
}

struct StagedFile::Part {
    std::unique_ptr<PartFile> file;
};

std::unique_ptr<StagedFile> StagedFile::stage(const std::filesystem::path& path,
                                              const std::string& bytes, std::string& failure) {
    const QString target = qtPath(path);
    ::removeLeftoverParts(target);
    IoResult result;
    auto part = std::make_unique<Part>();
    part->file = PartFile::create(target, &result);
    if (part->file) {
        result = part->file->write(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        if (result)
            result = part->file->flush();
    }
    if (!result) {
        failure = result.error.toStdString();
        return nullptr;
    }
    return std::unique_ptr<StagedFile>(new StagedFile(std::move(part)));
}

StagedFile::StagedFile(std::unique_ptr<Part> part)
    : m_part(std::move(part)) {}

StagedFile::~StagedFile() = default; // an uncommitted part file goes with it

std::optional<std::string> StagedFile::putInPlace() {
    const PartFile::Committed committed = m_part->file->commit(/*replace=*/true);
    if (committed.outcome == PartFile::Commit::Done)
        return std::nullopt;
    return committed.failure.error.toStdString();
}

// Qt maps a file on both systems (mmap; CreateFileMapping and MapViewOfFile): the view lasts
// until the file object goes.
struct MappedFile::Handle {
    QFile file;
};

std::unique_ptr<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    auto handle = std::make_unique<Handle>();
    handle->file.setFileName(qtPath(path));
    if (!handle->file.open(QIODevice::ReadOnly) || handle->file.size() <= 0)
        return nullptr;
    const qint64 size = handle->file.size();
    uchar* view = handle->file.map(0, size);
    if (!view)
        return nullptr;
    const std::string_view bytes(reinterpret_cast<const char*>(view), size_t(size));
    return std::unique_ptr<MappedFile>(new MappedFile(std::move(handle), bytes));
}

MappedFile::MappedFile(std::unique_ptr<Handle> handle, std::string_view bytes)
    : m_handle(std::move(handle))
    , m_bytes(bytes) {}

MappedFile::~MappedFile() = default;

} // namespace platform
