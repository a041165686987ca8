// The lock file on POSIX systems: flock on a descriptor opened without following links.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "common/errors.h"
#include "fs/lock_file.h"

namespace quillvane {

namespace {

// Another job's test of the lock holds it for an instant: a few short tries before it counts as held.
constexpr int ATTEMPTS = 5;
constexpr auto PAUSE = std::chrono::milliseconds(20);

int open_no_follow(const std::filesystem::path& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A regular file of the user's.
bool is_ours(int fd, struct stat& st) {
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

void LockFile::close() noexcept {
    if (handle_ != NO_HANDLE) {
        ::close(static_cast<int>(handle_));
        handle_ = NO_HANDLE;
    }
}

std::optional<LockFile> LockFile::try_acquire(const std::filesystem::path& path) {
    for (int attempt = 0;;) {
        const int fd = open_no_follow(path, O_RDWR | O_CREAT);
        if (fd < 0) {
            throw io_error_from_errno(errno, path);
        }
        struct stat st {};
        if (!is_ours(fd, st)) {
            ::close(fd);
            throw IoError("Lock file not ours: " + path.string());
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err != EWOULDBLOCK && err != EINTR) {
                throw io_error_from_errno(err, path);
            }
            if (++attempt >= ATTEMPTS) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(PAUSE);
            continue;
        }
        // The job that held it may have deleted it as it ended, after this open: a lock on a file that
        // no longer has the name locks nothing.
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            return LockFile(fd, path);
        }
        ::close(fd);
    }
}

bool LockFile::is_held(const std::filesystem::path& path) {
    const int fd = open_no_follow(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool held = false;
    if (is_ours(fd, st)) {
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            held = errno == EWOULDBLOCK;
        } else {
            ::flock(fd, LOCK_UN);
        }
    }
    ::close(fd);
    return held;
}

void LockFile::release_and_remove() noexcept {
    if (handle_ == NO_HANDLE) {
        return;
    }
    // Deleted while held: a job that opened it before is refused, one that opens it after makes a new
    // one, and no two ever hold a lock under the name at once.
    ::unlink(path_.c_str());
    close();
}

}  // namespace quillvane
