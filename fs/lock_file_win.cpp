// The lock file on Windows: LockFileEx on a handle opened without following reparse points.
#include <windows.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "common/errors.h"
#include "common/text.h"
#include "fs/lock_file.h"
#include "fs/platform.h"

namespace quillvane {

namespace {

// Five tries with a pause between them, so a held lock is reported after about 80 ms (4 x 20). The
// retries ride out the brief shared lock that is_held takes in another job.
constexpr int ATTEMPTS = 5;
constexpr auto PAUSE = std::chrono::milliseconds(20);

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

HANDLE open_lock(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // Full sharing lets a second job open a held file and learn its state from the lock, not from
    // a sharing violation. The reparse flag opens a link itself, so that is_ours can see and
    // refuse it.
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A regular file (no reparse point, no folder) of the user's.
bool is_ours(HANDLE h, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        return false;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return false;
    }
    // An owner that cannot be determined counts as not ours.
    try {
        return os::owned_by_current_user(path);
    } catch (const std::exception&) {
        return false;
    }
}

// Locks one byte at offset 0, which Windows allows even in an empty file. Holders and testers must
// use this same range to conflict, and the unlock in is_held must match it.
bool lock(HANDLE h, DWORD flags) {
    OVERLAPPED ov{};
    return ::LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) != FALSE;
}

}  // namespace

// Closing the handle also gives up the lock. Resetting it makes a second call harmless, as when
// the destructor runs after release_and_remove.
void LockFile::close() noexcept {
    if (handle_ != NO_HANDLE) {
        ::CloseHandle(as_handle(handle_));
        handle_ = NO_HANDLE;
    }
}

std::optional<LockFile> LockFile::try_acquire(const std::filesystem::path& path) {
    for (int attempt = 0;;) {
        // DELETE access is asked for now because release_and_remove marks the file for deletion
        // through this same handle.
        const HANDLE h = open_lock(path, GENERIC_READ | GENERIC_WRITE | DELETE, OPEN_ALWAYS);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            throw io_error_from_code(std::error_code(static_cast<int>(err), std::system_category()), path);
        }
        if (!is_ours(h, path)) {
            ::CloseHandle(h);
            throw IoError("Lock file not ours: " + path_utf8(path));
        }
        if (lock(h, LOCKFILE_EXCLUSIVE_LOCK)) {
            // From here the LockFile owns the handle. The other ways out of the loop body close it
            // themselves.
            return LockFile(reinterpret_cast<std::intptr_t>(h), path);
        }
        ::CloseHandle(h);
        if (++attempt >= ATTEMPTS) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(PAUSE);
    }
}

bool LockFile::is_held(const std::filesystem::path& path) {
    const HANDLE h = open_lock(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool held = false;
    if (is_ours(h, path)) {
        // A shared lock is enough to detect an exclusive holder, and two jobs testing at once do
        // not mistake each other for one.
        if (lock(h, 0)) {
            ::UnlockFile(h, 0, 0, 1, 0);
        } else {
            // Only a lock conflict means held; other failures answer false.
            held = ::GetLastError() == ERROR_LOCK_VIOLATION;
        }
    }
    ::CloseHandle(h);
    return held;
}

void LockFile::release_and_remove() noexcept {
    if (handle_ == NO_HANDLE) {
        return;
    }
    // Marked for deletion while held; it goes as the handle closes.
    FILE_DISPOSITION_INFO disposition{TRUE};
    ::SetFileInformationByHandle(as_handle(handle_), FileDispositionInfo, &disposition, sizeof(disposition));
    close();
}

}  // namespace quillvane
