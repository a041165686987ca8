// Captures every record of the process-wide logger, DEBUG included, for the life of one test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/log.h"

namespace quillvane::test {

class LogCapture {
  public:
    LogCapture() : records_(std::make_shared<std::vector<LogRecord>>()) {
        logger_detach_outputs();
        logger_set_suppressed(false);
        logger_attach(std::make_unique<Sink>(records_), LogLevel::Debug);
    }
    ~LogCapture() { logger_detach_outputs(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogRecord>& records() const { return *records_; }

    // "LEVEL: message" of every record, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const LogRecord& r : *records_) {
            out.push_back(std::string(log_level_name(r.level)) + ": " + r.message);
        }
        return out;
    }

    void clear() { records_->clear(); }

    bool contains(const std::string& line) const {
        for (const std::string& l : lines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }

  private:
    class Sink final : public LogSink {
      public:
        explicit Sink(std::shared_ptr<std::vector<LogRecord>> records) : records_(std::move(records)) {}
        void write(const LogRecord& record) override { records_->push_back(record); }

      private:
        std::shared_ptr<std::vector<LogRecord>> records_;
    };
    std::shared_ptr<std::vector<LogRecord>> records_;
};

}  // namespace quillvane::test
