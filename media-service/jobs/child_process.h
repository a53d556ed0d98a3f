#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// How a program runs: how long it may take and how much of its output is kept.
struct ProgramLimits {
    std::chrono::milliseconds timeout{std::chrono::minutes(1)};
    // Standard output kept in ProgramRun::output; a run whose output passes it is killed
    // (tooMuchOutput).
    size_t outputLimit = 16 * 1024 * 1024;
    // When set, standard output goes here as it comes instead (and outputLimit does not apply);
    // returning false kills the run (tooMuchOutput).
    std::function<bool(std::string_view)> onOutput;
};

// One run of a program (ffprobe, ffmpeg, yt-dlp): an argument vector, never a shell, standard
// input from the null device. It ends when the program exits, when `stop` is requested, when it
// takes too long or says too much; in the last three cases the program is killed, with any
// program it started. A run whose stop is already requested never starts its program. The
// program dies with the service, even when the service is killed.
struct ProgramRun {
    bool started = false;
    bool missing = false; // not found: not beside the service, not on PATH, not at its path
    bool exited = false;  // by itself, with exitCode
    int exitCode = -1;
    bool stopped = false;
    bool timedOut = false;
    bool tooMuchOutput = false;
    std::string output;      // standard output, up to the limit
    std::string errorOutput; // the last kErrorTail bytes of standard error

    static constexpr size_t kErrorTail = 64 * 1024;

    bool ok() const { return exited && exitCode == 0; }
    // The last non-empty line of standard error.
    std::string lastErrorLine() const;
    // One line for an error answer: what went wrong with `program`.
    std::string failure(const std::string& program) const;
};

// Where a program is: a name without a folder is looked for beside the service's executable
// first (where a Windows user puts ffmpeg.exe), then on PATH; a path is taken as it is. Empty
// when there is no such program.
std::string locateProgram(const std::string& program);

// ffmpeg's or ffprobe's arguments `before`, the media file to read, then `after`. The file's
// name says it is a file (a name with a colon would be read as a protocol, "concat:", "http:"),
// and whatever it names inside (a playlist's segments and keys) is read only as files too.
std::vector<std::string> readingMedia(std::vector<std::string> before,
                                      const std::filesystem::path& file,
                                      const std::vector<std::string>& after = {});

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::stop_token& stop, const ProgramLimits& limits);
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::stop_token& stop, std::chrono::milliseconds timeout) {
    ProgramLimits limits;
    limits.timeout = timeout;
    return runProgram(program, arguments, stop, limits);
}
