#include "full_disk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

const QString FullDisk::kFiller = QStringLiteral("filler");

FullDisk::FullDisk(QString folder)
    : m_folder(std::move(folder)) {
    const QByteArray path = QFile::encodeName(m_folder);
    if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") == 0)
        m_mounted = true;
    else
        m_whyNot = QStringLiteral("cannot mount a tmpfs on %1 (%2): it needs root")
                       .arg(m_folder, qt_error_string(errno));
}

FullDisk::~FullDisk() {
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

void FullDisk::fill() {
    const QByteArray path = QFile::encodeName(m_folder + QLatin1Char('/') + kFiller);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    static const char block[4096] = {};
    // Whole blocks, then single bytes: the last page's room goes too.
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
}

bool FullDisk::makeReadOnly() {
    return m_mounted && ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs",
                                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

void FullDisk::makeRoom() {
    QFile::remove(m_folder + QLatin1Char('/') + kFiller);
}

QStringList FullDisk::files() const {
    QStringList out =
        QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    out.removeAll(kFiller);
    return out;
}
