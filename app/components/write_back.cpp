#include "write_back.h"

#include <QFileDevice>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#endif

namespace write_back {

void reserve([[maybe_unused]] QFileDevice& file, [[maybe_unused]] qint64 size) {
#if defined(Q_OS_LINUX)
    if (size > 0 && file.flush())
        // FALLOC_FL_KEEP_SIZE: the blocks are there, the file's length stays what was written,
        // so a transfer that breaks off leaves no zeros behind.
        fallocate(file.handle(), FALLOC_FL_KEEP_SIZE, 0, size);
#endif
}

void start([[maybe_unused]] QFileDevice& file, [[maybe_unused]] qint64 offset,
           [[maybe_unused]] qint64 length) {
#if defined(Q_OS_LINUX)
    if (length > 0 && file.flush())
        sync_file_range(file.handle(), offset, length, SYNC_FILE_RANGE_WRITE);
#endif
}

} // namespace write_back
