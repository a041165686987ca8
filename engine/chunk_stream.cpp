// Sealing and verifying the chunk stream. Each frame's nonce and AAD bind it to the header, the stream
// parameters and its index; the footer binds count and total; so changed, reordered, dropped or added
// frames and a cut-off end are all detected. Buffers are allocated once per stream and reused.
#include "engine/chunk_stream.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>

#include "common/limits.h"
#include "common/log.h"
#include "common/wipe.h"
#include "engine/background_digest.h"
#include "engine/background_stage.h"
#include "engine/bytes.h"
#include "engine/key_schedule.h"

namespace quillvane {

using namespace internal;

namespace {

constexpr std::size_t U32_LEN = 4;
constexpr std::size_t U64_LEN = 8;
// Streams of at least this much plaintext run as a pipeline on threads of their own; tests lower it.
std::atomic<std::uint64_t> background_digest_min_bytes{1 << 20};
// Frames in turn in a pipelined stream: enough that the digest, the slowest stage, never waits for the
// others, and few enough that memory stays within four chunks.
constexpr std::size_t FRAMES_IN_TURN = 3;

// Frames in turn for a stream of `expected` plaintext bytes: a few for a pipeline, one for a small stream.
std::size_t frames_in_turn(std::uint64_t expected) {
    return expected >= background_digest_min_bytes.load() ? FRAMES_IN_TURN : 1;
}

void store_u32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// A chunk-sized buffer allocated once per stream; its last contents are wiped when the stream ends.
using Scratch = WipedBuffer;

// The common AAD followed by a u32 frame index that is rewritten for every frame.
class FrameAad {
  public:
    explicit FrameAad(Bytes common) : bytes_(std::move(common)), common_len_(bytes_.size()) {
        bytes_.resize(common_len_ + U32_LEN);
    }
    ByteView common() const { return ByteView(bytes_).first(common_len_); }
    ByteView for_frame(std::uint64_t idx) {
        store_u32(bytes_.data() + common_len_, static_cast<std::uint32_t>(idx));
        return bytes_;
    }

