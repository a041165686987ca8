// How much memory the process may still take: what the system has free and the limits set on the
// process, read before a large allocation that would otherwise end in swapping or in the process
// being killed.
#pragma once

#include <cstdint>
#include <optional>

namespace quillvane::os {

// Figures in bytes; no value where the platform does not tell, or sets no limit.
struct MemoryFigures {
    std::optional<std::uint64_t> physical;   // installed memory
    std::optional<std::uint64_t> available;  // physical memory not in use (Linux: MemAvailable)
    // The least headroom under a limit set on this process: address space or data segment
    // (RLIMIT_AS, RLIMIT_DATA) less what it already uses, or its control group's limit less its usage.
    std::optional<std::uint64_t> limit_headroom;
};

// Reads the figures now. Never fails: what cannot be read is left without a value.
MemoryFigures memory_figures();

}  // namespace quillvane::os
