// A stage keeps to its order and hands on the first failure: a buffer after a failed one is never
// worked on, and every wait at or beyond the failed ticket rethrows the failure.
#include "engine/background_stage.h"

#include <utility>

#include "common/errors.h"

namespace quillvane {

BackgroundStage::BackgroundStage(Work work, std::size_t capacity, bool threaded)
    : work_(std::move(work)), waiting_(capacity == 0 ? 1 : capacity) {
    if (threaded) {
        thread_ = std::thread([this] { run(); });
    }
}

BackgroundStage::~BackgroundStage() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BackgroundStage::stop() noexcept {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
}

std::uint64_t BackgroundStage::submit(ByteView data) {
    std::uint64_t ticket = 0;
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return failure_ || stopping_ || submitted_ - done_ < waiting_.size(); });
        if (stopping_) {
            throw InternalError("The stream's pipeline was stopped.");
        }
        ticket = submitted_++;
        if (failure_) {
            if (!thread_.joinable()) {
                std::rethrow_exception(failure_);
            }
            // Abandoned like every buffer after the failed one; a wait for it rethrows the failure.
            return ticket;
        }
        waiting_[ticket % waiting_.size()] = data;
    }
    if (!thread_.joinable()) {
        work_on(ticket, data);
        wait_for(ticket);  // rethrows the failure just recorded
        return ticket;
    }
    changed_.notify_all();
    return ticket;
}

void BackgroundStage::wait_for(std::uint64_t ticket) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return done_ > ticket || failure_ || stopping_; });
    if (done_ > ticket) {
        return;
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    throw InternalError("The stream's pipeline was stopped.");
}

void BackgroundStage::drain() {
    std::uint64_t submitted = 0;
    {
        std::lock_guard guard(lock_);
        submitted = submitted_;
    }
    if (submitted > 0) {
        wait_for(submitted - 1);
    }
}

void BackgroundStage::work_on(std::uint64_t ticket, ByteView data) {
    std::exception_ptr failed;
    try {
        work_(ticket, data);
    } catch (...) {
        failed = std::current_exception();
    }
    {
        std::lock_guard guard(lock_);
        if (failed) {
            failure_ = failed;
        } else {
            ++done_;
        }
    }
    changed_.notify_all();
}

void BackgroundStage::run() {
    for (;;) {
        std::uint64_t ticket = 0;
        ByteView data;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [&] { return stopping_ || failure_ || done_ < submitted_; });
            if (stopping_ || failure_) {
                return;
            }
            ticket = done_;
            data = waiting_[ticket % waiting_.size()];
        }
        work_on(ticket, data);
    }
}

}  // namespace quillvane