  private:
    Bytes bytes_;
    std::size_t common_len_;
};

std::array<std::uint8_t, FILEMAC_LEN> file_mac(const Key& k_filemac, ByteView aad_common, std::uint32_t count,
                                               std::uint64_t total, ByteView digest) {
    static_assert(FILEMAC_LEN == SHA256_LEN, "the file MAC is the whole HMAC-SHA256 output");
    HmacSha256 mac(k_filemac.span());
    mac.update(aad_common);
    Bytes summary;
    summary.reserve(U32_LEN + U64_LEN);
    put_be<std::uint32_t>(summary, count);
    put_be<std::uint64_t>(summary, total);
    mac.update(summary);
    mac.update(digest);
    return mac.final();
}

void report(const BytesCallback& on_bytes, std::uint64_t done, std::uint64_t total) {
    if (on_bytes) {
        on_bytes(done, total);
    }
}

// The reader's progress reports never fail the verification.
void report_quietly(const BytesCallback& on_bytes, std::uint64_t done, std::uint64_t total) noexcept {
    if (!on_bytes) {
        return;
    }
    try {
        on_bytes(done, total);
    } catch (const std::exception& e) {
        try {
            log_debug("Progress report failed: %s", e);
        } catch (...) {
        }
    } catch (...) {
    }
}

void check_cancel(const CancelCallback& cancel_cb) {
    if (cancel_cb && cancel_cb()) {
        throw CancelledError();
    }
}

// Reads into `buf` from the reader's position; the count read, short only at the end of the input.
std::size_t read_some(Reader& in, std::span<std::uint8_t> buf, std::uint64_t& pos) {
    const std::size_t n = in.read(buf);
    pos += n;
    return n;
}

}  // namespace

namespace internal {

Bytes aad_common(ByteView header_bytes, std::uint32_t chunk_bytes, NoncePrefix nonce_prefix) {
    Bytes out;
    out.reserve(header_bytes.size() + STREAM_PREAMBLE_LEN);
    put_bytes(out, header_bytes);
    put_text(out, STREAM_MAGIC);
    put_be<std::uint32_t>(out, chunk_bytes);
    put_bytes(out, nonce_prefix);
    return out;
}

Nonce nonce_for_chunk(ByteView nonce_prefix, std::uint64_t idx) {
    if (idx > std::numeric_limits<std::uint32_t>::max()) {
        throw FormatError("Chunk index out of range.");
    }
    if (nonce_prefix.size() != NONCE_PREFIX_LEN) {
        throw FormatError("Wrong nonce prefix size (expected " + std::to_string(NONCE_PREFIX_LEN) + " B).");
    }
    // Built in place: this runs for every frame and must not allocate.
    Nonce nonce{};
    std::copy(nonce_prefix.begin(), nonce_prefix.end(), nonce.begin());
    const std::size_t filled = nonce_prefix.size() + U32_LEN;
    if (filled != NONCE_LEN) {
        throw FormatError("Wrong nonce size (not 12B).");
    }
    store_u32(nonce.data() + nonce_prefix.size(), static_cast<std::uint32_t>(idx));
    return nonce;
}

SealedChunk encrypt_one_chunk(const Key& key, ByteView aad, std::span<const std::uint8_t, NONCE_LEN> nonce,
                              ByteView plaintext) {
    Aes256Gcm gcm(key.span());
    SealedChunk out{Bytes(plaintext.size()), {}};
    encrypt_one_chunk(gcm, aad, nonce, plaintext, out.ciphertext, out.tag);
    return out;
}

void encrypt_one_chunk(Aes256Gcm& gcm, ByteView aad, std::span<const std::uint8_t, NONCE_LEN> nonce,
                       ByteView plaintext, std::span<std::uint8_t> ciphertext,
                       std::span<std::uint8_t, GCM_TAG_LEN> tag) {
    gcm.seal(nonce, aad, plaintext, ciphertext, tag);
}

Bytes decrypt_one_chunk(const Key& key, ByteView aad, std::span<const std::uint8_t, NONCE_LEN> nonce,
                        ByteView ciphertext, std::span<const std::uint8_t, GCM_TAG_LEN> tag) {
    Aes256Gcm gcm(key.span());
    Bytes plaintext(ciphertext.size());
    decrypt_one_chunk(gcm, aad, nonce, ciphertext, tag, plaintext);
    return plaintext;
}

void decrypt_one_chunk(Aes256Gcm& gcm, ByteView aad, std::span<const std::uint8_t, NONCE_LEN> nonce,
                       ByteView ciphertext, std::span<const std::uint8_t, GCM_TAG_LEN> tag,
                       std::span<std::uint8_t> plaintext) {
    if (!gcm.open(nonce, aad, ciphertext, tag, plaintext)) {
        throw IntegrityError();
    }
}

std::uint64_t safe_add_u64(std::uint64_t a, std::uint64_t b) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b) {
        throw FormatError("64-bit overflow (addition)");
    }
    return a + b;
}

}  // namespace internal

void ChunkStreamParams::validate() const {
    // A zero here would spin forever on empty frames.
    if (chunk_bytes == 0 || chunk_bytes > MAX_CHUNK_BYTES) {
        throw FormatError("Invalid chunk size: " + std::to_string(chunk_bytes) + ".");
    }
    // The frames are bound to the header through their AAD: without it they would fit any container.
    if (header_bytes.empty()) {
        throw FormatError("No header to bind the stream to.");
    }
    if (&k_aead == &k_filemac || ct_equal(k_aead.span(), k_filemac.span())) {
        throw FormatError("The content key and the file MAC key must differ.");
    }
}

