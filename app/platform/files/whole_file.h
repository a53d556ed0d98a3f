#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// What kind of failure a file operation met, for a reason told to the user in their words.
enum class IoProblem {
    None,
    Other,
    NoSpace,          // the disk is full (or the user's quota)
    NoAccess,         // no permission
    NoFolder,         // the folder is not there
    ReadOnly,         // a read-only file or disk
    HeldOpen,         // another program holds the file (Windows)
    ChangedMeanwhile, // another writer's version came first
};

// The outcome of a file operation: an error is a value that the caller sees, then logs. The
// error is the system's own words (for the console); the problem is its kind.
struct IoResult {
    bool ok = true;
    QString error;
    IoProblem problem = IoProblem::None;

    static IoResult failure(QString error, IoProblem problem = IoProblem::Other) {
        return {false, std::move(error), problem};
    }
    explicit operator bool() const { return ok; }
};

// What tells one version of a file from another without reading it: a file replaced, or
// written over with the same size and modification time (`cp -p`, `touch -r`, a file system
// with whole-second times), gets another identity or change time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t identity = 0; // the inode, or the file index
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The file's stamp, or nothing when there is no file there (or it cannot be looked at).
std::optional<FileStamp> stampOf(const QString& path);

// What replacing a file did.
struct Replaced {
    IoResult result;
    // The stamp of the file just put in place, taken from the file itself: nothing when the
    // write failed or was refused.
    std::optional<FileStamp> stamp;
    // Refused because the file was not the one expected: nothing was written.
    bool changedMeanwhile = false;
};

// Replaces the file whole with `bytes`: they go to a temporary file in the same folder, which
// is flushed to the disk, then renamed over the target, and the folder is flushed too. A reader
// sees the old content or the new, never a part. Every step is checked; on any failure the
// temporary file is removed, the target stays as it was, and the error says what the system
// said. The folder is never created.
Replaced replaceFile(const QString& path, QByteArrayView bytes);

// The same, only while the file is still the one `expected` describes (nothing: that there is
// no file). Another writer's version is never overwritten; the outcome says so.
Replaced replaceFileIfUnchanged(const QString& path, QByteArrayView bytes,
                                const std::optional<FileStamp>& expected);

// Part files left by a writer that was killed (a crash, a kill, a power cut) are removed by the
// next write of the same name and at the application's next start. A part file is held by its
// writer for as long as it is written (a lock on POSIX systems, a handle shared with nobody who
// would delete it on Windows), so a part that another running copy is still writing is never
// taken for a leftover. Each returns how many it removed.
//
// The part files of `target`, left beside it.
int removeLeftoverParts(const QString& target);
// The part files in `folder` of any target whose name ends with one of `suffixes` (".mp4").
int removeLeftoverPartsIn(const QString& folder, std::span<const QStringView> suffixes);

// A file that a download streams into: a temporary file beside its target, put in place whole
// by commit(), removed by discard() or when it is dropped uncommitted. Its calls come one at a
// time, from any thread (a download runs them in order in Qt's pool), commit() and discard()
// once the writing is over.
class PartFile {
public:
    // Creates the temporary file for `target`; nothing and `failure` set when it cannot be made.
    static std::unique_ptr<PartFile> create(const QString& target, IoResult* failure);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const QString& target() const { return m_target; }
    const QString& temporaryPath() const { return m_temporary; }

    IoResult write(QByteArrayView bytes);
    // The pieces one after another, in as few system calls as the system allows.
    IoResult write(std::span<const QByteArray> pieces);

    // Hints about a large file, where the system has them; neither changes what the file holds.
    // Reserves room for `size` bytes, the file's length staying what was written.
    void reserve(std::int64_t size);
    // Starts writing a range written already to the disk, without waiting for it, so that the
    // flush at the end finds little left to do.
    void startWriteBack(std::int64_t offset, std::int64_t length);
    // From here on, what is written goes to the disk past the system's cache, where the system
    // and the file system allow it (nothing changes where they do not): for a large file written
    // once from start to end, whose bytes nobody reads soon. Copying into the cache costs more
    // than the disk itself on many computers. The last block waits in memory for the flush.
    void writePastTheCache();
    // Waits until what was written is on the disk: commit() then has only the rest to do, for a
    // writer that must hold something else while the file is put in place.
    IoResult flush();

    enum class Commit { Done, TargetExists, Failed };
    struct Committed {
        Commit outcome = Commit::Failed;
        IoResult failure;               // when Failed
        std::optional<FileStamp> stamp; // of the file put in place, from the file itself
    };
    // Flushes the file to the disk and puts it in place, then flushes the folder. `replace`
    // false: a file at the target is left alone (TargetExists) and the temporary file goes,
    // decided in the one system call that puts the new file there. A failure leaves the target
    // as it was, but for one that only the folder's flush met: the new file is there then, with
    // its stamp, and not known to be on the disk. The part file is done with either way.
    Committed commit(bool replace);
    // Removes the temporary file; nothing is put in place.
    void discard();

private:
    struct Handle;
    PartFile(QString target, QString temporary, std::unique_ptr<Handle> handle);

    QString m_target;
    QString m_temporary;
    std::unique_ptr<Handle> m_handle;
};
