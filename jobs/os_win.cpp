// The jobs layer's OS calls on Windows.
// windows.h first: the other SDK headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <system_error>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "jobs/os.h"

namespace quillvane {

namespace {

IoError last_error(const std::filesystem::path& path) {
    return io_error_from_code(std::error_code(static_cast<int>(::GetLastError()), std::system_category()),
                              path);
}

}  // namespace

bool _is_reparse_point(const std::filesystem::path& p) {
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::optional<std::filesystem::path> _process_start_argument() {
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

std::tm _local_time(std::time_t t) {
    std::tm out{};
    if (::localtime_s(&out, &t) != 0) {
        ::gmtime_s(&out, &t);
    }
    return out;
}

}  // namespace quillvane
