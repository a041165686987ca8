/*
 * Reads permission modes, folder listings and the effective user straight from the system, without
 * going through the os functions.
 */
#include "fs/support_fs.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace quillvane::testing {

// Links are followed, and a regular file's 0100640 is cut down to 0640.
std::uint32_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + p.string());
    }
    return static_cast<std::uint32_t>(st.st_mode & 07777);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        out.push_back(e.path().filename().string());
    }
    // Directory iteration has no specified order, so sorting is what lets callers compare whole
    // lists.
    std::sort(out.begin(), out.end());
    return out;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

}  // namespace quillvane::testing
