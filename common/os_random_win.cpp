// The OS random source on Windows.
#include <windows.h>

#include <bcrypt.h>

#include <limits>

#include "common/errors.h"
#include "common/random_id.h"

namespace quillvane {

void os_random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // BCryptGenRandom takes a 32-bit count, so a longer span is filled in several steps; an
        // unclamped cast would cut the length short.
        const std::size_t step = std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max());
        // The null algorithm handle is valid only together with the system-preferred flag.
        const NTSTATUS st = ::BCryptGenRandom(nullptr, out.data() + done, static_cast<ULONG>(step),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st < 0) {
            throw InternalError("OS random source failed (BCryptGenRandom)");
        }
        done += step;
    }
}

}  // namespace quillvane
