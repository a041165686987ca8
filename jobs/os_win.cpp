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

std::optional<std::filesystem::path> _running_executable() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            return std::nullopt;
        }
        if (n < buf.size()) {
            return std::filesystem::path(std::wstring(buf.data(), n));
        }
        if (buf.size() >= 32768) {
            return std::nullopt;
        }
        buf.resize(buf.size() * 2);
    }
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

AppendFile AppendFile::open(const std::filesystem::path& path) {
    HANDLE h =
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw last_error(path);
    }
    return AppendFile(h, path);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, CLOSED)), path_(std::move(other.path_)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, CLOSED);
        path_ = std::move(other.path_);
    }
    return *this;
}

AppendFile::~AppendFile() {
    close();
}

bool AppendFile::is_open() const {
    return handle_ != CLOSED;
}

std::uint64_t AppendFile::size() {
    LARGE_INTEGER n{};
    if (!::GetFileSizeEx(handle_, &n)) {
        throw last_error(path_);
    }
    return static_cast<std::uint64_t>(n.QuadPart);
}

void AppendFile::write_all(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t left = data.size() - done;
        const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!::WriteFile(handle_, data.data() + done, want, &wrote, nullptr)) {
            throw last_error(path_);
        }
        if (wrote == 0) {
            throw io_error_from_code(std::make_error_code(std::errc::io_error), path_);
        }
        done += wrote;
    }
}

void AppendFile::close() noexcept {
    if (handle_ != CLOSED) {
        ::CloseHandle(handle_);
        handle_ = CLOSED;
    }
}

}  // namespace quillvane