StreamSummary write_chunk_stream(Writer& output_stream, Reader& input_stream,
                                 const ChunkStreamParams& params) {
    params.validate();
    const NoncePrefix nonce_prefix = params.nonce_prefix;
    FrameAad aad(aad_common(params.header_bytes, params.chunk_bytes, nonce_prefix));
    const Key k_aead_file = derive_aead_per_file(params.k_aead, params.header_bytes, nonce_prefix);
    Aes256Gcm gcm(k_aead_file.span());

    // Preamble.
    output_stream.write(aad.common().last(STREAM_PREAMBLE_LEN));
    report(params.on_bytes, 0, params.total_target);

    // One frame as written: u32 length, then the plaintext sealed in place, then the tag. The prefix
    // stays in the caller's memory and is copied into the frame as it is consumed. A small input gets a
    // small buffer (a 256 MiB chunk size must not cost 256 MiB per small file); the buffer grows to the
    // chunk size only when the input turns out to hold more than its size said.
    const std::size_t chunk = params.chunk_bytes;
    std::size_t capacity = chunk;
    std::size_t in_turn = FRAMES_IN_TURN;
    try {
        const std::uint64_t size = input_stream.size();
        const std::uint64_t at = input_stream.tell();
        const std::uint64_t expected = params.plaintext_prefix.size() + (size > at ? size - at : 0);
        // One byte more than expected, so that a full buffer means there is more to come.
        capacity = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, expected + 1));
        in_turn = frames_in_turn(expected);
    } catch (const IoError&) {
        // No size to go by: plan for whole chunks.
    }
    // A large stream runs as a pipeline over a few frames in turn: this thread reads and seals one
    // while the digest and the output take the ciphertext of the earlier ones on threads of their own.
    // A frame is reused only after both released it; a small stream uses one frame and no thread.
    const bool large = in_turn > 1;
    std::array<Scratch, FRAMES_IN_TURN> frames{Scratch(CHUNK_LEN_FIELD + capacity + GCM_TAG_LEN), Scratch(0),
                                               Scratch(0)};
    ByteView prefix_rest = params.plaintext_prefix;
    std::uint64_t idx = 0;
    std::uint64_t total = 0;
    std::uint64_t ignored_pos = 0;
    BackgroundDigest digest(large, in_turn);
    BackgroundStage output([&output_stream](std::uint64_t, ByteView frame) { output_stream.write(frame); },
                           in_turn, large);

    // Frames.
    for (;;) {
        check_cancel(params.cancel_cb);

        if (idx >= in_turn) {
            digest.wait_for(idx - in_turn);
            output.wait_for(idx - in_turn);
        }
        Scratch& frame = frames[idx % in_turn];
        frame.grow(CHUNK_LEN_FIELD + capacity + GCM_TAG_LEN);
        const std::size_t from_prefix = std::min(chunk, prefix_rest.size());
        if (from_prefix > capacity) {
            capacity = chunk;
            frame.grow(CHUNK_LEN_FIELD + capacity + GCM_TAG_LEN);
        }
        std::copy_n(prefix_rest.begin(), from_prefix, frame.data() + CHUNK_LEN_FIELD);
        bool read_input = false;
        std::size_t got = 0;
        if (prefix_rest.size() < chunk) {
            read_input = true;
            const std::size_t missing = chunk - from_prefix;
            const std::size_t room = std::min(missing, capacity - from_prefix);
            got = read_some(input_stream,
                            std::span<std::uint8_t>(frame.data() + CHUNK_LEN_FIELD + from_prefix, room),
                            ignored_pos);
            if (got == room && room < missing) {
                // The input holds more than its size said: continue into a whole chunk.
                capacity = chunk;
                frame.grow(CHUNK_LEN_FIELD + capacity + GCM_TAG_LEN);
                got += read_some(input_stream,
                                 std::span<std::uint8_t>(frame.data() + CHUNK_LEN_FIELD + from_prefix + got,
                                                         missing - got),
                                 ignored_pos);
            }
        }
        std::uint8_t* const body = frame.data() + CHUNK_LEN_FIELD;
        const std::size_t len = from_prefix + got;
        if (len == 0) {
            break;
        }
        prefix_rest = prefix_rest.subspan(from_prefix);

        if (idx >= MAX_CHUNKS) {
            throw FormatError("Exceeded maximum number of chunks.");
        }
        const std::uint64_t new_total = safe_add_u64(total, static_cast<std::uint64_t>(len));
        if (new_total > MAX_PLAINTEXT) {
            throw FormatError("Exceeded maximum plaintext size.");
        }
        total = new_total;

        store_u32(frame.data(), static_cast<std::uint32_t>(len));
        const std::span<std::uint8_t> text(body, len);
        const std::span<std::uint8_t, GCM_TAG_LEN> tag(body + len, GCM_TAG_LEN);
        const Nonce nonce = nonce_for_chunk(nonce_prefix, idx);
        encrypt_one_chunk(gcm, aad.for_frame(idx), nonce, text, text, tag);
        digest.submit(text);
        output.submit(ByteView(frame.data(), CHUNK_LEN_FIELD + len + GCM_TAG_LEN));
        ++idx;

        report(params.on_bytes, total, params.total_target);

        if (read_input && got == 0 && prefix_rest.empty()) {
            break;
        }
    }

    // Terminator: every frame is in the output before it, and the output is ours again.
    output.drain();
    const std::array<std::uint8_t, CHUNK_LEN_FIELD> terminator{};
    output_stream.write(terminator);
    if (params.on_frames_end) {
        params.on_frames_end();
    }

    // Footer.
    const auto stream_digest = digest.final();
    const auto count = static_cast<std::uint32_t>(idx);
    Bytes footer;
    footer.reserve(FOOTER_LEN);
    put_text(footer, FOOTER_MAGIC);
    put_be<std::uint32_t>(footer, count);
    put_be<std::uint64_t>(footer, total);
    put_bytes(footer, stream_digest);
    put_bytes(footer, file_mac(params.k_filemac, aad.common(), count, total, stream_digest));
    output_stream.write(footer);
    return StreamSummary{idx, total};
}

