// Running a child process on Windows: CreateProcessW without a shell and without a console window,
// both outputs captured through pipes.
#include <windows.h>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "common/text.h"
#include "fs/permissions.h"

namespace quillvane {

namespace {

static_assert(CREATE_NO_WINDOW == 0x08000000);

IoError start_error(DWORD code, const std::string& program) {
    return io_error_from_code(std::error_code(static_cast<int>(code), std::system_category()),
                              path_from_utf8(program));
}

struct OwnedHandle {
    HANDLE h = nullptr;
    OwnedHandle() = default;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
        }
        h = nullptr;
    }
};

std::wstring widen(const std::string& s) {
    return path_from_utf8(s).wstring();
}

// One argument quoted so that CommandLineToArgvW (and the C runtime) gives it back unchanged.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            cmd.append(backslashes * 2 + 1, L'\\');
        } else {
            cmd.append(backslashes, L'\\');
        }
        backslashes = 0;
        cmd += c;
    }
    cmd.append(backslashes * 2, L'\\');
    cmd += L'"';
}

// A bare program name is taken from the system folder when it is there, so that a file of the same
// name in the current or the program's folder is never started in its place; otherwise the normal
// search applies.
std::wstring system_program(const std::wstring& name) {
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        return {};
    }
    wchar_t dir[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n > MAX_PATH) {
        return {};
    }
    std::wstring full = std::wstring(dir, n) + L"\\" + name;
    if (name.find(L'.') == std::wstring::npos) {
        full += L".exe";
    }
    const DWORD attrs = ::GetFileAttributesW(full.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
    }
    return full;
}

void read_all(HANDLE h, std::string& sink) {
    char buf[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof(buf), &got, nullptr) || got == 0) {
            return;
        }
        sink.append(buf, got);
    }
}

// Inheritable pipe ends exist only while a child is being started; one start at a time keeps
// another child from inheriting them (and holding a pipe open).
std::mutex& spawn_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

RunResult run_silent_raw(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw start_error(ERROR_INVALID_PARAMETER, "");
    }
    const std::wstring program = widen(args.front());
    std::wstring cmd;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            cmd += L' ';
        }
        append_quoted(cmd, widen(args[i]));
    }
    const std::wstring app = system_program(program);

    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;

    OwnedHandle out_r, out_w, err_r, err_w, in_null;
    PROCESS_INFORMATION pi{};
    {
        std::lock_guard guard(spawn_lock());
        if (!::CreatePipe(&out_r.h, &out_w.h, &inherit, 0) ||
            !::CreatePipe(&err_r.h, &err_w.h, &inherit, 0)) {
            throw start_error(::GetLastError(), args.front());
        }
        // Only the child's ends are inherited.
        ::SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
        in_null.h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);

        auto attempt = [&](bool hidden) -> bool {
            STARTUPINFOW si{};
            si.cb = sizeof(si);
            si.dwFlags = STARTF_USESTDHANDLES;
            if (hidden) {
                si.dwFlags |= STARTF_USESHOWWINDOW;
                si.wShowWindow = 0;  // SW_HIDE
            }
            si.hStdInput = in_null.h;
            si.hStdOutput = out_w.h;
            si.hStdError = err_w.h;
            std::wstring line = cmd;  // CreateProcessW may write into the command line
            return ::CreateProcessW(app.empty() ? nullptr : app.c_str(), line.data(), nullptr, nullptr, TRUE,
                                    hidden ? CREATE_NO_WINDOW : 0, nullptr, nullptr, &si, &pi) != FALSE;
        };
        if (!attempt(true) && !attempt(false)) {
            throw start_error(::GetLastError(), args.front());
        }
        // The parent's copies of the child's ends must go, or the reads below never see the end.
        out_w.reset();
        err_w.reset();
        in_null.reset();
    }
    OwnedHandle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;

    RunResult result;
    std::thread err_reader([&] { read_all(err_r.h, result.err); });
    read_all(out_r.h, result.out);
    err_reader.join();

    ::WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.h, &code)) {
        throw start_error(::GetLastError(), args.front());
    }
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace quillvane
