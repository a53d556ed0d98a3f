#pragma once

#include "platform/system.h"

#include <filesystem>
#include <optional>
#include <string>

// A file read whole; nothing when it cannot be read or is larger than `limit`, with why in
// `failure` if given. A named pipe, a device or a folder of that name is never waited on:
// nothing, and a line says so.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         size_t limit = 64 * 1024 * 1024,
                                         platform::ReadFailure* failure = nullptr);

// Replaces the file whole (a temporary file of its own beside it, flushed to the disk, renamed
// over it, the folder flushed), so that no reader ever sees half of it. False when it could not.
bool writeWholeFile(const std::filesystem::path& path, const std::string& text);
// Makes the folder that `path` goes in again when it has gone: a disk cleaner may empty the
// cache while the service runs, and what it made is then made anew where it was.
void remakeFolderOf(const std::filesystem::path& path);

// Files made from another (a picture, a copy, a transcript) carry the stamp of what they were
// made from (its size, times and inode; platform::fileStamp) in NAME.source beside
// them. A made file is up to date while it is there and its source's stamp is the same: a
// source changed or replaced since, even by an older copy, is made from again.
bool isUpToDate(const std::filesystem::path& made, const std::filesystem::path& source);
// The stamp of a source as it is now: taken before the work that reads it, so that a change
// meanwhile shows as one.
std::string stampOf(const std::filesystem::path& source);
// Records that `made`, now in place, was made from a source with that stamp.
void stampMade(const std::filesystem::path& made, const std::string& sourceStamp);
// Writes a made file whole and stamps it; false when it could not be written.
bool keepMade(const std::filesystem::path& made, const std::string& text,
              const std::string& sourceStamp);

// Removes the temporary files (.part-*) that a service killed in mid-write left in `folder`.
void removePartFiles(const std::filesystem::path& folder);