namespace {

template <std::size_t N>
bool read_exact(Reader& in, std::array<std::uint8_t, N>& out, std::uint64_t& pos) {
    return read_some(in, out, pos) == N;
}

bool bytes_equal(ByteView a, std::string_view magic) {
    return a.size() == magic.size() && std::equal(magic.begin(), magic.end(), a.begin());
}

// What every phase of one reading uses: the container, the position reached in it, and the cursor
// that tells the caller where a failure was found.
struct Reading {
    Reader& in;
    std::uint64_t pos;
    StreamCursor& at;
};

// How the frame checks name what they find. The frames loop and the prescan run the same checks, each
// in its own words.
struct FrameTexts {
    const char* no_length;     // the stream ends where a length field belongs
    const char* cut_length;    // it ends inside one
    const char* chunk_length;  // a length above the chunk size
    const char* too_many;      // a frame beyond MAX_CHUNKS
    const char* too_large;     // a plaintext total beyond MAX_PLAINTEXT
};
constexpr FrameTexts FRAME_TEXTS{"Corrupted stream: missing terminator and footer.",
                                 "Corrupted stream: length field.", "Corrupted stream: chunk length.",
                                 "Maximum number of chunks exceeded.", "Maximum plaintext size exceeded."};
// The prescan has nothing to go by either way, so a cut length field is a missing terminator to it.
constexpr FrameTexts PRESCAN_TEXTS{"Corrupted stream (prescan): missing terminator.",
                                   "Corrupted stream (prescan): missing terminator.",
                                   "Corrupted stream (prescan): chunk length.",
                                   "Corrupted stream (prescan): maximum number of chunks exceeded.",
                                   "Corrupted stream (prescan): maximum plaintext size exceeded."};

// A stream's length fields, read one after the other with every check they allow without a key: each
// length fits the chunk size, the frames stay within MAX_CHUNKS and their sum within MAX_PLAINTEXT.
// The frames loop and the prescan both read through it, so the two cannot drift apart.
class FrameLengths {
  public:
    FrameLengths(std::uint32_t chunk_bytes, const FrameTexts& texts)
        : chunk_bytes_(chunk_bytes), texts_(texts) {}

