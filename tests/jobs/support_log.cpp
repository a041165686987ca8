/*
 * Records what the logger writes while a LogCapture lives: the constructor takes over the logger's
 * outputs and attaches a sink that turns each record into one line in a shared store, and the
 * readers copy that store under the lock the sink uses.
 */
#include "jobs/support_log.h"

#include <algorithm>

namespace quillvane::test {

namespace {

class CaptureSink final : public LogSink {
  public:
    using Store = std::function<void(std::string)>;
    explicit CaptureSink(Store store) : store_(std::move(store)) {}
    void write(const LogRecord& record) override {
        store_(std::string(log_level_name(record.level)) + " " + record.message);
    }

  private:
    Store store_;
};

}  // namespace

LogCapture::LogCapture() {
    logger_detach_outputs();
    logger_set_suppressed(false);
    // The callback holds its own share, so the store stays alive for as long as the sink does.
    std::shared_ptr<Shared> shared = shared_;
    logger_attach(std::make_unique<CaptureSink>([shared](std::string line) {
                      std::lock_guard guard(shared->lock);
                      shared->lines.push_back(std::move(line));
                  }),
                  LogLevel::Debug);
}

LogCapture::~LogCapture() {
    logger_detach_outputs();
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard guard(shared_->lock);
    return shared_->lines;
}

bool LogCapture::contains(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace quillvane::test
