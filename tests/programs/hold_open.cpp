// Holds a file open the way an editor or a virus scanner does on Windows: shared for reading
// and writing, not for deletion, so that renaming another file over it fails. Prints "held"
// once it holds the file, and lets it go after MS milliseconds.
//   hold_open PATH MS

#include "platform/system.h"

#include <windows.h>

#include <charconv>
#include <cstdio>
#include <string>

int main(int argc, char* argv[]) try {
    const auto arguments = platform::commandLine(argc, argv);
    unsigned long ms = 0;
    if (arguments.size() != 3 ||
        std::from_chars(arguments[2].data(), arguments[2].data() + arguments[2].size(), ms).ec !=
            std::errc{})
        return 2;
    const std::filesystem::path path = platform::pathOf(arguments[1]);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    std::puts("held");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(ms));
    CloseHandle(file);
    return 0;
} catch (...) { // no memory for the arguments
    return 3;
}
