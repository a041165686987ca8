// The OS random source on Linux and other POSIX systems.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/random_id.h"

namespace quillvane {

void os_random_bytes(std::span<std::uint8_t> out) {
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

}  // namespace quillvane
