// The operating system's calls beyond the file system, on Windows.
// windows.h first: the other SDK headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "fs/system.h"

namespace quillvane::os {

std::optional<std::filesystem::path> process_start_argument() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> first;
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != L'\0') {
        first = std::filesystem::path(std::wstring(argv[0]));
    }
    ::LocalFree(argv);
    return first;
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    if (::localtime_s(&out, &t) != 0) {
        ::gmtime_s(&out, &t);
    }
    return out;
}

}  // namespace quillvane::os
