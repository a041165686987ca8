// The "SGCM2" chunk stream that follows the header: a preamble, AES-256-GCM frames bound to the header
// and to their index, a terminator, and an "SGCM2F" footer that binds frame count, plaintext total,
// a BLAKE2s digest of all ciphertext and the file MAC. Written and read in one pass, in memory bounded by
// the chunk size.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>

#include "common/errors.h"
#include "engine/callbacks.h"
#include "engine/crypto.h"
#include "engine/format.h"
#include "engine/header.h"
#include "engine/secret.h"
#include "fs/stream.h"

namespace quillvane {

using NoncePrefix = std::span<const std::uint8_t, NONCE_PREFIX_LEN>;
using Nonce = std::array<std::uint8_t, NONCE_LEN>;
using GcmTag = std::array<std::uint8_t, GCM_TAG_LEN>;

// The building blocks of a stream, for this stream's code and for tests that compose streams by hand.
namespace internal {

// header_bytes || "SGCM2" || u32 chunk size || nonce prefix: the first data_offset + 17 container bytes.
Bytes aad_common(ByteView header_bytes, std::uint32_t chunk_bytes, NoncePrefix nonce_prefix);

// nonce prefix || u32 idx. FormatError for an index beyond u32 or a prefix that is not 8 bytes.
Nonce nonce_for_chunk(ByteView nonce_prefix, std::uint64_t idx);

struct SealedChunk {
    Bytes ciphertext;
    GcmTag tag;
};

// One frame sealed under `key`.
SealedChunk encrypt_one_chunk(const Key& key, ByteView aad, std::span<const std::uint8_t, NONCE_LEN> nonce,
                              ByteView plaintext);
// The same with a cipher keyed once per stream, into caller-owned buffers (ciphertext may alias plaintext).
void encrypt_one_chunk(Aes256Gcm& gcm, ByteView aad, std::span<const std::uint8_t, NONCE_LEN> nonce,
                       ByteView plaintext, std::span<std::uint8_t> ciphertext,
                       std::span<std::uint8_t, GCM_TAG_LEN> tag);

// One frame opened under `key`; IntegrityError (no message) when the tag does not verify.
Bytes decrypt_one_chunk(const Key& key, ByteView aad, std::span<const std::uint8_t, NONCE_LEN> nonce,
                        ByteView ciphertext, std::span<const std::uint8_t, GCM_TAG_LEN> tag);
// The same with a cipher keyed once per stream. `plaintext` is scratch: on a failed tag it is wiped and
// nothing of it may be used.
void decrypt_one_chunk(Aes256Gcm& gcm, ByteView aad, std::span<const std::uint8_t, NONCE_LEN> nonce,
                       ByteView ciphertext, std::span<const std::uint8_t, GCM_TAG_LEN> tag,
                       std::span<std::uint8_t> plaintext);

// a + b for counters; FormatError when the sum leaves 64 bits or an operand is negative.
std::uint64_t safe_add_u64(std::uint64_t a, std::uint64_t b);
template <std::integral A, std::integral B>
requires(!std::is_same_v<A, bool> && !std::is_same_v<B, bool> &&
         !(std::is_same_v<A, std::uint64_t> && std::is_same_v<B, std::uint64_t>)) std::uint64_t
    safe_add_u64(A a, B b) {
    if constexpr (std::is_signed_v<A>) {
        if (a < 0) {
            throw FormatError("Values must be non-negative");
        }
    }
    if constexpr (std::is_signed_v<B>) {
        if (b < 0) {
            throw FormatError("Values must be non-negative");
        }
    }
    return safe_add_u64(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
}

}  // namespace internal

struct StreamSummary {
    std::uint64_t frames = 0;
    std::uint64_t total = 0;
};

// What one stream is sealed with. Every field is named where it is given (designated initializers), so
// the two keys cannot change places unnoticed; the keys are borrowed for the call, never copied.
struct ChunkStreamParams {
    ByteView header_bytes;           // the container's header, which the caller has written already
    std::uint32_t chunk_bytes = 0;   // 1..MAX_CHUNK_BYTES
    const Key& k_aead;               // content key, expanded for this container with the header and prefix
    const Key& k_filemac;            // key of the file MAC in the footer
    NoncePrefix nonce_prefix;        // fresh random bytes for every container
    ByteView plaintext_prefix = {};  // the first plaintext bytes (the inner metadata record), or nothing
    std::uint64_t total_target = 0;  // the expected plaintext size, used only for progress
    CancelCallback cancel_cb = {};   // polled before every frame
    BytesCallback on_bytes = {};     // its failures propagate
    std::function<void()> on_frames_end = {};  // runs once, between terminator and footer

    // FormatError for a chunk size outside 1..MAX_CHUNK_BYTES, a missing header, or one key given as
    // both keys.
    void validate() const;
};

// Seals `params.plaintext_prefix` followed by everything `input_stream` holds into a stream written to
// `output_stream` (positioned right after the header). The parameters are validated before the first
// byte is written.
StreamSummary write_chunk_stream(Writer& output_stream, Reader& input_stream,
                                 const ChunkStreamParams& params);

// Receives the plaintext of a stream as it is verified. Nothing it gets is trustworthy as a whole before
// on_verified(); its owner must not publish anything earlier.
class StreamSink {
  public:
    virtual ~StreamSink() = default;
    // One frame's plaintext, in order, right after the frame's tag verified. The bytes are valid only
    // during the call.
    virtual void on_plaintext(ByteView plaintext) = 0;
    // Once, after the terminator and before the footer is read.
    virtual void on_frames_end() = 0;
    // Once, after every footer check passed.
    virtual void on_verified() = 0;
};

// Where a reader stands in a container: the part it is reading, the frame (in the footer: the number of
// frames read) and the container offset at which that part or frame begins. After a failure it tells
// where the damage was found. HEADER is for callers that parse the header and check the key first.
enum class StreamPart { HEADER, PREAMBLE, PRESCAN, FRAMES, FOOTER, END };
struct StreamCursor {
    StreamPart part = StreamPart::PREAMBLE;
    std::uint64_t frame = 0;
    std::uint64_t offset = 0;
};

// Verifies the stream of `container_stream` that starts at hdr.data_offset and hands its plaintext to
// `sink`. Failures of the sink propagate unchanged; failures of `on_bytes` are ignored. When `cursor` is
// given it follows the reading; after success it stands at END, its offset just past the footer.
void read_chunk_stream(Reader& container_stream, const EncHeader& hdr, const Key& k_aead,
                       const Key& k_filemac, const CancelCallback& cancel_cb, const BytesCallback& on_bytes,
                       StreamSink& sink, StreamCursor* cursor = nullptr);

namespace internal {

// Streams of at least `bytes` of plaintext run as a pipeline, with reading ahead, hashing and writing on
// threads of their own (default 1 MiB); smaller ones run on the calling thread alone. For tests, which
// run both paths over the same streams.
void set_background_digest_min_bytes(std::uint64_t bytes);

}  // namespace internal

}  // namespace quillvane
