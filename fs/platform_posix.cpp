// The platform calls on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/errors.h"
#include "fs/platform.h"
#include "fs/platform_posix.h"

namespace quillvane::os {

namespace {

// The errors that mean "nothing there": a missing entry, a missing folder on the way, a loop of links.
bool is_absence(int err) {
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

}  // namespace

FileIdentity identity_from_stat(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

namespace {

FileStatus from_stat(const struct stat& st) {
    FileStatus out;
    if (S_ISREG(st.st_mode)) {
        out.type = FileType::Regular;
    } else if (S_ISDIR(st.st_mode)) {
        out.type = FileType::Directory;
    } else if (S_ISLNK(st.st_mode)) {
        out.type = FileType::Symlink;
    } else {
        out.type = FileType::Other;
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.link_count = static_cast<std::uint64_t>(st.st_nlink);
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.identity = identity_from_stat(st);
    return out;
}

void check(int rc, const std::filesystem::path& path) {
    if (rc != 0) {
        throw io_error_from_errno(errno, path);
    }
}

// Link then unlink: atomic "create unless taken" on file systems that have hard links.
// Returns 1 when published, 0 when the name is taken, -1 when hard links are not supported.
int link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            return 0;
        }
        if (err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EMLINK) {
            return -1;
        }
        throw io_error_from_errno(err, from, to);
    }
    // Both names now hold the complete file; the temporary name must go, or the published file keeps a
    // second link in the working folder. When it cannot, the publish is taken back: the destination
    // link goes and the temporary name still holds the file.
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        if (::unlink(to.c_str()) != 0) {
            const int undo_err = errno;
            IoError first = io_error_from_errno(err, from);
            throw IoError(std::string(first.what()) +
                          "; the published link could not be taken back either (" +
                          io_error_from_errno(undo_err, to).what() + ")");
        }
        throw io_error_from_errno(err, from);
    }
    return 1;
}

}  // namespace

std::optional<FileStatus> status(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (is_absence(errno)) {
            return std::nullopt;
        }
        throw io_error_from_errno(errno, path);
    }
    return from_stat(st);
}

std::optional<FileStatus> link_status(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (is_absence(errno)) {
            return std::nullopt;
        }
        throw io_error_from_errno(errno, path);
    }
    return from_stat(st);
}

bool create_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw io_error_from_errno(errno, path);
    }
    return true;
}

void remove_folder(const std::filesystem::path& path) {
    check(::rmdir(path.c_str()), path);
}

void remove_file(const std::filesystem::path& path) {
    check(::unlink(path.c_str()), path);
}

void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw io_error_from_errno(errno, from, to);
    }
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    const int err = errno;
    if (err == EEXIST) {
        return false;
    }
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
        throw io_error_from_errno(err, from, to);
    }
    // The file system does not know the flag (some network and FUSE file systems).
#endif
    const int linked = link_then_unlink(from, to);
    if (linked >= 0) {
        return linked == 1;
    }
    // Neither an atomic no-replace rename nor hard links: test, then rename, the narrowest window left.
    if (os::link_status(to)) {
        return false;
    }
    rename_replace(from, to);
    return true;
}

void fsync_folder(const std::filesystem::path& path) {
    int flags = O_RDONLY | O_CLOEXEC;
#ifdef O_DIRECTORY
    flags |= O_DIRECTORY;
#endif
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw io_error_from_errno(errno, path);
    }
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // A file system that cannot sync folders at all commits its renames on its own schedule.
    if (rc != 0 && err != EINVAL && err != ENOTSUP && err != EOPNOTSUPP) {
        throw io_error_from_errno(err, path);
    }
}

std::uint32_t mode(const std::filesystem::path& path) {
    struct stat st {};
    check(::stat(path.c_str(), &st), path);
    return static_cast<std::uint32_t>(st.st_mode & 07777);
}

void set_mode(const std::filesystem::path& path, std::uint32_t mode) {
    check(::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)), path);
}

bool may_write(const std::filesystem::path& path) {
    // access() checks with the real user and group, which is what is meant here.
    return ::access(path.c_str(), W_OK) == 0;
}

std::filesystem::path executable_path() {
    std::error_code ec;
    std::filesystem::path out = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        throw io_error_from_code(ec, "/proc/self/exe");
    }
    return out;
}

namespace {

// The status of the entry itself; no value when it is absent.
std::optional<struct stat> lstat_entry(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (is_absence(errno)) {
            return std::nullopt;
        }
        throw io_error_from_errno(errno, path);
    }
    return st;
}

}  // namespace

bool owned_by_current_user(const std::filesystem::path& path) {
    const std::optional<struct stat> st = lstat_entry(path);
    return st && st->st_uid == ::geteuid();
}

bool is_private_folder(const std::filesystem::path& path) {
    const std::optional<struct stat> st = lstat_entry(path);
    return st && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid() && (st->st_mode & 07777) == 0700;
}

bool create_private_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw io_error_from_errno(errno, path);
    }
    // The mode set through a descriptor of the folder just made, never through a link put in its place;
    // a umask can only have taken bits away, and this makes the mode exact.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw io_error_from_errno(errno, path);
    }
    const int rc = ::fchmod(fd, 0700);
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        throw io_error_from_errno(err, path);
    }
    return true;
}

bool same_mount(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__linux__) && defined(STATX_MNT_ID)
    // Two bind mounts of one file system share a device number, yet a rename between them fails: the
    // mount itself is compared where the kernel tells it.
    struct statx sa {};
    struct statx sb {};
    if (::statx(AT_FDCWD, a.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sa) != 0) {
        throw io_error_from_errno(errno, a);
    }
    if (::statx(AT_FDCWD, b.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sb) != 0) {
        throw io_error_from_errno(errno, b);
    }
    if (sa.stx_dev_major != sb.stx_dev_major || sa.stx_dev_minor != sb.stx_dev_minor) {
        return false;
    }
    if ((sa.stx_mask & sb.stx_mask & STATX_MNT_ID) != 0) {
        return sa.stx_mnt_id == sb.stx_mnt_id;
    }
    return true;
#else
    struct stat sa {};
    struct stat sb {};
    check(::lstat(a.c_str(), &sa), a);
    check(::lstat(b.c_str(), &sb), b);
    return sa.st_dev == sb.st_dev;
#endif
}

std::size_t name_max_bytes(const std::filesystem::path& folder) {
    errno = 0;
    const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (n <= 0) {
        return NAME_MAX;
    }
    return static_cast<std::size_t>(n);
}

void set_hidden_attribute(const std::filesystem::path&) {}

bool is_reparse_point(const std::filesystem::path&) {
    return false;
}

}  // namespace quillvane::os
