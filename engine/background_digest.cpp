#include "engine/background_digest.h"

namespace quillvane {

BackgroundDigest::BackgroundDigest(bool threaded) {
    if (threaded) {
        thread_ = std::thread([this] { run(); });
    }
}

BackgroundDigest::~BackgroundDigest() {
    if (thread_.joinable()) {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

std::uint64_t BackgroundDigest::submit(ByteView data) {
    if (!thread_.joinable()) {
        digest_.update(data);
        ++hashed_;
        return submitted_++;
    }
    std::uint64_t ticket = 0;
    {
        std::lock_guard guard(lock_);
        queue_.push_back(data);
        ticket = submitted_++;
    }
    changed_.notify_all();
    return ticket;
}

void BackgroundDigest::wait_for(std::uint64_t ticket) {
    if (!thread_.joinable()) {
        return;
    }
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return hashed_ > ticket || failure_; });
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

std::array<std::uint8_t, BLAKE2S_LEN> BackgroundDigest::final() {
    if (submitted_ > 0) {
        wait_for(submitted_ - 1);
    }
    return digest_.final();
}

void BackgroundDigest::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        const ByteView data = queue_.front();
        guard.unlock();
        std::exception_ptr failed;
        try {
            digest_.update(data);
        } catch (...) {
            failed = std::current_exception();
        }
        guard.lock();
        queue_.pop_front();
        if (failed) {
            failure_ = failed;
            queue_.clear();
        } else {
            ++hashed_;
        }
        changed_.notify_all();
        if (failed) {
            return;
        }
    }
}

}  // namespace quillvane
