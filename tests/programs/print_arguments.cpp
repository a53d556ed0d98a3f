// Writes each of its arguments to standard output, as UTF-8, each followed by a NUL byte: what
// a program that the service runs receives, byte for byte. On Windows the arguments are read
// from the wide command line, so this shows what CommandLineToArgvW made of the service's.

#include "platform/system.h"

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char* argv[]) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); // a line break is one byte, as it was given
#endif
    const auto arguments = platform::commandLine(argc, argv);
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::fwrite(arguments[i].data(), 1, arguments[i].size(), stdout);
        std::fputc('\0', stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
