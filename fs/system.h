// The operating system's calls that are not about files: the secure random source, the program's start
// argument and local time.
// The file-system calls are in fs/platform.h.
//
// Free of ICU, OpenSSL and Qt, so that the Windows implementation builds with the Windows SDK alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>

namespace quillvane::os {

// Fills `out` from the OS CSPRNG (getrandom, BCryptGenRandom); InternalError when it cannot.
void random_bytes(std::span<std::uint8_t> out);

// The program's first command-line argument as the OS recorded it, or no value.
std::optional<std::filesystem::path> process_start_argument();

// Broken-down local time of `t`.
std::tm local_time(std::time_t t);

}  // namespace quillvane::os
