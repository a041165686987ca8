// What the Windows file and platform code share: the identity read from a handle's information.
#pragma once

#include <windows.h>

#include "fs/platform.h"

namespace quillvane::os {

FileIdentity identity_from_info(const BY_HANDLE_FILE_INFORMATION& info);

// FILETIME counts steps of 100 ns since 1601; FileIdentity::mtime_ns counts nanoseconds since 1970, as
// on POSIX systems (a count since 1601 in nanoseconds would not fit in 64 bits).
inline constexpr std::int64_t FILETIME_TICKS_TO_1970 = 116444736000000000;
std::int64_t unix_ns_from_filetime_ticks(std::uint64_t ticks);
std::uint64_t filetime_ticks_from_unix_ns(std::int64_t ns);

}  // namespace quillvane::os
