// Log capture for the jobs tests: records the logger's lines so tests can assert them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace quillvane::test {

// Attaches a capturing output at DEBUG for the life of the object; detaches every output at the end.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "LEVEL message" per record, in order.
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;

  private:
    struct Shared {
        mutable std::mutex lock;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace quillvane::test
