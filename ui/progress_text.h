// The numbers and texts of the progress displays, kept apart from the widgets.
#pragma once

#include <cstdint>

#include <QString>

namespace quillvane {

// A file whose reported total is at most this many bytes is shown as done or not done, without a
// running percentage, whatever the chunk size.
inline constexpr std::uint64_t SMALL_FILE_MAX_BYTES = 2097152;

// "1023 B", "1.50 KiB", "2.00 TiB": units of 1024 up to PiB; two decimals rounded from the exact double
// value, an exact half to the even digit.
QString fmt_bytes(std::uint64_t n);

// Files done as a whole percentage of the job, at most 100; 0 when the job has no files.
int total_percent(std::int64_t current, std::int64_t total);

// The whole part of done x 100 / total with done clamped to total, exact for every 64-bit value;
// total must be above 0.
int byte_percent(std::uint64_t done, std::uint64_t total);

}  // namespace quillvane
