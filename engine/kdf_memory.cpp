// The memory check before Argon2id, from the platform's figures.
#include "engine/kdf_memory.h"

#include <algorithm>
#include <string>

#include "common/errors.h"

namespace quillvane {

namespace {

constexpr std::uint64_t MIB = 1024 * 1024;

// An absent value leaves `least` as it is, so an unknown figure never counts as zero; the first
// known one fills the empty optional.
void keep_least(std::optional<std::uint64_t>& least, std::optional<std::uint64_t> value) {
    if (value) {
        least = least ? std::min(*least, *value) : *value;
    }
}

}  // namespace

std::optional<std::uint64_t> kdf_memory_available_mib(const os::MemoryFigures& figures,
                                                      std::optional<std::uint64_t> max_mib) {
    std::optional<std::uint64_t> least;
    if (figures.available) {
        // Rounds down, while check_kdf_memory rounds the need up, so a partial MiB never counts in
        // favour of running.
        keep_least(least, *figures.available / MIB);
    }
    if (figures.limit_headroom) {
        keep_least(least, *figures.limit_headroom / MIB);
    }
    keep_least(least, max_mib);
    return least;
}

void check_kdf_memory(std::uint32_t m_kib, std::optional<std::uint64_t> available_mib) {
    // Widened to 64 bits first, so that adding 1023 cannot wrap; 65536 KiB gives 64 MiB, 65537
    // gives 65.
    const std::uint64_t needed_mib = (std::uint64_t{m_kib} + 1023) / 1024;
    // With no known figure the check passes, as does a need equal to what is available.
    if (available_mib && needed_mib > *available_mib) {
        throw InternalError("Needs " + std::to_string(needed_mib) + " MiB to derive its key; " +
                            std::to_string(*available_mib) + " MiB available");
    }
}

void check_kdf_memory_now(std::uint32_t m_kib, std::optional<std::uint64_t> max_mib) {
    check_kdf_memory(m_kib, kdf_memory_available_mib(os::memory_figures(), max_mib));
}

std::uint64_t window_kdf_max_mib(const os::MemoryFigures& figures) {
    // Unknown physical memory gives 0, so the floor decides; 16 GiB gives 8192.
    const std::uint64_t half = figures.physical ? *figures.physical / MIB / 2 : 0;
    return std::max(WINDOW_KDF_FLOOR_MIB, half);
}

}  // namespace quillvane
