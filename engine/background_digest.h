// BLAKE2s-256 over a sequence of buffers, hashed on a thread of its own so that the digest of one
// frame overlaps the reading, sealing and writing of the next. The digest is the bottleneck of the
// stream (it is several times slower than AES-GCM), so this roughly halves the time of a large file.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "engine/crypto.h"

namespace quillvane {

class BackgroundDigest {
  public:
    // Without `threaded` every buffer is hashed at once on the calling thread (small inputs, where a
    // thread would cost more than it saves).
    explicit BackgroundDigest(bool threaded);
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // Hands over the next buffer, which must stay unchanged until released; returns its ticket.
    std::uint64_t submit(ByteView data);
    // Blocks until the buffer of `ticket`, and every one before it, has been hashed and released.
    void wait_for(std::uint64_t ticket);
    // Waits for every buffer and returns the digest of all of them, in order.
    std::array<std::uint8_t, BLAKE2S_LEN> final();

  private:
    void run();

    Blake2s256 digest_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<ByteView> queue_;
    std::uint64_t submitted_ = 0;
    std::uint64_t hashed_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace quillvane
