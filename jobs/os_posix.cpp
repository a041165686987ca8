// The jobs layer's OS calls on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/errors.h"
#include "jobs/os.h"

namespace quillvane {

bool _is_reparse_point(const std::filesystem::path&) {
    return false;
}

std::optional<std::filesystem::path> _running_executable() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return std::nullopt;
    }
    return exe;
}

std::optional<std::filesystem::path> _process_start_argument() {
    // The arguments are NUL-separated; the first is argv[0] exactly as the program was started.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string first;
    std::getline(in, first, '\0');
    if (first.empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(first);
}

std::tm _local_time(std::time_t t) {
    std::tm out{};
    if (::localtime_r(&t, &out) == nullptr) {
        ::gmtime_r(&t, &out);
    }
    return out;
}

AppendFile AppendFile::open(const std::filesystem::path& path) {
    int fd = -1;
    do {
        // The log names the user's files: keep it to the owner.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw io_error_from_errno(errno, path);
    }
    return AppendFile(fd, path);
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
    struct stat st {};
    if (::fstat(handle_, &st) != 0) {
        throw io_error_from_errno(errno, path_);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void AppendFile::write_all(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(handle_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw io_error_from_errno(errno, path_);
        }
        done += static_cast<std::size_t>(n);
    }
}

void AppendFile::close() noexcept {
    if (handle_ != CLOSED) {
        ::close(handle_);
        handle_ = CLOSED;
    }
}

}  // namespace quillvane
