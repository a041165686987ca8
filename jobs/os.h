// The few operating-system calls of the jobs layer that std::filesystem does not offer.
//
// Free of ICU, OpenSSL and Qt, so that the Windows implementation builds with the Windows SDK alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillvane {

// Windows: the entry carries FILE_ATTRIBUTE_REPARSE_POINT (a link at its end is not followed).
// False on other systems and on any failure.
bool _is_reparse_point(const std::filesystem::path& p);

// The program's first command-line argument as the OS recorded it, or no value.
std::optional<std::filesystem::path> _process_start_argument();

// Broken-down local time of `t`.
std::tm _local_time(std::time_t t);

}  // namespace quillvane
