#pragma once

#include <QtGlobal>

class QFileDevice;

// Hints to the system about a large file being written, where it has them (Linux); elsewhere
// they do nothing. Neither changes what the file holds.
namespace write_back {

// Reserves room for a file that will hold `size` bytes, so that its blocks are allocated once.
void reserve(QFileDevice& file, qint64 size);

// Starts writing the given range, written already, to the disk without waiting for it, so that
// the sync at the file's end finds little left to do.
void start(QFileDevice& file, qint64 offset, qint64 length);

} // namespace write_back
