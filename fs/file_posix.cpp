// File over a POSIX descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/errors.h"
#include "fs/file.h"
#include "fs/platform_posix.h"

namespace quillvane {

namespace {

// Write-back is started for every WRITE_BACK_STEP bytes written, and waited for where it lags more than
// WRITE_BACK_LAG behind the end: the final fsync then has at most about STEP + LAG left.
constexpr std::uint64_t WRITE_BACK_STEP = 4 << 20;
constexpr std::uint64_t WRITE_BACK_LAG = 16 << 20;
// What has been read is dropped from the cache in steps of DROP_STEP bytes.
constexpr std::uint64_t DROP_STEP = 8 << 20;

File::Handle open_or_throw(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw io_error_from_errno(errno, path);
    }
    return fd;
}

// Opens a file the system reads or appends to. The open cannot block (a FIFO would wait for a writer
// for ever), and what was opened must be a regular file, as the descriptor itself tells: a name
// swapped for a FIFO or a device after it was tested is refused here.
File::Handle open_regular_or_throw(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // A FIFO without a reader refuses a non-blocking open for writing.
        struct stat st {};
        if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            throw not_a_regular_file(path);
        }
        throw io_error_from_errno(err, path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw io_error_from_errno(err, path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw not_a_regular_file(path);
    }
    // Reads and writes of a regular file block as usual.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        throw io_error_from_errno(err, path);
    }
    return fd;
}

}  // namespace

File File::open_read(const std::filesystem::path& path) {
    return File(open_regular_or_throw(path, O_RDONLY, 0), path);
}

File File::create_truncate(const std::filesystem::path& path) {
    return File(open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, 0600), path);
}

File File::open_append(const std::filesystem::path& path) {
    return File(open_regular_or_throw(path, O_WRONLY | O_CREAT | O_APPEND, 0600), path);
}

File File::create_new(const std::filesystem::path& path) {
    // O_EXCL refuses every existing entry, a link (dangling or not) included; O_NOFOLLOW says so twice.
    return File(open_or_throw(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600), path);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      write_back_(std::exchange(other.write_back_, {})),
      drop_behind_(std::exchange(other.drop_behind_, {})),
      direct_(std::exchange(other.direct_, false)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close_quietly();
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
        write_back_ = std::exchange(other.write_back_, {});
        drop_behind_ = std::exchange(other.drop_behind_, {});
        direct_ = std::exchange(other.direct_, false);
    }
    return *this;
}

File::~File() {
    close_quietly();
}

os::FileIdentity File::identity() const {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) {
        throw io_error_from_errno(errno, path_);
    }
    return os::identity_from_stat(st);
}

bool File::is_open() const {
    return handle_ >= 0;
}

std::size_t File::read(std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::read(handle_, buf.data() + done, buf.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw io_error_from_errno(errno, path_);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (drop_behind_.on) {
        drop_after(done);
    }
    return done;
}

void File::drop_behind() {
#ifdef __linux__
    const off_t at = ::lseek(handle_, 0, SEEK_CUR);
    if (at >= 0) {
        drop_behind_ = DropBehind{true, static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(at)};
    }
#endif
}

void File::drop_after(std::size_t read) {
#ifdef __linux__
    DropBehind& d = drop_behind_;
    d.end += read;
    if (d.end - d.dropped >= DROP_STEP) {
        // A hint: whatever it answers, the reading goes on.
        ::posix_fadvise(handle_, static_cast<off_t>(d.dropped), static_cast<off_t>(d.end - d.dropped),
                        POSIX_FADV_DONTNEED);
        d.dropped = d.end;
    }
#else
    static_cast<void>(read);
#endif
}

void File::write(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(handle_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EINVAL && direct_) {
                // This file system takes no direct write here after all (its blocks are larger, or a
                // short write left the rest unaligned): the cache takes the rest.
                write_direct(false);
                continue;
            }
            throw io_error_from_errno(errno, path_);
        }
        done += static_cast<std::size_t>(n);
    }
    if (write_back_.on) {
        write_back_after(data.size());
    }
}

