// File over a Windows handle.
#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/errors.h"
#include "fs/file.h"
#include "fs/platform_win.h"

namespace quillvane {

namespace {

IoError last_error(const std::filesystem::path& path) {
    return io_error_from_code(std::error_code(static_cast<int>(::GetLastError()), std::system_category()),
                              path);
}

File::Handle open_or_throw(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags) {
    const HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw last_error(path);
    }
    return h;
}

// The same for a file the system reads or appends to: what was opened must be a file on a disk, not
// a pipe, a console or another device.
File::Handle open_regular_or_throw(const std::filesystem::path& path, DWORD access, DWORD share,
                                   DWORD disposition, DWORD flags) {
    const HANDLE h = open_or_throw(path, access, share, disposition, flags);
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        throw not_a_regular_file(path);
    }
    return h;
}

// Largest single transfer handed to ReadFile/WriteFile (their counts are 32-bit).
constexpr std::size_t MAX_STEP = 1U << 30;

}  // namespace

File File::open_read(const std::filesystem::path& path) {
    // Sharing delete and write lets other programs rename or replace the file while it is read.
    return File(
        open_regular_or_throw(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN),
        path);
}

File File::create_truncate(const std::filesystem::path& path) {
    return File(open_or_throw(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL),
                path);
}

File File::open_append(const std::filesystem::path& path) {
    return File(open_regular_or_throw(path, FILE_APPEND_DATA | GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL),
                path);
}

File File::create_new(const std::filesystem::path& path) {
    // An existing entry of any kind, a link or junction included, is refused, and none is followed.
    return File(open_or_throw(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT),
                path);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close_quietly();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File() {
    close_quietly();
}

os::FileIdentity File::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info)) {
        throw last_error(path_);
    }
    return os::identity_from_info(info);
}

bool File::is_open() const {
    return handle_ != nullptr;
}

std::size_t File::read(std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        const DWORD step = static_cast<DWORD>(std::min(buf.size() - done, MAX_STEP));
        DWORD got = 0;
        if (!::ReadFile(handle_, buf.data() + done, step, &got, nullptr)) {
            throw last_error(path_);
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

void File::write(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD step = static_cast<DWORD>(std::min(data.size() - done, MAX_STEP));
        DWORD put = 0;
        if (!::WriteFile(handle_, data.data() + done, step, &put, nullptr)) {
            throw last_error(path_);
        }
        if (put == 0) {
            throw io_error_from_code(std::error_code(ERROR_WRITE_FAULT, std::system_category()), path_);
        }
        done += put;
    }
}

void File::write_back_early() {
    // No ranged write-back here: the fsync at the end writes everything.
}

void File::seek(std::uint64_t pos) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(pos);
    if (!::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) {
        throw last_error(path_);
    }
}

std::uint64_t File::tell() {
    LARGE_INTEGER zero{};
    LARGE_INTEGER now{};
    if (!::SetFilePointerEx(handle_, zero, &now, FILE_CURRENT)) {
        throw last_error(path_);
    }
    return static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t File::size() {
    LARGE_INTEGER sz{};
    if (!::GetFileSizeEx(handle_, &sz)) {
        throw last_error(path_);
    }
    return static_cast<std::uint64_t>(sz.QuadPart);
}

bool File::write_direct(bool on) {
    // Unbuffered writes need a handle opened for them; the cache serves every write here.
    return !on;
}

void File::drop_behind() {
    // The cache of a deleted file goes with it; nothing to ask for here.
}

void File::fsync_data() {
    fsync();
}

void File::set_modification_time(std::int64_t mtime_ns) {
    const std::uint64_t ticks = os::filetime_ticks_from_unix_ns(mtime_ns);
    FILETIME written{};
    written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (!::SetFileTime(handle_, nullptr, nullptr, &written)) {
        throw last_error(path_);
    }
}

void File::fsync() {
    if (!::FlushFileBuffers(handle_)) {
        throw last_error(path_);
    }
}

void File::close() {
    if (handle_ == nullptr) {
        return;
    }
    const HANDLE h = std::exchange(handle_, nullptr);
    if (!::CloseHandle(h)) {
        throw last_error(path_);
    }
}

void File::close_quietly() noexcept {
    if (handle_ != nullptr) {
        ::CloseHandle(std::exchange(handle_, nullptr));
    }
}

}  // namespace quillvane