    // The next frame's length, counted in; 0 for the terminator.
    std::uint32_t next(Reader& in, std::uint64_t& pos) {
        std::array<std::uint8_t, CHUNK_LEN_FIELD> field{};
        const std::size_t got = read_some(in, field, pos);
        if (got == 0) {
            throw FormatError(texts_.no_length);
        }
        if (got < field.size()) {
            throw FormatError(texts_.cut_length);
        }
        const std::uint32_t len = get_be<std::uint32_t>(field);
        if (len == 0) {
            return 0;
        }
        if (len > chunk_bytes_) {
            throw FormatError(texts_.chunk_length);
        }
        if (frames_ >= MAX_CHUNKS) {
            throw FormatError(texts_.too_many);
        }
        const std::uint64_t total = safe_add_u64(total_, static_cast<std::uint64_t>(len));
        if (total > MAX_PLAINTEXT) {
            throw FormatError(texts_.too_large);
        }
        total_ = total;
        ++frames_;
        return len;
    }

    std::uint64_t frames() const { return frames_; }
    std::uint64_t total() const { return total_; }

  private:
    std::uint32_t chunk_bytes_;
    const FrameTexts& texts_;
    std::uint64_t frames_ = 0;
    std::uint64_t total_ = 0;
};

struct Preamble {
    std::uint32_t chunk_bytes = 0;
    std::array<std::uint8_t, NONCE_PREFIX_LEN> nonce_prefix{};
    std::uint64_t frames_start = 0;  // container offset of the first length field
};

// Phase 1: the preamble at the reader's position.
Preamble read_preamble(Reading& r) {
    Preamble p;
    std::array<std::uint8_t, 5> magic{};
    static_assert(sizeof magic == 5 && STREAM_MAGIC.size() == 5);
    if (!read_exact(r.in, magic, r.pos) || !bytes_equal(magic, STREAM_MAGIC)) {
        throw FormatError("Unsupported stream format (SGCM2).");
    }
    std::array<std::uint8_t, U32_LEN> chunk_field{};
    if (!read_exact(r.in, chunk_field, r.pos)) {
        throw FormatError("Corrupted stream: chunk size.");
    }
    p.chunk_bytes = get_be<std::uint32_t>(chunk_field);
    if (p.chunk_bytes == 0 || p.chunk_bytes > MAX_CHUNK_BYTES) {
        throw FormatError("Corrupted stream: chunk size out of range");
    }
    if (!read_exact(r.in, p.nonce_prefix, r.pos)) {
        throw FormatError("Corrupted stream: nonce_prefix.");
    }
    p.frames_start = r.pos;
    return p;
}

// The plaintext total announced by a footer at the very end of the container, or 0 when there is none
// (also when the container is shorter than a footer).
std::uint64_t announced_total(Reader& in) {
    try {
        const std::uint64_t size = in.size();
        if (size < FOOTER_LEN) {
            return 0;
        }
        in.seek(size - FOOTER_LEN);
        std::array<std::uint8_t, 6 + U32_LEN + U64_LEN> tail{};
        if (in.read(tail) == tail.size() &&
            bytes_equal(ByteView(tail).first(FOOTER_MAGIC.size()), FOOTER_MAGIC)) {
            return get_be<std::uint64_t>(ByteView(tail).subspan(FOOTER_MAGIC.size() + U32_LEN));
        }
    } catch (const IoError&) {
    }
    return 0;
}

// The sum of the length fields from the frames start, skipping every ciphertext and tag. A skip past
// the end is allowed: the next length field then comes up short.
std::uint64_t prescan_total(Reading& r, const Preamble& p) {
    std::uint64_t pos = p.frames_start;
    r.in.seek(pos);
    const std::uint64_t container_size = r.in.size();
    FrameLengths lengths(p.chunk_bytes, PRESCAN_TEXTS);
    for (;;) {
        // A frame cut short shows only at the next length read, past the end: the cursor stays on it.
        if (lengths.frames() == 0 || pos <= container_size) {
            r.at = StreamCursor{StreamPart::PRESCAN, lengths.frames(), pos};
        }
        const std::uint32_t len = lengths.next(r.in, pos);
        if (len == 0) {
            return lengths.total();
        }
        pos += static_cast<std::uint64_t>(len) + GCM_TAG_LEN;
        r.in.seek(pos);
    }
}

// Phase 1: the plaintext size for progress, never trusted: what a footer at the end announces, else
// what the prescan sums. The prescan decrypts nothing, but its failures end the operation. Either way
// the reader is left at the frames start.
std::uint64_t expected_total(Reading& r, const Preamble& p) {
    std::uint64_t expected = announced_total(r.in);
    if (expected == 0) {
        try {
            expected = prescan_total(r, p);
        } catch (...) {
            try {
                r.in.seek(p.frames_start);
            } catch (...) {
            }
            throw;
        }
    }
    r.in.seek(p.frames_start);
    return expected;
}

// The frames' cipher: the content key expanded for this container, and the AAD and nonces that bind
// each frame to the header, the preamble and its index.
struct FrameCipher {
    FrameCipher(const Key& k_aead, ByteView header_bytes, const Preamble& p)
        : aad(aad_common(header_bytes, p.chunk_bytes, p.nonce_prefix)),
          nonce_prefix(p.nonce_prefix),
          gcm(derive_aead_per_file(k_aead, header_bytes, p.nonce_prefix).span()) {}