void File::seek(std::uint64_t pos) {
    if (::lseek(handle_, static_cast<off_t>(pos), SEEK_SET) < 0) {
        throw io_error_from_errno(errno, path_);
    }
    write_back_.placed = true;
    write_back_.end = write_back_.started = write_back_.finished = pos;
    // Dropping goes on from here: what lies before was read already or is not read now.
    drop_behind_.end = drop_behind_.dropped = pos;
}

void File::write_back_early() {
#ifdef __linux__
    // Offsets count from here until the first write-back needs them in the file: small files never
    // pay for asking where they are.
    write_back_ = WriteBack{true, false, 0, 0, 0};
#endif
}

void File::write_back_after(std::size_t written) {
#ifdef __linux__
    WriteBack& wb = write_back_;
    wb.end += written;
    if (wb.end - wb.started < WRITE_BACK_STEP) {
        return;
    }
    if (!wb.placed) {
        const off_t at = ::lseek(handle_, 0, SEEK_CUR);
        if (at < 0) {
            wb.on = false;  // not a file with positions (a pipe)
            return;
        }
        const std::uint64_t shift = static_cast<std::uint64_t>(at) - wb.end;
        wb.end += shift;
        wb.started += shift;
        wb.finished += shift;
        wb.placed = true;
    }
    const auto sync_range = [&](std::uint64_t from, std::uint64_t to, unsigned int flags) {
        int rc = 0;
        do {
            rc = ::sync_file_range(handle_, static_cast<off_t>(from), static_cast<off_t>(to - from), flags);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            return true;
        }
        if (errno == ESPIPE || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            wb.on = false;  // not a file with a write-back of its own (a pipe, a special file)
            return false;
        }
        throw io_error_from_errno(errno, path_);
    };
    if (!sync_range(wb.started, wb.end, SYNC_FILE_RANGE_WRITE)) {
        return;
    }
    wb.started = wb.end;
    if (wb.started - wb.finished > WRITE_BACK_LAG) {
        const std::uint64_t upto = wb.started - WRITE_BACK_LAG;
        sync_range(wb.finished, upto,
                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        wb.finished = upto;
    }
#else
    static_cast<void>(written);
#endif
}

std::uint64_t File::tell() {
    const off_t pos = ::lseek(handle_, 0, SEEK_CUR);
    if (pos < 0) {
        throw io_error_from_errno(errno, path_);
    }
    return static_cast<std::uint64_t>(pos);
}

std::uint64_t File::size() {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) {
        throw io_error_from_errno(errno, path_);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::write_direct(bool on) {
#ifdef __linux__
    if (on == direct_) {
        return true;
    }
    const int status = ::fcntl(handle_, F_GETFL);
    if (status < 0) {
        throw io_error_from_errno(errno, path_);
    }
    if (::fcntl(handle_, F_SETFL, on ? (status | O_DIRECT) : (status & ~O_DIRECT)) != 0) {
        if (on && (errno == EINVAL || errno == EOPNOTSUPP)) {
            return false;  // tmpfs and other file systems without direct I/O
        }
        throw io_error_from_errno(errno, path_);
    }
    direct_ = on;
    if (on) {
        // What is written directly is on its way to the disk already.
        write_back_.on = false;
    }
    return true;
#else
    return !on;
#endif
}

void File::set_modification_time(std::int64_t mtime_ns) {
    constexpr std::int64_t NS = 1'000'000'000;
    // Floor division, so that a time before 1970 keeps a nanosecond part in 0..NS-1.
    std::int64_t sec = mtime_ns / NS;
    std::int64_t nsec = mtime_ns % NS;
    if (nsec < 0) {
        nsec += NS;
        --sec;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), static_cast<long>(nsec)}};
    if (::futimens(handle_, times) != 0) {
        throw io_error_from_errno(errno, path_);
    }
}

void File::fsync() {
    if (::fsync(handle_) != 0) {
        throw io_error_from_errno(errno, path_);
    }
}

void File::fsync_data() {
    if (::fdatasync(handle_) != 0) {
        throw io_error_from_errno(errno, path_);
    }
}

void File::close() {
    if (handle_ < 0) {
        return;
    }
    const int fd = std::exchange(handle_, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        throw io_error_from_errno(errno, path_);
    }
}

void File::close_quietly() noexcept {
    if (handle_ >= 0) {
        ::close(std::exchange(handle_, -1));
    }
}

}  // namespace quillvane
