// The jobs layer's OS calls on POSIX systems.
#include <ctime>
#include <fstream>
#include <string>

#include "jobs/os.h"

namespace quillvane {

bool _is_reparse_point(const std::filesystem::path&) {
    return false;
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
