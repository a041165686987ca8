// The operating system's calls that are not about files: the program's start argument and local time.
// The file-system calls are in fs/platform.h.
//
// Free of ICU, OpenSSL and Qt, so that the Windows implementation builds with the Windows SDK alone.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>

namespace quillvane::os {

// The program's first command-line argument as the OS recorded it, or no value.
std::optional<std::filesystem::path> process_start_argument();

// Broken-down local time of `t`.
std::tm local_time(std::time_t t);

}  // namespace quillvane::os
