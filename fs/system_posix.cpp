// The operating system's calls beyond the file system, on POSIX systems.
#include <ctime>
#include <fstream>
#include <string>

#include "fs/system.h"

namespace quillvane::os {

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