    // Verifies frame `idx` and opens it into `plaintext`; IntegrityError when its tag does not verify.
    void open(std::uint64_t idx, ByteView ciphertext, const GcmTag& tag, std::span<std::uint8_t> plaintext) {
        const Nonce nonce = nonce_for_chunk(nonce_prefix, idx);
        decrypt_one_chunk(gcm, aad.for_frame(idx), nonce, ciphertext, tag, plaintext);
    }

    FrameAad aad;
    std::array<std::uint8_t, NONCE_PREFIX_LEN> nonce_prefix;
    Aes256Gcm gcm;
};

// One frame as read from a container: its ciphertext, length and tag, or the terminator.
struct ReadFrame {
    explicit ReadFrame(std::size_t n) : ciphertext(n) {}
    Scratch ciphertext;
    std::uint32_t len = 0;
    GcmTag tag{};
    bool terminator = false;
};

// Reads a stream's frames one after the other, with every check that needs no key. After the
// terminator it reads nothing more.
class FrameSource {
  public:
    FrameSource(Reader& in, std::uint32_t chunk_bytes, std::size_t capacity, std::uint64_t& pos)
        : in_(in), lengths_(chunk_bytes, FRAME_TEXTS), capacity_(capacity), pos_(pos) {}

    bool ended() const { return ended_; }

    void next(ReadFrame& frame) {
        const std::uint32_t len = lengths_.next(in_, pos_);
        if (len == 0) {
            ended_ = true;
            frame.terminator = true;
            frame.len = 0;
            return;
        }
        frame.ciphertext.grow(std::min<std::size_t>(len, capacity_));
        if (len > frame.ciphertext.size()) {
            // Longer than the container was when the stream began: grow only if the data is there now.
            const std::uint64_t now = in_.size();
            if (now < pos_ || now - pos_ < len) {
                throw FormatError("Corrupted stream: ciphertext.");
            }
            frame.ciphertext.grow(len);
        }
        if (read_some(in_, std::span<std::uint8_t>(frame.ciphertext.data(), len), pos_) < len) {
            throw FormatError("Corrupted stream: ciphertext.");
        }
        if (!read_exact(in_, frame.tag, pos_)) {
            throw FormatError("Corrupted stream: tag.");
        }
        frame.len = len;
        frame.terminator = false;
    }

