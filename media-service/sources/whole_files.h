#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A file read whole; nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Replaces the file whole: the text goes to a temporary name in the same folder, then takes the
// file's name, so that no reader ever sees half of it. False when it could not.
bool writeWholeFile(const std::filesystem::path& path, const std::string& text);

// Whether a file made from `source` (a picture, a copy, a transcript) is there and no older than
// it: a source changed since has to be made from again.
bool isUpToDate(const std::filesystem::path& made, const std::filesystem::path& source);
