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

}  // namespace quillvane
