// The operating system's calls beyond the file system, on POSIX systems.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "common/errors.h"
#include "fs/system.h"

namespace quillvane::os {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InternalError(std::string("OS random source failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

std::optional<std::filesystem::path> process_start_argument() {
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

std::tm local_time(std::time_t t) {
    std::tm out{};
    if (::localtime_r(&t, &out) == nullptr) {
        ::gmtime_r(&t, &out);
    }
    return out;
}

}  // namespace quillvane::os
