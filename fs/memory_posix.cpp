// Memory figures on POSIX systems: /proc/meminfo, the resource limits and the cgroup's limit on Linux;
// sysconf and the resource limits elsewhere.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "fs/memory.h"

namespace quillvane::os {

namespace {

// The value of "Key:   1234 kB" in a /proc file, in bytes.
std::optional<std::uint64_t> proc_kib_field(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream fields(line.substr(key.size() + 1));
            std::uint64_t kib = 0;
            if (fields >> kib) {
                return kib * 1024;
            }
        }
    }
    return std::nullopt;
}

// A number alone in a file ("max" and anything unreadable: no value).
std::optional<std::uint64_t> number_file(const std::string& file) {
    std::ifstream in(file);
    std::uint64_t v = 0;
    if (in >> v) {
        return v;
    }
    return std::nullopt;
}

void keep_least(std::optional<std::uint64_t>& least, std::uint64_t value) {
    least = least ? std::min(*least, value) : value;
}

// Headroom under a resource limit, given what the process uses of that resource now.
void rlimit_headroom(int resource, std::optional<std::uint64_t> used, std::optional<std::uint64_t>& least) {
    rlimit rl{};
    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
        return;
    }
    const std::uint64_t cap = rl.rlim_cur;
    const std::uint64_t in_use = used.value_or(0);
    keep_least(least, cap > in_use ? cap - in_use : 0);
}

// The control group of this process (cgroup v2 "0::/path", or v1's memory controller), its limit less
// its usage; a group without a limit gives nothing.
void cgroup_headroom(std::optional<std::uint64_t>& least) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        std::optional<std::uint64_t> limit;
        std::optional<std::uint64_t> usage;
        if (controllers.empty()) {
            limit = number_file("/sys/fs/cgroup" + group + "/memory.max");
            usage = number_file("/sys/fs/cgroup" + group + "/memory.current");
        } else if (controllers.find("memory") != std::string::npos) {
            limit = number_file("/sys/fs/cgroup/memory" + group + "/memory.limit_in_bytes");
            usage = number_file("/sys/fs/cgroup/memory" + group + "/memory.usage_in_bytes");
        }
        // cgroup v1 writes a huge number for "no limit".
        if (limit && *limit < (std::uint64_t{1} << 62)) {
            const std::uint64_t used = usage.value_or(0);
            keep_least(least, *limit > used ? *limit - used : 0);
        }
    }
}

}  // namespace

MemoryFigures memory_figures() {
    MemoryFigures f;
    f.physical = proc_kib_field("/proc/meminfo", "MemTotal");
    f.available = proc_kib_field("/proc/meminfo", "MemAvailable");
    if (!f.physical) {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) {
            f.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
        }
    }
    rlimit_headroom(RLIMIT_AS, proc_kib_field("/proc/self/status", "VmSize"), f.limit_headroom);
#ifdef RLIMIT_DATA
    rlimit_headroom(RLIMIT_DATA, proc_kib_field("/proc/self/status", "VmData"), f.limit_headroom);
#endif
    cgroup_headroom(f.limit_headroom);
    return f;
}

}  // namespace quillvane::os
