// Terminal access on Windows: the console input with echo off, C run-time descriptors for --password-fd.
#include <windows.h>

#include <io.h>
#include <stdlib.h>

#include <vector>

#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/terminal.h"

namespace quillvane::cli {

namespace {

// A line may hold at most 65535 bytes before its newline: the size test comes ahead of the newline
// test, so once 65536 bytes are stored the next read ends in nullopt, whatever it brings.
constexpr std::size_t MAX_SECRET_LINE = 65536;
constexpr DWORD INTERRUPT_POLL_MS = 100;

}  // namespace

// Asks for a single byte per read, so that what follows the newline stays in the descriptor for a
// later reader. End of input closes the line just as a newline does.
std::optional<SecretBytes> read_secret_line(int fd) {
    std::vector<std::uint8_t> line;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const bool is_pipe = h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_PIPE;
    for (;;) {
        // A pipe that never delivers a line must not outlast Ctrl-C: it is read only once it holds a
        // byte (or is broken), and the interrupt is looked at in between.
        if (InterruptWatch::interrupted()) {
            // Growing the size to the capacity moves nothing, and lets the wipe cover the whole
            // current buffer rather than only the bytes in use.
            line.resize(line.capacity());
            secure_wipe(line.data(), line.size());
            throw SetupInterrupted();
        }
        if (is_pipe) {
            DWORD available = 0;
            // A failed peek, as on a broken pipe, falls through to _read, which then reports the
            // end or the error; sleeping here instead would loop until Ctrl-C.
            if (::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) && available == 0) {
                ::Sleep(INTERRUPT_POLL_MS);
                continue;
            }
        }
        unsigned char c = 0;
        const int n = ::_read(fd, &c, 1);
        if (n < 0 || line.size() >= MAX_SECRET_LINE) {
            line.resize(line.capacity());
            secure_wipe(line.data(), line.size());
            return std::nullopt;
        }
        if (n == 0 || c == '\n') {
            return _secret_from_line(line);
        }
        line.push_back(c);
    }
}

PromptResult prompt_secret(const std::string& prompt, SecretBytes& out) {
    // Opening the console by its device name reaches the user even when standard input or output
    // is redirected.
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE con_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE || con_out == INVALID_HANDLE_VALUE) {
        if (in != INVALID_HANDLE_VALUE) {
            CloseHandle(in);
        }
        if (con_out != INVALID_HANDLE_VALUE) {
            CloseHandle(con_out);
        }
        return PromptResult::NO_TERMINAL;
    }
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    DWORD written = 0;
    WriteConsoleA(con_out, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    // Only the echo bit is cleared; the other input modes stay as found, and the saved mode is put
    // back right after the read, before its result is looked at.
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    // Read as UTF-16 and convert, so that any character the console can type reaches the key schedule.
    std::vector<wchar_t> wide(1024);
    DWORD got = 0;
    const BOOL ok = ReadConsoleW(in, wide.data(), static_cast<DWORD>(wide.size()), &got, nullptr);
    SetConsoleMode(in, mode);
    // With echo off the user's Enter does not move the cursor, so the line break is written here.
    WriteConsoleA(con_out, "\r\n", 2, &written, nullptr);
    CloseHandle(in);
    CloseHandle(con_out);
    if (!ok) {
        SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
        return PromptResult::INTERRUPTED;
    }
    while (got > 0 && (wide[got - 1] == L'\n' || wide[got - 1] == L'\r')) {
        --got;
    }
    // The first call only measures and the second fills. Typing U+00E9 and Enter gives got = 3,
    // trimmed to 1, and len = 2 bytes. An empty entry gives len 0 and skips the second call.
    const int len =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(got), nullptr, 0, nullptr, nullptr);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(len > 0 ? len : 0));
    if (len > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(got),
                            reinterpret_cast<char*>(line.data()), len, nullptr, nullptr);
    }
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    out = _secret_from_line(line);
    return PromptResult::OK;
}

void remove_environment_variable(const char* name) {
    // In the Windows run-time an empty value deletes the variable instead of setting it to empty.
    _putenv_s(name, "");
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so a redirected stderr gives false.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // Both window edges are inclusive, hence the + 1: columns 0 to 119 make 120.
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}

}  // namespace quillvane::cli