  private:
    Reader& in_;
    FrameLengths lengths_;
    std::size_t capacity_;
    std::uint64_t& pos_;
    bool ended_ = false;
};

// The frames' ciphertext buffers, a few in turn for a pipeline. The digest may still be hashing them
// when the frames phase ends, so they are made before the digest and outlive it.
using FrameBuffers = std::array<ReadFrame, FRAMES_IN_TURN>;

// Room for one frame. No frame can be longer than what the container holds after the preamble, so a
// hostile chunk size does not make us allocate more than the input's size.
std::size_t frame_capacity(Reader& in, const Preamble& p) {
    const std::uint64_t container_size = in.size();
    const std::uint64_t room = container_size > p.frames_start ? container_size - p.frames_start : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(p.chunk_bytes, room));
}

struct FramesRead {
    std::uint64_t count = 0;
    std::uint64_t total = 0;
};

// Phase 2: every frame up to the terminator, opened in order, its plaintext handed to the sink only
// after its tag verified. A failure found while reading frame k surfaces here, in order, after frames
// 0..k-1 were handed on. Every ciphertext goes to `digest`, made for the same `in_turn`.
FramesRead read_frames(Reading& r, const Preamble& p, FrameCipher& cipher, std::uint64_t expected,
                       std::size_t in_turn, FrameBuffers& frames, BackgroundDigest& digest,
                       const CancelCallback& cancel_cb, const BytesCallback& on_bytes, StreamSink& sink) {
    const std::size_t capacity = frames[0].ciphertext.size();  // frame_capacity(), made by the caller
    // A large stream runs as a pipeline: a thread reads frames ahead into a few buffers in turn and
    // hands each ciphertext to the digest's thread, while this thread opens the frames in order and
    // hands their plaintext on. A small stream reads each frame when it is due, on this thread.
    Scratch plaintext(capacity);
    FrameSource source(r.in, p.chunk_bytes, capacity, r.pos);
    // Reading frame t reuses the buffer of frame t - in_turn, which this thread has opened already
    // (it asks for frame t only then) and the digest may still be hashing.
    BackgroundStage ahead(
        [&](std::uint64_t t, ByteView) {
            if (source.ended()) {
                return;
            }
            if (t >= in_turn) {
                digest.wait_for(t - in_turn);
            }
            ReadFrame& frame = frames[t % in_turn];
            source.next(frame);
            if (!frame.terminator) {
                digest.submit(ByteView(frame.ciphertext.data(), frame.len));
            }
        },
        in_turn, in_turn > 1);

    // Where frame `idx` begins, kept by this thread from the frames it opened: `r.pos` belongs to the
    // reading stage until it is drained.
    FramesRead read;
    std::uint64_t asked = 0;
    std::uint64_t frame_pos = p.frames_start;
    for (;;) {
        r.at = StreamCursor{StreamPart::FRAMES, read.count, frame_pos};
        check_cancel(cancel_cb);

        while (asked < read.count + in_turn) {
            ahead.submit({});
            ++asked;
        }
        ahead.wait_for(read.count);
        ReadFrame& frame = frames[read.count % in_turn];
        if (frame.terminator) {
            break;
        }
        read.total += frame.len;  // within MAX_PLAINTEXT: the source checked the same sum
        plaintext.grow(frame.len);
        const std::span<std::uint8_t> pt(plaintext.data(), frame.len);
        cipher.open(read.count, ByteView(frame.ciphertext.data(), frame.len), frame.tag, pt);

        sink.on_plaintext(pt);
        report_quietly(on_bytes, read.total, expected);
        frame_pos += CHUNK_LEN_FIELD + frame.len + GCM_TAG_LEN;
        ++read.count;
    }
    // The reading stage stopped at the terminator; the container is this thread's again.
    ahead.drain();
    return read;
}

struct Footer {
    std::uint32_t count = 0;
    std::uint64_t total = 0;
    std::array<std::uint8_t, BLAKE2S_LEN> digest{};
    std::array<std::uint8_t, FILEMAC_LEN> mac{};
};

