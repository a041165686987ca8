/*
 * Chains submitted buffers into one running hash; final() drains the stage first, since a worker
 * may still be updating it.
 */
#include "engine/background_digest.h"

namespace quillvane {

BackgroundDigest::BackgroundDigest(bool threaded, std::size_t capacity)
    : stage_([this](std::uint64_t, ByteView data) { digest_.update(data); }, capacity, threaded) {}

std::array<std::uint8_t, BLAKE2S_LEN> BackgroundDigest::final() {
    stage_.drain();
    return digest_.final();
}

}  // namespace quillvane
