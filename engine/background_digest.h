// BLAKE2s-256 over a sequence of buffers, hashed on a thread of its own so that the digest of one
// frame overlaps the reading, sealing or opening and writing of the others. The digest is one
// sequential pass and the slowest step of the stream, so it sets the pace of a large file.
#pragma once

#include <array>
#include <cstdint>

#include "engine/background_stage.h"
#include "engine/crypto.h"

namespace quillvane {

class BackgroundDigest {
  public:
    // Without `threaded` every buffer is hashed at once on the calling thread (small inputs, where a
    // thread would cost more than it saves). At most `capacity` buffers wait to be hashed.
    explicit BackgroundDigest(bool threaded, std::size_t capacity = 4);
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // Hands over the next buffer, which must stay unchanged until released; returns its ticket.
    std::uint64_t submit(ByteView data) { return stage_.submit(data); }
    // Blocks until the buffer of `ticket`, and every one before it, has been hashed and released.
    void wait_for(std::uint64_t ticket) { stage_.wait_for(ticket); }
    // Waits for every buffer and returns the digest of all of them, in order.
    std::array<std::uint8_t, BLAKE2S_LEN> final();

  private:
    Blake2s256 digest_;
    BackgroundStage stage_;  // after the digest it feeds: joined before the digest goes
};

}  // namespace quillvane
