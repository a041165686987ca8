// The memory check before Argon2id: a container states the memory its key needs, up to 1 GiB, and a
// header that asks for more than the process can have must fail that one file, not make the machine
// swap or get the process killed.
#pragma once

#include <cstdint>
#include <optional>

#include "fs/memory.h"

namespace quillvane {

// The smallest cap the window sets, whatever the machine: the largest memory cost a header may state.
inline constexpr std::uint64_t WINDOW_KDF_FLOOR_MIB = 1024;

// MiB that a derivation may use now: the least of the free physical memory, the headroom under the
// process's limits and `max_mib`; no value when none of them is known.
std::optional<std::uint64_t> kdf_memory_available_mib(const os::MemoryFigures& figures,
                                                      std::optional<std::uint64_t> max_mib);

// InternalError "Needs <m> MiB to derive its key; <n> MiB available" when `m_kib`, rounded up to whole
// MiB, is more than `available_mib`. Nothing is allocated here.
void check_kdf_memory(std::uint32_t m_kib, std::optional<std::uint64_t> available_mib);

// The same against the figures of this moment and the cap `max_mib`.
void check_kdf_memory_now(std::uint32_t m_kib, std::optional<std::uint64_t> max_mib);

// The window's cap: the larger of 1 GiB and half the physical memory.
std::uint64_t window_kdf_max_mib(const os::MemoryFigures& figures);

}  // namespace quillvane