// Phase 3: the footer's fields, each checked for its presence and the summary for its limits.
Footer read_footer(Reading& r) {
    std::array<std::uint8_t, 6> footer_magic{};
    static_assert(FOOTER_MAGIC.size() == 6);
    if (!read_exact(r.in, footer_magic, r.pos) || !bytes_equal(footer_magic, FOOTER_MAGIC)) {
        throw FormatError("Corrupted stream: missing SGCM2F footer.");
    }
    std::array<std::uint8_t, U32_LEN> count_field{};
    std::array<std::uint8_t, U64_LEN> total_field{};
    if (!read_exact(r.in, count_field, r.pos) || !read_exact(r.in, total_field, r.pos)) {
        throw FormatError("Corrupted footer: summary metadata.");
    }
    Footer f;
    f.count = get_be<std::uint32_t>(count_field);
    f.total = get_be<std::uint64_t>(total_field);
    if (std::uint64_t{f.count} > MAX_CHUNKS || f.total > MAX_PLAINTEXT) {
        throw FormatError("Footer exceeds allowed limits.");
    }
    if (!read_exact(r.in, f.digest, r.pos)) {
        throw FormatError("Corrupted footer: BLAKE2s digest.");
    }
    if (!read_exact(r.in, f.mac, r.pos)) {
        throw FormatError("Corrupted footer: MAC.");
    }
    return f;
}

// Phase 3: the footer against what the frames gave: count and total, then the digest of every
// ciphertext, then the file MAC over the stream's parameters and the summary.
void verify_footer(const Footer& f, const FramesRead& read, ByteView digest, const Key& k_filemac,
                   ByteView aad_common) {
    if (std::uint64_t{f.count} != read.count || f.total != read.total) {
        throw IntegrityError("File summary mismatch.");
    }
    if (!ct_equal(digest, f.digest)) {
        throw IntegrityError("Stream digest mismatch.");
    }
    if (!ct_equal(file_mac(k_filemac, aad_common, f.count, f.total, f.digest), f.mac)) {
        throw IntegrityError("Global file MAC mismatch.");
    }
}

}  // namespace

void read_chunk_stream(Reader& container_stream, const EncHeader& hdr, const Key& k_aead,
                       const Key& k_filemac, const CancelCallback& cancel_cb, const BytesCallback& on_bytes,
                       StreamSink& sink, StreamCursor* cursor) {
    StreamCursor ignored_cursor;
    Reading r{container_stream, hdr.data_offset, cursor != nullptr ? *cursor : ignored_cursor};

    // Phase 1: preamble and size estimate. Nothing reaches the sink here.
    r.at = StreamCursor{StreamPart::PREAMBLE, 0, r.pos};
    r.in.seek(r.pos);
    const Preamble preamble = read_preamble(r);
    FrameCipher cipher(k_aead, hdr.header_bytes, preamble);
    const std::uint64_t expected = expected_total(r, preamble);
    report_quietly(on_bytes, 0, expected);

    // Phase 2: the frames, then the terminator.
    FrameBuffers frames{ReadFrame(frame_capacity(r.in, preamble)), ReadFrame(0), ReadFrame(0)};
    const std::size_t in_turn = frames_in_turn(expected);
    BackgroundDigest digest(in_turn > 1, in_turn);
    const FramesRead read =
        read_frames(r, preamble, cipher, expected, in_turn, frames, digest, cancel_cb, on_bytes, sink);
    sink.on_frames_end();

    // Phase 3: the footer.
    r.at = StreamCursor{StreamPart::FOOTER, read.count, r.pos};
    const Footer footer = read_footer(r);
    verify_footer(footer, read, digest.final(), k_filemac, cipher.aad.common());
    sink.on_verified();
    r.at = StreamCursor{StreamPart::END, read.count, r.pos};
    if (expected > 0) {
        report_quietly(on_bytes, expected, expected);
    } else {
        report_quietly(on_bytes, read.total, read.total);
    }
}

namespace internal {

void set_background_digest_min_bytes(std::uint64_t bytes) {
    background_digest_min_bytes.store(bytes);
}

}  // namespace internal

}  // namespace quillvane
