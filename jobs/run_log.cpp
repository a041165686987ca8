#include "jobs/run_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>

#include "common/errors.h"
#include "common/text.h"
#include "fs/system.h"

namespace quillvane {

namespace fs = std::filesystem;

namespace {

std::string timestamp(std::chrono::system_clock::time_point time) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - secs).count();
    const std::tm local = os::local_time(std::chrono::system_clock::to_time_t(secs));
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    char ms[8];
    std::snprintf(ms, sizeof ms, ",%03d", static_cast<int>(millis));
    return std::string(buf, n) + ms;
}

std::string with_line_endings(std::string text, Platform platform) {
    if (platform != Platform::Windows) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

fs::path absolute_or_throw(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) {
        throw io_error_from_code(ec, p);
    }
    return abs;
}

}  // namespace

std::string format_run_log_record(const LogRecord& record, Platform platform) {
    std::string text =
        timestamp(record.time) + " [" + log_level_name(record.level) + "] " + record.message + "\n";
    if (!record.failure.empty()) {
        text += record.failure + "\n";
    }
    return with_line_endings(std::move(text), platform);
}

RotatingFileSink::RotatingFileSink(fs::path path, std::uint64_t max_bytes, int backup_count,
                                   Platform platform)
    : path_(std::move(path)),
      max_bytes_(max_bytes),
      backup_count_(backup_count),
      platform_(platform),
      file_(File::open_append(path_)) {}

void RotatingFileSink::write(const LogRecord& record) {
    write_text(render(record));
}

void RotatingFileSink::write_text(std::string_view text) {
    if (!file_.is_open()) {
        file_ = File::open_append(path_);
    }
    // An empty file is never rotated: a record larger than the limit would otherwise push every
    // rotation one step towards deletion and leave an empty ".1" behind.
    const std::uint64_t size = file_.size();
    if (max_bytes_ > 0 && backup_count_ > 0 && size > 0 && size + text.size() >= max_bytes_) {
        rotate();
    }
    file_.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

fs::path RotatingFileSink::rotation_path(int n) const {
    fs::path p = path_;
    p += "." + std::to_string(n);
    return p;
}

void RotatingFileSink::rotate() {
    file_ = File();  // closed before the renames: Windows cannot rename an open file
    std::optional<IoError> failure;
    const auto note = [&](const std::error_code& ec, const fs::path& p) {
        if (ec && !failure) {
            failure = io_error_from_code(ec, p);
        }
    };
    std::error_code ec;
    fs::remove(rotation_path(backup_count_), ec);
    note(ec, rotation_path(backup_count_));
    for (int i = backup_count_ - 1; i >= 1; --i) {
        const fs::path src = rotation_path(i);
        if (fs::exists(src, ec)) {
            fs::rename(src, rotation_path(i + 1), ec);
            note(ec, src);
        }
    }
    fs::rename(path_, rotation_path(1), ec);
    note(ec, path_);
    // Reopen whatever happened, so that the record and the ones after it still reach a file.
    file_ = File::open_append(path_);
    if (failure) {
        std::fprintf(stderr, "log rotation failed: %s\n", failure->what());
    }
}

void apply_logging(bool enabled, const std::optional<fs::path>& log_path) {
    logger_detach_outputs();
    if (!enabled) {
        logger_set_suppressed(true);
        return;
    }
    logger_set_suppressed(false);
    const fs::path path = absolute_or_throw(log_path.value_or(fs::path(std::string(RUN_LOG_FILE_NAME))));
    logger_attach(std::make_unique<RotatingFileSink>(path), LogLevel::Info);
}

}  // namespace quillvane
