/*
 * Filters each record, renders it once and hands it to the attached outputs, or to standard error
 * when there are none. One mutex guards the output list and the suppressed flag, and it stays held
 * while sinks write. A sink must therefore not log from within write(), since the mutex is not
 * recursive.
 */
#include "common/log.h"

#include <cstdio>
#include <mutex>

namespace quillvane {

namespace {

struct Output {
    std::unique_ptr<LogSink> sink;
    LogLevel threshold;
};

struct Logger {
    std::mutex lock;
    std::vector<Output> outputs;
    bool suppressed = false;
};

Logger& logger() {
    // Built on first use, so code that logs during static initialisation finds a ready logger.
    static Logger instance;
    return instance;
}

void write_stderr(const LogRecord& r) {
    std::string line = std::string(log_level_name(r.level)) + ": " + r.message + "\n";
    if (!r.failure.empty()) {
        line += r.failure + "\n";
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

const char* log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
    }
    return "UNKNOWN";
}

void logger_detach_outputs() {
    std::vector<Output> old;
    {
        std::lock_guard guard(logger().lock);
        // The outputs are swapped out under the lock but destroyed after it is released, so a slow
        // sink destructor does not hold up other threads.
        old.swap(logger().outputs);
    }
}

void logger_attach(std::unique_ptr<LogSink> sink, LogLevel threshold) {
    std::lock_guard guard(logger().lock);
    logger().outputs.push_back(Output{std::move(sink), threshold});
}

void logger_set_suppressed(bool suppressed) {
    std::lock_guard guard(logger().lock);
    logger().suppressed = suppressed;
}

std::string format_log_message(std::string_view fmt, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(fmt.size() + 64);
    std::size_t next = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // A "%s" with no argument left is copied as it stands: "%s: %s" with the one argument "a"
        // gives "a: %s". Inserted text is not scanned again, so a "%s" inside an argument is
        // harmless.
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's' && next < args.size()) {
            out += args[next++];
            ++i;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

void log_record(LogLevel level, std::string_view fmt, const std::vector<std::string>& args,
                const std::exception* failure) {
    Logger& lg = logger();
    std::lock_guard guard(lg.lock);
    if (lg.suppressed) {
        return;
    }
    const bool wanted_by_output = [&] {
        for (const Output& o : lg.outputs) {
            if (level >= o.threshold) {
                return true;
            }
        }
        return false;
    }();
    // With outputs attached, one of them must want the level; with none, Warning is the floor. An
    // Info record is thus dropped before its message is formatted if the only output starts at
    // Error.
    if (!wanted_by_output && (!lg.outputs.empty() || level < LogLevel::Warning)) {
        return;
    }
    LogRecord record{std::chrono::system_clock::now(), level, format_log_message(fmt, args),
                     failure != nullptr ? describe_failure(*failure) : std::string()};
    if (lg.outputs.empty()) {
        write_stderr(record);
        return;
    }
    for (Output& o : lg.outputs) {
        if (level >= o.threshold) {
            try {
                o.sink->write(record);
            } catch (const std::exception& e) {
                // Logging never fails the code that logged.
                std::fprintf(stderr, "logging failed: %s\n", e.what());
            }
        }
    }
}

}  // namespace quillvane
