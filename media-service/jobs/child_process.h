#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

// One run of a program (ffprobe, ffmpeg, yt-dlp): an argument vector, never a shell. It ends
// when the program exits, when `stop` is requested, or when `timeout` has passed; in the last two
// cases the program is killed, with any program it started.
struct ProgramRun {
    bool started = false;
    bool exited = false; // by itself, with exitCode
    int exitCode = -1;
    bool stopped = false;
    bool timedOut = false;
    std::string output;      // standard output, whole
    std::string errorOutput; // standard error, whole

    bool ok() const { return exited && exitCode == 0; }
    // The last non-empty line of standard error.
    std::string lastErrorLine() const;
    // One line for an error answer: what went wrong with `program`.
    std::string failure(const std::string& program) const;
};

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::stop_token& stop, std::chrono::milliseconds timeout);
