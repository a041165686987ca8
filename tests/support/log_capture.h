// Captures every record of the process-wide logger, DEBUG included, for the life of one test. Records may
// come from a worker thread while the test reads them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace quillvane::test {

class LogCapture {
  public:
    LogCapture() : shared_(std::make_shared<Shared>()) {
        logger_detach_outputs();
        logger_set_suppressed(false);
        logger_attach(std::make_unique<Sink>(shared_), LogLevel::Debug);
    }
    ~LogCapture() { logger_detach_outputs(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A copy of the records so far, in order.
    std::vector<LogRecord> records() const {
        const std::lock_guard guard(shared_->lock);
        return shared_->records;
    }

    // "LEVEL: message" of every record, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const LogRecord& r : records()) {
            out.push_back(std::string(log_level_name(r.level)) + ": " + r.message);
        }
        return out;
    }

    void clear() {
        const std::lock_guard guard(shared_->lock);
        shared_->records.clear();
    }

    bool contains(const std::string& line) const {
        for (const std::string& l : lines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }

  private:
    struct Shared {
        std::mutex lock;
        std::vector<LogRecord> records;
    };
    class Sink final : public LogSink {
      public:
        explicit Sink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        void write(const LogRecord& record) override {
            const std::lock_guard guard(shared_->lock);
            shared_->records.push_back(record);
        }

      private:
        std::shared_ptr<Shared> shared_;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace quillvane::test
