#pragma once

#include <QString>

// A file system of its own, a small tmpfs mounted over a test's folder, that can be filled to
// its last byte: what a full disk looks like to the application. Mounting needs the right to
// (root, or CAP_SYS_ADMIN); without it mounted() is false and whyNot() says so.
class FullDisk {
public:
    explicit FullDisk(QString folder);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }

    // Writes a filler file until the file system has no byte left.
    void fill();
    // Mounts it again read-only, as a write-protected medium is: false when that fails.
    bool makeReadOnly();
    // Removes the filler.
    void makeRoom();
    // The folder's files, the filler left out.
    QStringList files() const;

    static const QString kFiller;

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_whyNot;
};
