// The optional run log: a size-rotating file that the process-wide logger writes from INFO up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/platform.h"
#include "fs/file.h"

namespace quillvane {

inline constexpr std::string_view RUN_LOG_FILE_NAME = "quillvane.log";
inline constexpr std::uint64_t RUN_LOG_MAX_BYTES = 5242880;  // 5 MiB
inline constexpr int RUN_LOG_BACKUP_COUNT = 3;

// Switches the run log for the next job. Detaches every output of the logger; when `enabled`, lifts any
// suppression and attaches a rotating file at `log_path` (default "quillvane.log" in the current
// folder), opened at once and created when missing, with the threshold INFO; IoError when it cannot
// be opened. When not `enabled`, suppresses every level everywhere until the next call.
void apply_logging(bool enabled, const std::optional<std::filesystem::path>& log_path = std::nullopt);

// "2024-05-01 12:34:56,789 [INFO] message", local time, milliseconds truncated, followed by the
// failure description on its own line when one is attached; every line ends with the platform's
// line ending (CR LF on Windows), line breaks inside the record included.
std::string format_run_log_record(const LogRecord& record, Platform platform);

// The file output: appends each record whole, rotating first when the file would reach `max_bytes`.
// Rotations are named like the file with ".1" (newest) to ".<backup_count>" (oldest) appended.
class RotatingFileSink final : public LogSink {
  public:
    // Opens (creating) the file at once; IoError when it cannot be opened.
    explicit RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes = RUN_LOG_MAX_BYTES,
                              int backup_count = RUN_LOG_BACKUP_COUNT, Platform platform = HOST_PLATFORM);

    // Called under the logger's lock; IoError when writing or rotating fails.
    void write(const LogRecord& record) override;

    // The text of one record as written, line endings included.
    std::string render(const LogRecord& record) const { return format_run_log_record(record, platform_); }
    // Writes text that is already rendered, rotating first when needed.
    void write_text(std::string_view text);

  private:
    void rotate();
    std::filesystem::path rotation_path(int n) const;

    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    int backup_count_;
    Platform platform_;
    File file_;
};

}  // namespace quillvane
