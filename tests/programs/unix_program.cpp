// Under Wine, a Windows name for a program of the machine that runs the tests: built as
// ffmpeg.exe, ffprobe.exe, espeak-ng.exe and yt-dlp.exe, it starts /usr/bin/NAME (yt-dlp, a
// Python script, through python3) with the same arguments and standard handles and ends with
// its exit code. There is no Windows build of these
// programs here, and the Windows suite needs real media and a real ffmpeg behind the service's
// Windows process code; the machine's own programs run fine from a Windows process under Wine,
// but read Unix paths, so every argument that is a Windows path (C:\..., also behind "file:")
// is handed over as the Unix path Wine maps it to.
//   built with UNIX_PROGRAM="/usr/bin/ffmpeg", and UNIX_SCRIPT="/usr/bin/yt-dlp" for a script
// Wine starts a Unix program from a Windows process but neither waits for it nor tells its exit
// code: /bin/sh runs it and writes its exit code into a file that this program waits for (the
// program and its arguments reach the shell as its own arguments, never inside its script). A
// Windows process that kills this one (the service's Job Object) leaves the Unix program to end
// by itself: Wine keeps no Unix process in a job.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using UnixName = char*(__cdecl*)(const wchar_t*);
using DosName = wchar_t*(__cdecl*)(const char*);

template <typename F> F wineCall(const char* name) {
    return reinterpret_cast<F>( // NOLINT(bugprone-casting-through-void)
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), name)));
}

std::wstring wide(const std::string& utf8) {
    std::wstring text;
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    text.resize(size > 0 ? static_cast<size_t>(size - 1) : 0);
    if (size > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text.data(), size);
    return text;
}

bool isWindowsPath(const std::wstring& text) {
    return text.size() >= 3 && iswalpha(text[0]) && text[1] == L':' &&
           (text[2] == L'\\' || text[2] == L'/');
}

// The Unix path of a Windows one. Wine maps a file that does not exist yet (an output) only
// through its folder, so the folder is mapped and the last name appended as it is.
std::wstring unixPathOf(const std::wstring& path, UnixName unixName) {
    if (char* unixPath = unixName(path.c_str())) {
        std::wstring result = wide(unixPath);
        HeapFree(GetProcessHeap(), 0, unixPath);
        return result;
    }
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash < 2)
        return path;
    const std::wstring folder = unixPathOf(path.substr(0, slash), unixName);
    return folder == path.substr(0, slash) ? path : folder + L'/' + path.substr(slash + 1);
}

// The argument as the Unix program reads it: a Windows path made a Unix one, the rest as it is.
std::wstring translated(const std::wstring& argument, UnixName unixName) {
    for (const std::wstring_view prefix : {std::wstring_view(), std::wstring_view(L"file:")}) {
        if (argument.compare(0, prefix.size(), prefix) != 0 ||
            !isWindowsPath(argument.substr(prefix.size())))
            continue;
        std::wstring result(prefix);
        result += unixPathOf(argument.substr(prefix.size()), unixName);
        return result;
    }
    return argument;
}

// One argument quoted as CommandLineToArgvW and the C runtime split a command line.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

} // namespace

int main() {
    const auto unixName = wineCall<UnixName>("wine_get_unix_file_name");
    const auto dosName = wineCall<DosName>("wine_get_dos_file_name");
    if (unixName == nullptr || dosName == nullptr) {
        std::fputs("unix_program: not running under Wine\n", stderr);
        return 127;
    }
    // The file that the exit code is written to, made empty first so that its name is ours.
    wchar_t folder[MAX_PATH + 1];
    wchar_t reserved[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 ||
        GetTempFileNameW(folder, L"ux", 0, reserved) == 0)
        return 127;
    const std::wstring done = std::wstring(reserved) + L".code";
    char* unixReserved = unixName(reserved);
    if (unixReserved == nullptr)
        return 127;

    std::wstring line = L"/bin/sh -c ";
    appendQuoted(
        line, L"code=$1; shift; \"$@\"; echo $? >\"$code.part\"; mv \"$code.part\" \"$code.code\"");
    line += L" sh ";
    appendQuoted(line, wide(unixReserved));
    HeapFree(GetProcessHeap(), 0, unixReserved);
    line += L' ';
    appendQuoted(line, wide(UNIX_PROGRAM));
#ifdef UNIX_SCRIPT
    line += L' ';
    appendQuoted(line, wide(UNIX_SCRIPT));
#endif
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) {
        line += L' ';
        appendQuoted(line, translated(arguments[i], unixName));
    }
    LocalFree(arguments);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    wchar_t* shell = dosName("/bin/sh");
    const bool started =
        shell != nullptr && CreateProcessW(shell, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                           nullptr, &startup, &process);
    HeapFree(GetProcessHeap(), 0, shell);
    if (!started) {
        std::fprintf(stderr, "unix_program: cannot start %s (error %lu)\n", UNIX_PROGRAM,
                     GetLastError());
        DeleteFileW(reserved);
        return 127;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    while (GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES)
        Sleep(10);
    int code = 127;
    if (FILE* file = _wfopen(done.c_str(), L"r")) {
        if (std::fscanf(file, "%d", &code) != 1)
            code = 127;
        std::fclose(file);
    }
    DeleteFileW(done.c_str());
    DeleteFileW(reserved);
    return code;
}
