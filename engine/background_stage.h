// One stage of the chunk stream's pipeline: a sequence of buffers worked on in order by one function,
// on a thread of its own, so that hashing, writing and reading ahead overlap and the slowest of them,
// not their sum, sets the pace of a large file. Without a thread (small streams, where starting one
// costs more than it saves) each buffer is worked on at once, on the thread that submits it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/crypto.h"

namespace quillvane {

class BackgroundStage {
  public:
    // The work on one buffer, given its ticket (0, 1, 2, ... in the order of submission).
    using Work = std::function<void(std::uint64_t ticket, ByteView data)>;

    // At most `capacity` (> 0) buffers wait at a time; submit() blocks while that many do.
    BackgroundStage(Work work, std::size_t capacity, bool threaded);
    // Abandons the buffers still waiting, lets the one in hand finish, and joins the thread.
    ~BackgroundStage();
    BackgroundStage(const BackgroundStage&) = delete;
    BackgroundStage& operator=(const BackgroundStage&) = delete;

    // Hands over the next buffer, which must stay unchanged until it is done; returns its ticket. Once
    // a buffer has failed nothing more is worked on: later buffers are abandoned and every wait at or
    // beyond the failed one rethrows the failure. Without a thread, submit() itself rethrows it.
    std::uint64_t submit(ByteView data);
    // Blocks until the buffer of `ticket` and every one before it are done; rethrows the failure of
    // any of them. A stage stopped by its owner fails the wait with InternalError.
    void wait_for(std::uint64_t ticket);
    // Waits for every buffer submitted so far.
    void drain();
    // Abandons the waiting buffers and wakes every waiter; the buffer in hand still finishes.
    void stop() noexcept;

  private:
    void run();
    // Runs the work on buffer `ticket`, recording its failure. Called with the lock released.
    void work_on(std::uint64_t ticket, ByteView data);

    Work work_;
    std::vector<ByteView> waiting_;  // a ring: ticket t sits at t % capacity
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t submitted_ = 0;
    std::uint64_t done_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace quillvane
