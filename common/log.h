// The process-wide logger: four levels, "%s" message texts, records written whole under one lock.
//
// Until an output is attached it writes WARNING and above to standard error. The run log attaches
// its rotating file output; switching the log off suppresses every level everywhere.
#pragma once

#include <chrono>
#include <concepts>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/errors.h"
#include "common/text.h"

namespace quillvane {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40 };

const char* log_level_name(LogLevel level);

struct LogRecord {
    std::chrono::system_clock::time_point time;
    LogLevel level;
    std::string message;  // placeholders filled
    std::string failure;  // description of the failure attached to an ERROR line, or empty
};

// A destination of records. write() is called under the logger's lock, one record at a time.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// Detaches (and destroys) every attached output.
void logger_detach_outputs();
// Attaches `sink`; it receives records at `threshold` and above.
void logger_attach(std::unique_ptr<LogSink> sink, LogLevel threshold);
// While suppressed, no record of any level is written anywhere.
void logger_set_suppressed(bool suppressed);

// The text form of a message argument: paths in the system's notation, numbers in decimal.
inline std::string log_arg(std::string_view s) {
    return std::string(s);
}
inline std::string log_arg(const std::string& s) {
    return s;
}
inline std::string log_arg(const char* s) {
    return s;
}
inline std::string log_arg(const std::filesystem::path& p) {
    return path_display(p);
}
inline std::string log_arg(const std::exception& e) {
    return e.what();
}
template <std::integral T>
std::string log_arg(T v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "True" : "False";
    } else {
        return std::to_string(v);
    }
}

// Replaces each "%s" of `fmt` in turn by the next argument.
std::string format_log_message(std::string_view fmt, const std::vector<std::string>& args);

void log_record(LogLevel level, std::string_view fmt, const std::vector<std::string>& args,
                const std::exception* failure = nullptr);

template <typename... A>
void log_debug(std::string_view fmt, const A&... args) {
    log_record(LogLevel::Debug, fmt, {log_arg(args)...});
}
template <typename... A>
void log_info(std::string_view fmt, const A&... args) {
    log_record(LogLevel::Info, fmt, {log_arg(args)...});
}
template <typename... A>
void log_warning(std::string_view fmt, const A&... args) {
    log_record(LogLevel::Warning, fmt, {log_arg(args)...});
}
template <typename... A>
void log_error(std::string_view fmt, const A&... args) {
    log_record(LogLevel::Error, fmt, {log_arg(args)...});
}
// An ERROR line followed by the description of the failure being handled.
template <typename... A>
void log_error_with(const std::exception& failure, std::string_view fmt, const A&... args) {
    log_record(LogLevel::Error, fmt, {log_arg(args)...}, &failure);
}

// Runs a step whose failure must not fail its caller (every step after a publish): whatever it
// throws is logged at DEBUG and dropped.
template <typename Step>
void best_effort(Step&& step) noexcept {
    try {
        step();
    } catch (const std::exception& e) {
        try {
            log_debug("Best-effort step failed: %s", describe_failure(e));
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace quillvane
