// The chunk stream: exact layout at the size boundaries, every kind of damage with its exact failure,
// cancellation, progress, and the promise that no plaintext leaves before its tag verified.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "engine/bytes.h"
#include "engine/chunk_stream.h"
#include "engine/header.h"
#include "engine/inner_meta.h"
#include "engine/key_schedule.h"
#include "fs/file.h"
#include "fs/memory_stream.h"
#include "fs/random_id.h"
#include "support_streams.h"

// Every C++ allocation of this program is counted, so a test can tell whether work per frame allocates.
namespace {
// Counts calls, not bytes, and never goes down, so a test takes the difference of two readings. It
// is atomic because several threads may allocate, and its constant initial value is in place
// before any static object's constructor calls operator new.
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// Replacing this one form also catches the standard library's default array and nothrow forms,
// which forward to it. Relaxed order is enough, since the counter guards no other data.
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, while operator new must return a valid pointer even for size 0,
    // so a request for 0 bytes becomes one for 1.
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}
// GCC sees malloc in the replaced operator new, inlines these, and wrongly calls the pair mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    // Memory from the replaced operator new comes from malloc and has to go back through free,
    // which accepts null.
    std::free(p);
}
// The compiler may call this sized form where it knows the type's size, so it is replaced together
// with the plain one.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace quillvane {
namespace {

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Byte i is seed + i modulo 256, so keys from two different seeds differ in every byte. The
// wrong-key test relies on this: seed 0x11 against 0x10 gives another key throughout.
Key key_of(std::uint8_t seed) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) {
        k.data()[i] = static_cast<std::uint8_t>(seed + i);
    }
    return k;
}

// The two keys must differ, or the writer refuses them before it writes anything.
const Key K_AEAD = key_of(0x10);
const Key K_FILEMAC = key_of(0x80);
// The prefix is fixed so that the same header, chunk size and plaintext give the same container
// again. The look-alike containers and the comparison with the independent composition depend on
// that.
constexpr std::array<std::uint8_t, NONCE_PREFIX_LEN> PREFIX = {1, 2, 3, 4, 5, 6, 7, 8};

// Everything except the name is fixed. The stream functions get their keys as arguments, so no
// password plays a part although the header states the password mode.
Bytes header_for(std::string_view name) {
    const std::array<std::uint8_t, SALT_LEN> salt{};
    const std::array<std::uint8_t, KCV_LEN> kcv{};
    return build_header(name, ".txt", MODE_PASSWORD, 1, 32768, 1, salt, false, kcv);
}

EncHeader enc_header(Bytes header_bytes) {
    EncHeader hdr;
    // The size has to be read before the move below empties the argument. It is also the offset at
    // which the stream begins.
    hdr.data_offset = header_bytes.size();
    hdr.header_bytes = std::move(header_bytes);
    return hdr;
}

Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The factor 7 alone would repeat every 256 bytes; adding i >> 8 shifts each block of 256
        // by one. With seed 0, byte 0 is 0 and byte 256 is 1. Neighbouring frames therefore
        // differ, so swapped or misplaced frames show up in a comparison.
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return b;
}

Bytes concat(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The writer's parameters as the tests here share them: the test keys and nonce prefix.
ChunkStreamParams test_params(ByteView header, std::uint32_t chunk) {
    // The expected total, the plaintext prefix and the callbacks stay at their defaults; a test
    // that needs them sets them on the returned object.
    return {.header_bytes = header,
            .chunk_bytes = chunk,
            .k_aead = K_AEAD,
            .k_filemac = K_FILEMAC,
            .nonce_prefix = PREFIX};
}

// Holds both what the writer produced and what it should have framed, so that readers of a damaged
// container can be compared with the undamaged plaintext.
struct Written {
    EncHeader hdr;
    Bytes container;  // header followed by the stream
    StreamSummary summary;
    std::vector<Bytes> frames;  // the plaintext of each frame as the writer framed it
    Progress progress;
    // Output length, header included, at the moment on_frames_end ran; it stays 0 if the callback
    // was never called.
    std::size_t size_at_frames_end = 0;
};

// Runs the real writer and records its callbacks. The expected frames are then cut from the input
// separately, without looking at the container, so they can serve as a reference.
Written write_container(ByteView plaintext, std::uint32_t chunk, ByteView prefix = {},
                        std::string_view name = "a") {
    Written w;
    w.hdr = enc_header(header_for(name));
    MemoryWriter out;
    out.write(w.hdr.header_bytes);
    MemoryReader in(plaintext);
    ChunkStreamParams params = test_params(w.hdr.header_bytes, chunk);
    params.plaintext_prefix = prefix;
    // The prefix is sealed as plaintext ahead of the input, so it counts towards the total that
    // the progress reports show.
    params.total_target = prefix.size() + plaintext.size();
    params.on_bytes = [&](std::uint64_t d, std::uint64_t t) { w.progress.emplace_back(d, t); };
    params.on_frames_end = [&] { w.size_at_frames_end = out.bytes().size(); };
    w.summary = write_chunk_stream(out, in, params);
    w.container = out.take();
    const Bytes all = concat(prefix, plaintext);
    // The prefix and the input are cut as one run of bytes, so a frame can hold the end of one and
    // the start of the other. 40 bytes with chunk 16 give frames of 16, 16 and 8, and empty input
    // gives no frame.
    for (std::size_t off = 0; off < all.size(); off += chunk) {
        const std::size_t n = std::min<std::size_t>(chunk, all.size() - off);
        w.frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(off),
                              all.begin() + static_cast<std::ptrdiff_t>(off + n));
    }
    return w;
}

// Records every sink call; can be told to fail at one of them.
struct RecordingSink final : StreamSink {
    std::vector<Bytes> frames;
    std::vector<std::string> calls;
    std::string fail_on;  // "plaintext:<n>", "frames_end" or "verified"

    // The call is recorded before the throw, so after a failure the last entry in `calls` names
    // the call that failed.
    void maybe_fail(const std::string& call) {
        calls.push_back(call);
        if (call == fail_on) {
            throw IoError("sink failed at " + call);
        }
    }
    void on_plaintext(ByteView b) override {
        // The bytes are copied because the view is good for this call only: the reader reuses its
        // buffers from frame to frame.
        frames.emplace_back(b.begin(), b.end());
        // The frame is already stored here, so size() - 1 is its index and the first call is named
        // "plaintext:0".
        maybe_fail("plaintext:" + std::to_string(frames.size() - 1));
    }
    void on_frames_end() override { maybe_fail("frames_end"); }
    void on_verified() override { maybe_fail("verified"); }
    // Tells that the call was made, even if the sink then threw from it.
    bool ended() const { return std::find(calls.begin(), calls.end(), "frames_end") != calls.end(); }
    bool verified() const { return std::find(calls.begin(), calls.end(), "verified") != calls.end(); }
};

// Success is told by the kind alone: a failed GCM tag also leaves the message empty, under the
// kind "IntegrityError".
struct Outcome {
    std::string kind = "ok";
    std::string message;
};

// Turns an Error into data that can be compared. Any other exception passes through and makes the
// running test fail.
template <typename F>
Outcome outcome_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return Outcome{e.kind(), e.what()};
    }
    return Outcome{};
}

struct ReadResult {
    Outcome outcome;
    RecordingSink sink;
    Progress progress;
};

// The sink and the progress list live in the result, outside the guarded call, so what was
// delivered before a failure can still be inspected afterwards.
ReadResult read_container(ByteView container, const EncHeader& hdr, CancelCallback cancel = {},
                          std::string fail_on = {}) {
    ReadResult r;
    r.sink.fail_on = std::move(fail_on);
    MemoryReader in(container);
    r.outcome = outcome_of([&] {
        read_chunk_stream(
            in, hdr, K_AEAD, K_FILEMAC, cancel,
            [&](std::uint64_t d, std::uint64_t t) { r.progress.emplace_back(d, t); }, r.sink);
    });
    return r;
}

// Offsets of a stream's parts inside its container.
struct Layout {
    std::size_t frames_start;
    std::vector<std::size_t> frame;  // offset of each frame's length field
    std::size_t terminator;
    std::size_t footer;
    std::size_t end;

    // Offsets are computed from the known frame lengths, not by parsing the container. For frames
    // of 16, 16 and 8 bytes and frames starting at S, the frames lie at S, S + 36 and S + 72, the
    // terminator at S + 100, the footer at S + 104 and the end at S + 186.
    static Layout of(const Written& w) {
        Layout l;
        l.frames_start = static_cast<std::size_t>(w.hdr.data_offset) + STREAM_PREAMBLE_LEN;
        std::size_t at = l.frames_start;
        for (const Bytes& f : w.frames) {
            l.frame.push_back(at);
            // Each frame costs its plaintext length plus 20 bytes: a 4-byte length in front and a
            // 16-byte tag behind. GCM adds no padding.
            at += CHUNK_LEN_FIELD + f.size() + GCM_TAG_LEN;
        }
        l.terminator = at;
        l.footer = at + CHUNK_LEN_FIELD;
        l.end = l.footer + FOOTER_LEN;
        return l;
    }
    std::size_t frame_end(std::size_t k) const { return k + 1 < frame.size() ? frame[k + 1] : terminator; }
};

// Overwrites four bytes in place, high byte first, without changing the size; at + 4 must not lie
// beyond the end of the buffer.
void put_u32_at(Bytes& b, std::size_t at, std::uint32_t v) {
    Bytes field;
    put_be<std::uint32_t>(field, v);
    std::copy(field.begin(), field.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// A stream written as the format describes it, frame by frame from the building blocks, so that the
// writer is checked against an independent composition (and frames of any length can be made).
Bytes compose_stream(ByteView header, std::uint32_t chunk, const std::vector<Bytes>& frames) {
    // The common AAD is the header followed by the stream magic, the chunk size and the nonce
    // prefix. Cutting off the header leaves exactly the preamble, which is how `out` gets its
    // first 17 bytes.
    const Bytes aad_common = internal::aad_common(header, chunk, PREFIX);
    // The content key is not used directly: the key that seals the frames also depends on the
    // header and the nonce prefix.
    const Key k_file = derive_aead_per_file(K_AEAD, header, PREFIX);
    Bytes out(aad_common.begin() + static_cast<std::ptrdiff_t>(header.size()), aad_common.end());
    Blake2s256 digest;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < frames.size(); ++i) {
        // A fresh copy for each frame, so that just this frame's index follows the common part.
        // The index goes into both the AAD and the nonce, which ties a frame to its place.
        Bytes aad = aad_common;
        put_be<std::uint32_t>(aad, i);
        const internal::SealedChunk sealed =
            internal::encrypt_one_chunk(k_file, aad, internal::nonce_for_chunk(PREFIX, i), frames[i]);
        put_be<std::uint32_t>(out, static_cast<std::uint32_t>(frames[i].size()));
        put_bytes(out, sealed.ciphertext);
        put_bytes(out, sealed.tag);
        // The digest covers the ciphertexts in order, but neither the length fields nor the tags.
        digest.update(sealed.ciphertext);
        total += frames[i].size();
    }
    // A length of 0 ends the frames, which is why a frame can never be empty.
    put_be<std::uint32_t>(out, 0);
    const auto d = digest.final();
    Bytes summary;
    put_be<std::uint32_t>(summary, static_cast<std::uint32_t>(frames.size()));
    put_be<std::uint64_t>(summary, total);
    // The file MAC covers the common AAD, the count and total, and the digest, in this order. It
    // thereby binds the header even when there is no frame whose tag could do so.
    HmacSha256 mac(K_FILEMAC.span());
    mac.update(aad_common);
    mac.update(summary);
    mac.update(d);
    // The footer is magic, count, total, digest and MAC: 6 + 4 + 8 + 32 + 32 = 82 bytes. The
    // offsets used by the damage tests follow from this.
    put_text(out, FOOTER_MAGIC);
    put_bytes(out, summary);
    put_bytes(out, d);
    put_bytes(out, mac.final());
    return out;
}

TEST(ChunkStream, RoundTripsAtTheBoundaries) {
    const Bytes record = pack_inner_meta("quarterly-report", ".pdf");  // 30 bytes
    struct Row {
        const char* name;
        std::uint32_t chunk;
        std::size_t n;
        Bytes prefix;
        std::vector<std::size_t> frame_lengths;
        std::optional<std::size_t> stream_len;
    };
    // Lengths are worked out by hand. An empty stream has 17 bytes of preamble, 4 of terminator
    // and 82 of footer, together 103. A record of 30 bytes with 40 bytes of content makes 70,
    // hence frames of 64 and 6; with 5 bytes of content it makes 35, hence four frames of 8 and
    // one of 3.
    const std::vector<Row> rows = {
        {"empty plaintext", 16, 0, {}, {}, 103},
        {"exactly one chunk", 16, 16, {}, {16}, std::nullopt},
        {"one chunk plus one byte", 16, 17, {}, {16, 1}, std::nullopt},
        {"20 MiB in 8 MiB chunks", DEFAULT_CHUNK_BYTES, 20971520, {}, {8388608, 8388608, 4194304}, 20971683},
        {"chunk size 1", 1, 3, {}, {1, 1, 1}, std::nullopt},
        {"record alone", 64, 0, pack_inner_meta("a", ".txt"), {15}, std::nullopt},
        {"record exactly one chunk", 15, 0, pack_inner_meta("a", ".txt"), {15}, std::nullopt},
        {"record then content in frame 0", 64, 40, record, {64, 6}, std::nullopt},
        {"record spanning several frames", 8, 5, record, {8, 8, 8, 8, 3}, std::nullopt},
        {"record spanning frames, chunk 1", 1, 2, pack_inner_meta("", ""), std::vector<std::size_t>(12, 1),
         std::nullopt},
        {"largest chunk size", MAX_CHUNK_BYTES, 5, {}, {5}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes plaintext = pattern(row.n, 3);
        const Written w = write_container(plaintext, row.chunk, row.prefix);
        const std::size_t total = row.prefix.size() + row.n;
        const std::size_t stream_len = w.container.size() - w.hdr.header_bytes.size();
        // The 20 is the cost of a frame's length field and tag, the 4 is the terminator. For 17
        // bytes in chunks of 16 this gives 17 + 40 + 17 + 4 + 82 = 160.
        EXPECT_EQ(stream_len, STREAM_PREAMBLE_LEN + 20 * row.frame_lengths.size() + total + 4 + FOOTER_LEN);
        if (row.stream_len) {
            EXPECT_EQ(stream_len, *row.stream_len);
        }
        EXPECT_EQ(w.summary.frames, row.frame_lengths.size());
        EXPECT_EQ(w.summary.total, total);
        // on_frames_end runs after the terminator and before the footer.
        EXPECT_EQ(w.size_at_frames_end, w.container.size() - FOOTER_LEN);

        ReadResult r = read_container(w.container, w.hdr);
        ASSERT_EQ(r.outcome.kind, "ok") << r.outcome.message;
        // Lengths are compared apart from the joined bytes, since the same bytes cut at other
        // places would join to the same result.
        std::vector<std::size_t> lengths;
        Bytes joined;
        for (const Bytes& f : r.sink.frames) {
            lengths.push_back(f.size());
            joined.insert(joined.end(), f.begin(), f.end());
        }
        EXPECT_EQ(lengths, row.frame_lengths);
        EXPECT_EQ(joined, concat(row.prefix, plaintext));
        // Besides one call per frame there are exactly two more: the end of the frames and the
        // final verification.
        EXPECT_EQ(r.sink.calls.size(), row.frame_lengths.size() + 2);
        EXPECT_EQ(r.sink.calls.back(), "verified");
        if (row.frame_lengths.empty()) {
            EXPECT_EQ(r.sink.calls, (std::vector<std::string>{"frames_end", "verified"}));
        }
        // Small streams are also checked byte for byte against an independent composition.
        if (total < 4096) {
            EXPECT_EQ(Bytes(w.container.begin() + static_cast<std::ptrdiff_t>(w.hdr.data_offset),
                            w.container.end()),
                      compose_stream(w.hdr.header_bytes, row.chunk, w.frames));
        }
    }
}

TEST(ChunkStream, CommonAadIsTheContainerPrefix) {
    // The AAD that the tags and the file MAC cover must be the very bytes that stand at the start
    // of the container, or a change to the stored preamble could go unnoticed.
    const Written w = write_container(pattern(10), 4);
    const Bytes aad = internal::aad_common(w.hdr.header_bytes, 4, PREFIX);
    ASSERT_EQ(aad.size(), w.hdr.data_offset + STREAM_PREAMBLE_LEN);
    EXPECT_TRUE(std::equal(aad.begin(), aad.end(), w.container.begin()));
}

// Each damage is applied to a real container; the reader must fail with exactly the stated kind and
// message, having handed over exactly the frames before the damage, each only after its tag verified.
TEST(ChunkStream, DamageGivesTheExactFailure) {
    // Base: frames of 16, 16 and 8 bytes.
    const Written three = write_container(pattern(40), 16);
    // Without frames no GCM tag exists, so a changed header can be caught by the file MAC alone.
    const Written empty = write_container({}, 16);
    // Wide: chunk 256, frames of 256 and 44 bytes, so a length field can point past the end.
    const Written wide = write_container(pattern(300), 256);

    // A container cut `extra` bytes after the last tag whose last 82 bytes still begin with "SGCM2F"
    // and announce a total, so that no prescan runs and the frames loop meets the cut itself. The
    // look-alike is placed in the last frame's ciphertext by choosing its plaintext (GCM is a stream
    // cipher: ciphertext = plaintext ^ keystream for a fixed key, nonce and AAD).
    const auto lookalike = [](std::size_t extra) {
        const std::uint32_t chunk = 256;
        // XOR with zero changes nothing, so sealing zeros puts the bare keystream into the
        // container, where it can be read off.
        Bytes plain(456, 0);
        const Written zero = write_container(plain, chunk);
        const Layout l = Layout::of(zero);
        const std::size_t cut = l.terminator + extra;
        // The 456 bytes make frames of 256 and 200. Counted from the start of frame 1's
        // ciphertext, the look-alike begins at 134 + extra: for a cut right after the tag, 82
        // bytes back from the end are 16 of tag and 66 of ciphertext, and 200 - 66 = 134. Its 18
        // bytes end well before the tag.
        const std::size_t at = cut - FOOTER_LEN;  // inside frame 1's ciphertext
        const std::size_t ct_start = l.frame[1] + CHUNK_LEN_FIELD;
        Bytes want;
        put_text(want, FOOTER_MAGIC);
        put_be<std::uint32_t>(want, 2);
        put_be<std::uint64_t>(want, 456);
        for (std::size_t i = 0; i < want.size(); ++i) {
            // The container byte is keystream k, so plaintext k ^ want is sealed to k ^ want ^ k =
            // want.
            plain[chunk + (at - ct_start) + i] = static_cast<std::uint8_t>(zero.container[at + i] ^ want[i]);
        }
        // The header, chunk size, keys and nonce prefix are the same as before, so the keystream
        // is too and the chosen bytes appear in the ciphertext. The tags are made anew, so both
        // frames still verify.
        Written w = write_container(plain, chunk);
        w.container.resize(cut);
        return w;
    };

    using Damage = std::function<void(Bytes&, EncHeader&, const Layout&)>;
    // The position is given as a function because offsets are known only once a row's base
    // container is laid out. The layout handed in describes the container before the damage.
    const auto cut_at = [](std::function<std::size_t(const Layout&)> where) -> Damage {
        return [where](Bytes& c, EncHeader&, const Layout& l) { c.resize(where(l)); };
    };
    // Changes the lowest bit of one byte and leaves the size as it was.
    const auto flip_at = [](std::function<std::size_t(const Layout&)> where) -> Damage {
        return [where](Bytes& c, EncHeader&, const Layout& l) { c[where(l)] ^= 0x01; };
    };
    const auto rename_header = [](Bytes& c, EncHeader& hdr, const Layout&) {
        // The name "a" sits right after the fixed header; "b" is still valid UTF-8.
        c[HEADER_FIXED_LEN] = 'b';
        // The reader takes the header from here, so the name is changed in both places. The result
        // is a consistent header that simply is not the one the stream was sealed with.
        hdr.header_bytes[HEADER_FIXED_LEN] = 'b';
    };
    const std::size_t all = three.frames.size();

    // `delivered` and `ended` fix how far the reader gets before it fails, so a check that moved
    // earlier or later is noticed even if its message stays the same.
    struct Row {
        const char* name;
        const Written* base;
        Damage damage;
        const char* kind;
        std::string message;
        std::size_t delivered;
        bool ended;  // on_frames_end was called before the failure
    };
    const Written cut_after_tag = lookalike(0);
    const Written cut_in_terminator = lookalike(2);
    // Where a failure appears depends on the last 82 bytes. If they look like a footer, its total
    // is used for progress and damage is met in the frames loop, after earlier frames were
    // delivered. Otherwise a prescan walks the length fields first, and a broken structure fails
    // with nothing delivered.
    const std::vector<Row> rows = {
        {"ciphertext byte of frame 1 changed", &three,
         flip_at([](const Layout& l) { return l.frame[1] + 9; }), "IntegrityError", "", 1, false},
        {"tag byte of frame 2 changed", &three, flip_at([](const Layout& l) { return l.terminator - 1; }),
         "IntegrityError", "", 2, false},
        {"frames 0 and 1 swapped", &three,
         [](Bytes& c, EncHeader&, const Layout& l) {
             // Both frames are 36 bytes long, so they change places exactly. Frame 1 then stands
             // at index 0, where the nonce and the AAD no longer fit it.
             std::swap_ranges(c.begin() + static_cast<std::ptrdiff_t>(l.frame[0]),
                              c.begin() + static_cast<std::ptrdiff_t>(l.frame[1]),
                              c.begin() + static_cast<std::ptrdiff_t>(l.frame[1]));
         },
         "IntegrityError", "", 0, false},
        {"middle frame removed", &three,
         [](Bytes& c, EncHeader&, const Layout& l) {
             // Frame 2 moves up to index 1 and fails there, after frame 0 was delivered.
             c.erase(c.begin() + static_cast<std::ptrdiff_t>(l.frame[1]),
                     c.begin() + static_cast<std::ptrdiff_t>(l.frame[2]));
         },
         "IntegrityError", "", 1, false},
        {"last frame removed, terminator and footer kept", &three,
         [](Bytes& c, EncHeader&, const Layout& l) {
             // The two remaining frames verify, so the loss shows when the footer still states 3
             // frames and 40 bytes while 2 frames and 32 bytes were read.
             c.erase(c.begin() + static_cast<std::ptrdiff_t>(l.frame[2]),
                     c.begin() + static_cast<std::ptrdiff_t>(l.terminator));
         },
         "IntegrityError", "File summary mismatch.", 2, true},
        {"last frame duplicated", &three,
         [](Bytes& c, EncHeader&, const Layout& l) {
             // The frame is copied out first, because a vector may not be given a range of its own
             // elements to insert.
             const Bytes frame(c.begin() + static_cast<std::ptrdiff_t>(l.frame[2]),
                               c.begin() + static_cast<std::ptrdiff_t>(l.terminator));
             c.insert(c.begin() + static_cast<std::ptrdiff_t>(l.terminator), frame.begin(), frame.end());
         },
         "IntegrityError", "", 3, false},
        {"cut inside a frame", &three, cut_at([](const Layout& l) { return l.frame[1] + 10; }), "FormatError",
         "Corrupted stream (prescan): missing terminator.", 0, false},
        {"cut right after the terminator", &three, cut_at([](const Layout& l) { return l.footer; }),
         "FormatError", "Corrupted stream: missing SGCM2F footer.", all, true},
        {"cut inside the footer magic", &three, cut_at([](const Layout& l) { return l.footer + 3; }),
         "FormatError", "Corrupted stream: missing SGCM2F footer.", all, true},
        {"cut inside the footer's count", &three, cut_at([](const Layout& l) { return l.footer + 8; }),
         "FormatError", "Corrupted footer: summary metadata.", all, true},
        {"cut inside the footer's total", &three, cut_at([](const Layout& l) { return l.footer + 17; }),
         "FormatError", "Corrupted footer: summary metadata.", all, true},
        {"cut inside the footer's digest", &three, cut_at([](const Layout& l) { return l.footer + 40; }),
         "FormatError", "Corrupted footer: BLAKE2s digest.", all, true},
        {"cut inside the footer's MAC", &three, cut_at([](const Layout& l) { return l.end - 1; }),
         "FormatError", "Corrupted footer: MAC.", all, true},
        {"digest byte changed", &three, flip_at([](const Layout& l) { return l.footer + 30; }),
         "IntegrityError", "Stream digest mismatch.", all, true},
        {"MAC byte changed", &three, flip_at([](const Layout& l) { return l.end - 5; }), "IntegrityError",
         "Global file MAC mismatch.", all, true},
        {"stored count changed", &three, flip_at([](const Layout& l) { return l.footer + 9; }),
         "IntegrityError", "File summary mismatch.", all, true},
        {"stored total changed", &three, flip_at([](const Layout& l) { return l.footer + 17; }),
         "IntegrityError", "File summary mismatch.", all, true},
        {"stored total above the limit", &three,
         [](Bytes& c, EncHeader&, const Layout& l) { c[l.footer + 12] = 0x03; }, "FormatError",
         "Footer exceeds allowed limits.", all, true},
        {"header name changed", &three, rename_header, "IntegrityError", "", 0, false},
        {"header name changed, zero frames", &empty, rename_header, "IntegrityError",
         "Global file MAC mismatch.", 0, true},
        {"stream magic changed", &three, flip_at([](const Layout& l) { return l.frames_start - 17; }),
         "FormatError", "Unsupported stream format (SGCM2).", 0, false},
        {"no stream after the header", &three, cut_at([](const Layout& l) { return l.frames_start - 17; }),
         "FormatError", "Unsupported stream format (SGCM2).", 0, false},
        {"cut inside the chunk size", &three, cut_at([](const Layout& l) { return l.frames_start - 10; }),
         "FormatError", "Corrupted stream: chunk size.", 0, false},
        {"chunk size 0", &three,
         [](Bytes& c, EncHeader&, const Layout& l) { put_u32_at(c, l.frames_start - 12, 0); }, "FormatError",
         "Corrupted stream: chunk size out of range", 0, false},
        {"chunk size above the limit", &three,
         [](Bytes& c, EncHeader&, const Layout& l) {
             // One above the limit, the smallest value that must be refused.
             put_u32_at(c, l.frames_start - 12, MAX_CHUNK_BYTES + 1);
         },
         "FormatError", "Corrupted stream: chunk size out of range", 0, false},
        {"chunk size changed within range", &three,
         [](Bytes& c, EncHeader&, const Layout& l) { put_u32_at(c, l.frames_start - 12, 32); },
         "IntegrityError", "", 0, false},
        {"cut inside the nonce prefix", &three, cut_at([](const Layout& l) { return l.frames_start - 3; }),
         "FormatError", "Corrupted stream: nonce_prefix.", 0, false},
        {"nonce prefix changed", &three, flip_at([](const Layout& l) { return l.frames_start - 1; }),
         "IntegrityError", "", 0, false},
        {"frame length above the chunk size", &three,
         [](Bytes& c, EncHeader&, const Layout& l) { put_u32_at(c, l.frame[1], 17); }, "FormatError",
         "Corrupted stream: chunk length.", 1, false},
        {"frame length above the chunk size, prescan", &three,
         [](Bytes& c, EncHeader&, const Layout& l) {
             // 17 is one more than the chunk size of 16. With the footer still in place the frames
             // loop finds this after delivering frame 0.
             put_u32_at(c, l.frame[1], 17);
             // One extra byte shifts the last 82 bytes off the footer magic, so the prescan runs
             // and meets the same bad length before any frame is delivered.
             c.push_back(0);
         },
         "FormatError", "Corrupted stream (prescan): chunk length.", 0, false},
        {"frame length shortened", &three,
         [](Bytes& c, EncHeader&, const Layout& l) { put_u32_at(c, l.frame[0], 15); }, "IntegrityError", "",
         0, false},
        {"frame length past the end", &wide,
         [](Bytes& c, EncHeader&, const Layout& l) { put_u32_at(c, l.frame[1], 256); }, "FormatError",
         "Corrupted stream: ciphertext.", 1, false},
        {"tag past the end", &wide,
         [](Bytes& c, EncHeader&, const Layout& l) {
             // Frame 1's field is followed by 44 + 16 + 4 + 82 = 146 bytes. Announcing 140 leaves
             // 6 of them, so the ciphertext can be read in full but the 16-byte tag cannot; 140
             // also stays below the chunk size of 256.
             put_u32_at(c, l.frame[1], static_cast<std::uint32_t>(l.end - l.frame[1] - 4 - 6));
         },
         "FormatError", "Corrupted stream: tag.", 1, false},
        {"terminator removed, footer look-alike at the end",
         &cut_after_tag,
         {},
         "FormatError",
         "Corrupted stream: missing terminator and footer.",
         2,
         false},
        {"cut inside the terminator, footer look-alike at the end",
         &cut_in_terminator,
         {},
         "FormatError",
         "Corrupted stream: length field.",
         2,
         false},
        {"terminator changed into a length", &three,
         [](Bytes& c, EncHeader&, const Layout& l) { put_u32_at(c, l.terminator, 4); }, "IntegrityError", "",
         all, false},
        {"bytes appended after the footer", &three,
         [](Bytes& c, EncHeader&, const Layout&) {
             // The reader stops at the end of the footer, so trailing bytes do not affect the
             // verdict, not even ones that begin like another footer.
             c.insert(c.end(), {'S', 'G', 'C', 'M', '2', 'F', 0, 0});
         },
         "ok", "", all, true},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Damage is done to copies, because several rows share one base container.
        Bytes container = row.base->container;
        EncHeader hdr = row.base->hdr;
        // The look-alike rows are damaged already and carry no function; calling an empty
        // std::function would throw.
        if (row.damage) {
            row.damage(container, hdr, Layout::of(*row.base));
        }
        ReadResult r = read_container(container, hdr);
        EXPECT_EQ(r.outcome.kind, row.kind);
        EXPECT_EQ(r.outcome.message, row.message);
        // ASSERT and not EXPECT, since the loop below indexes the delivered frames up to this
        // count.
        ASSERT_EQ(r.sink.frames.size(), row.delivered);
        for (std::size_t k = 0; k < row.delivered; ++k) {
            EXPECT_EQ(r.sink.frames[k], row.base->frames[k]) << "frame " << k;
        }
        EXPECT_EQ(r.sink.ended(), row.ended);
        // Whatever was delivered before, on_verified must be reached exactly when the read
        // succeeds.
        EXPECT_EQ(r.sink.verified(), r.outcome.kind == "ok");
    }
}

// Every single-byte change and every cut of a small stream fails with FormatError or IntegrityError, and
// whatever reached the sink before is exactly the original plaintext of the frames that verified.
TEST(ChunkStream, EveryFlipAndCutIsCaught) {
    const Written w = write_container(pattern(40), 16);
    // The header is left alone here, since the reader gets it separately. The stream behind it has
    // 17 + 40 + 60 + 4 + 82 = 203 bytes, and each of them is changed and cut at.
    const auto start = static_cast<std::size_t>(w.hdr.data_offset);
    const auto check = [&](const Bytes& container, const std::string& what) {
        SCOPED_TRACE(what);
        const ReadResult r = read_container(container, w.hdr);
        EXPECT_TRUE(r.outcome.kind == "FormatError" || r.outcome.kind == "IntegrityError") << r.outcome.kind;
        EXPECT_FALSE(r.sink.verified());
        // A failed ASSERT leaves just this lambda, which is enough to keep the loop from indexing
        // past the original frames.
        ASSERT_LE(r.sink.frames.size(), w.frames.size());
        for (std::size_t k = 0; k < r.sink.frames.size(); ++k) {
            EXPECT_EQ(r.sink.frames[k], w.frames[k]);
        }
    };
    for (std::size_t at = start; at < w.container.size(); ++at) {
        // The lowest and the highest bit are tried in turn. In a length field the first makes a
        // small change and the second a large one, so different checks are exercised.
        for (const int mask : {0x01, 0x80}) {
            Bytes damaged = w.container;
            damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ mask);
            check(damaged, "flip at " + std::to_string(at));
        }
        // Keeps the bytes before `at`, so the cuts run from no stream at all to a container that
        // lacks its last byte.
        check(Bytes(w.container.begin(), w.container.begin() + static_cast<std::ptrdiff_t>(at)),
              "cut at " + std::to_string(at));
    }
}

// Serves a preamble and then one frame more than 2 TiB allows, of which only the length fields are set.
class SparseReader final : public Reader {
  public:
    // The given bytes are the header and the preamble; everything after them is computed on
    // demand, so terabytes can be served without storing them.
    explicit SparseReader(Bytes start) : start_(std::move(start)) {}
    std::size_t read(std::span<std::uint8_t> buf) override {
        std::size_t n = 0;
        // Stops at the stated size, so a read there returns a short count and a read from the end
        // returns 0.
        for (; n < buf.size() && pos_ < size(); ++n, ++pos_) {
            buf[n] = byte_at(pos_);
        }
        return n;
    }
    void seek(std::uint64_t pos) override { pos_ = pos; }
    std::uint64_t tell() override { return pos_; }
    std::uint64_t size() override { return start_.size() + FRAMES * FRAME + 4 + FOOTER_LEN; }

  private:
    // 2 TiB divided by 256 MiB is 8192 full frames, which reach the limit exactly; the one added
    // goes beyond it.
    static constexpr std::uint64_t FRAMES = MAX_PLAINTEXT / MAX_CHUNK_BYTES + 1;
    static constexpr std::uint64_t FRAME = CHUNK_LEN_FIELD + MAX_CHUNK_BYTES + GCM_TAG_LEN;
    std::uint8_t byte_at(std::uint64_t pos) const {
        if (pos < start_.size()) {
            return start_[static_cast<std::size_t>(pos)];
        }
        const std::uint64_t in_frame = (pos - start_.size()) % FRAME;
        const std::uint64_t frame = (pos - start_.size()) / FRAME;
        // Positions past the last frame hold the terminator and the footer. They read as zeros, so
        // no footer magic is found at the end and the prescan has to run.
        if (frame < FRAMES && in_frame < CHUNK_LEN_FIELD) {
            // Gives the length with its high byte first. 268435456 is 0x10000000, so the four
            // bytes are 0x10, 0, 0 and 0.
            return static_cast<std::uint8_t>(MAX_CHUNK_BYTES >> (8 * (3 - in_frame)));
        }
        return 0;
    }
    Bytes start_;
    std::uint64_t pos_ = 0;
};

// A container of 2 TiB and one frame, as the length fields tell it, ends in the prescan without any
// frame being read: the reader serves the preamble and the length fields, and zeros elsewhere.
TEST(ChunkStream, PrescanStopsAtThePlaintextLimit) {
    const Bytes header = header_for("a");
    // The common AAD equals the start of a container, header and preamble together, so it can
    // serve as the beginning of this one.
    SparseReader in(internal::aad_common(header, MAX_CHUNK_BYTES, PREFIX));
    RecordingSink sink;
    const Outcome o =
        outcome_of([&] { read_chunk_stream(in, enc_header(header), K_AEAD, K_FILEMAC, {}, {}, sink); });
    EXPECT_EQ(o.kind, "FormatError");
    EXPECT_EQ(o.message, "Corrupted stream (prescan): maximum plaintext size exceeded.");
    // Had the reader gone on to the frames, the zeros there would have failed a tag with an
    // IntegrityError. The FormatError and the untouched sink show that the length fields alone
    // decided.
    EXPECT_TRUE(sink.calls.empty());
}

TEST(ChunkStream, ShortFramesAnywhereAreAccepted) {
    const Bytes header = header_for("a");
    // The writer fills each frame before it starts the next, so short frames in the middle can
    // only come from the hand-made composition. The chunk size is an upper limit for a frame's
    // length, not a fixed length.
    const std::vector<Bytes> frames = {pattern(16), pattern(5, 1), pattern(1, 2), pattern(16, 3)};
    const Bytes container = concat(header, compose_stream(header, 16, frames));
    ReadResult r = read_container(container, enc_header(header));
    ASSERT_EQ(r.outcome.kind, "ok") << r.outcome.message;
    EXPECT_EQ(r.sink.frames, frames);
}

TEST(ChunkStream, ProgressReports) {
    using Damage = std::function<void(Bytes&)>;
    struct Row {
        const char* name;
        std::size_t n;
        Bytes prefix;
        Damage damage;
        Progress writer;
        Progress reader;
        std::string failure;
    };
    // Each side reports once at the start and once after each frame. The reader adds a last report
    // when everything has verified, which is why its lists are one longer and why that report is
    // missing from the rejected stream. The 15-byte record counts as progress like any content.
    const std::vector<Row> rows = {
        {"empty", 0, {}, {}, {{0, 0}}, {{0, 0}, {0, 0}}, ""},
        {"one chunk plus one byte",
         17,
         {},
         {},
         {{0, 17}, {16, 17}, {17, 17}},
         {{0, 17}, {16, 17}, {17, 17}, {17, 17}},
         ""},
        {"record only",
         0,
         pack_inner_meta("a", ".txt"),
         {},
         {{0, 15}, {15, 15}},
         {{0, 15}, {15, 15}, {15, 15}},
         ""},
        {"bytes after the footer: the prescan estimates",
         20,
         {},
         [](Bytes& c) { c.push_back(7); },
         {{0, 20}, {16, 20}, {20, 20}},
         {{0, 20}, {16, 20}, {20, 20}, {20, 20}},
         ""},
        {"wrong stored total distorts progress until rejected",
         20,
         {},
         [](Bytes& c) { c[c.size() - FOOTER_LEN + 17] = 99; },
         {{0, 20}, {16, 20}, {20, 20}},
         {{0, 99}, {16, 99}, {20, 99}},
         "File summary mismatch."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Written w = write_container(pattern(row.n), 16, row.prefix);
        EXPECT_EQ(w.progress, row.writer);
        if (row.damage) {
            row.damage(w.container);
        }
        const ReadResult r = read_container(w.container, w.hdr);
        EXPECT_EQ(r.outcome.message, row.failure);
        // In the rejected row the total's lowest byte is changed from 20 to 99. Until the footer
        // is checked, the reader shows that unverified number, so progress totals are a hint and
        // no proof of size.
        EXPECT_EQ(r.progress, row.reader);
    }
}

// Buffers are allocated once per stream: three frames and three hundred cost the same allocations.
TEST(ChunkStream, NoAllocationPerFrame) {
    // A recording sink would allocate for each frame itself and hide what is being measured.
    struct NullSink final : StreamSink {
        void on_plaintext(ByteView) override {}
        void on_frames_end() override {}
        void on_verified() override {}
    };
    const auto count = [](std::size_t n) {
        const Bytes plaintext = pattern(n);
        // The container to read is built before the first reading of the counter, so its
        // allocations stay out of both figures.
        const Written w = write_container(plaintext, 16);
        std::uint64_t before = allocations.load();
        CountingWriter out;
        MemoryReader in(plaintext);
        ChunkStreamParams params = test_params(w.hdr.header_bytes, 16);
        params.total_target = n;
        // Callbacks are set so that the reporting path is measured too. They capture nothing, so
        // calling them needs no memory.
        params.on_bytes = [](std::uint64_t, std::uint64_t) {};
        write_chunk_stream(out, in, params);
        // The difference is taken at once, before the reader's objects are created, to keep the
        // two sides apart.
        const std::uint64_t writer = allocations.load() - before;
        before = allocations.load();
        NullSink sink;
        MemoryReader container(w.container);
        read_chunk_stream(
            container, w.hdr, K_AEAD, K_FILEMAC, [] { return false; }, [](std::uint64_t, std::uint64_t) {},
            sink);
        return std::make_pair(writer, allocations.load() - before);
    };
    // 48 bytes are 3 frames and 4800 are 300. An allocation in each frame would add at least 297
    // to the larger count, while a fixed number per stream cancels out.
    EXPECT_EQ(count(48), count(4800));
}

TEST(ChunkStream, CancellationBetweenFrames) {
    const Bytes plaintext = pattern(40);  // frames of 16, 16 and 8 bytes
    const Written w = write_container(plaintext, 16);
    // The poll before frame k is the (k+1)-th; both sides poll once more before the end of the frames.
    for (int cancel_at : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE("cancel at poll " + std::to_string(cancel_at));
        // The count lives in the returned callable, so each call of this helper starts again from
        // 0. The writer and the reader get one each, or the reader would go on from the writer's
        // count.
        const auto polls_until = [](int n) { return [n, polls = 0]() mutable { return ++polls >= n; }; };
        // Poll 1 comes before frame 0, so cancelling there leaves no frame and cancelling at poll
        // 3 leaves two. Poll 4 follows the last frame, hence the cap at 3.
        const std::size_t frames = std::min<std::size_t>(static_cast<std::size_t>(cancel_at - 1), 3);
        // Three frames mean four polls in all; a cancellation set for the fifth is never asked for
        // and the run completes.
        const char* expected = cancel_at <= 4 ? "CancelledError" : "ok";

        MemoryWriter out;
        MemoryReader in(plaintext);
        bool frames_end = false;
        const Outcome wo = outcome_of([&] {
            ChunkStreamParams params = test_params(w.hdr.header_bytes, 16);
            params.total_target = 40;
            params.cancel_cb = polls_until(cancel_at);
            params.on_frames_end = [&] { frames_end = true; };
            write_chunk_stream(out, in, params);
        });
        EXPECT_EQ(wo.kind, expected);
        EXPECT_EQ(frames_end, wo.kind == "ok");
        if (wo.kind != "ok") {
            // Nothing of the cancelled frame, nor terminator or footer, was written.
            std::size_t expected_size = STREAM_PREAMBLE_LEN;
            for (std::size_t k = 0; k < frames; ++k) {
                // The 20 is the frame's length field and tag. Cancelling at poll 3 leaves 17 + 36
                // + 36 = 89 bytes; no header is counted, as none was written to this output.
                expected_size += w.frames[k].size() + 20;
            }
            EXPECT_EQ(out.bytes().size(), expected_size);
        }

        const ReadResult r = read_container(w.container, w.hdr, polls_until(cancel_at));
        EXPECT_EQ(r.outcome.kind, expected);
        EXPECT_EQ(r.sink.frames.size(), frames);
        // A cancelled read never announces the end of the frames, even at poll 4, when each of
        // them has already been delivered.
        EXPECT_EQ(r.sink.ended(), r.outcome.kind == "ok");
    }
}

TEST(ChunkStream, CallbackFailures) {
    const Written w = write_container(pattern(40), 16);

    // The sink's failure comes out unchanged and nothing more reaches the sink.
    for (const std::string fail_on : {"plaintext:0", "plaintext:2", "frames_end", "verified"}) {
        SCOPED_TRACE(fail_on);
        const ReadResult r = read_container(w.container, w.hdr, {}, fail_on);
        EXPECT_EQ(r.outcome.kind, "IoError");
        EXPECT_EQ(r.outcome.message, "sink failed at " + fail_on);
        // The sink records a call before it throws, so finding the failed call in last place
        // proves that nothing followed it.
        EXPECT_EQ(r.sink.calls.back(), fail_on);
    }

    // The reader's progress reports cannot fail the verification; the writer's can.
    RecordingSink sink;
    MemoryReader container(w.container);
    EXPECT_NO_THROW(read_chunk_stream(
        container, w.hdr, K_AEAD, K_FILEMAC, {},
        [](std::uint64_t, std::uint64_t) { throw IoError("progress"); }, sink));
    // Reaching on_verified shows that a throwing progress callback neither stopped the reader nor
    // replaced its result.
    EXPECT_TRUE(sink.verified());

    MemoryWriter out;
    const Bytes plaintext = pattern(40);
    MemoryReader in(plaintext);
    const Outcome o = outcome_of([&] {
        ChunkStreamParams params = test_params(w.hdr.header_bytes, 16);
        params.total_target = 40;
        params.on_bytes = [](std::uint64_t done, std::uint64_t) {
            // Lets the opening report of 0 pass, so that the exception comes from the middle of
            // the run, after a frame was written.
            if (done > 0) {
                throw InternalError("progress");
            }
        };
        write_chunk_stream(out, in, params);
    });
    EXPECT_EQ(o.kind, "InternalError");
    EXPECT_EQ(o.message, "progress");
}

using test::FailingReader;

TEST(ChunkStream, ReadFailuresPropagate) {
    const Bytes plaintext = pattern(40);
    const Written w = write_container(plaintext, 16);
    const Layout l = Layout::of(w);

    // Offset 20 lies in the second frame of the input, which covers bytes 16 to 31, so the failure
    // comes after one frame could be filled.
    FailingReader input(plaintext, 20);
    MemoryWriter out;
    EXPECT_THROW(write_chunk_stream(out, input, test_params(w.hdr.header_bytes, 16)), IoError);

    // Inside frame 1: the estimate reads only the tail, so the frames loop meets the bad byte.
    FailingReader container(w.container, l.frame[1] + 10);
    RecordingSink sink;
    EXPECT_THROW(read_chunk_stream(container, w.hdr, K_AEAD, K_FILEMAC, {}, {}, sink), IoError);
    // Frame 0 was complete and verified before the bad byte was reached, so it stays delivered.
    EXPECT_EQ(sink.frames.size(), 1U);
}

// An input whose size is wrong or unknown (a pipe, a file still growing) is still read to its end.
TEST(ChunkStream, WriterReadsPastAWrongInputSize) {
    class MisreportingReader final : public Reader {
      public:
        MisreportingReader(ByteView data, std::optional<std::uint64_t> size) : inner_(data), size_(size) {}
        std::size_t read(std::span<std::uint8_t> buf) override { return inner_.read(buf); }
        void seek(std::uint64_t pos) override { inner_.seek(pos); }
        std::uint64_t tell() override { return inner_.tell(); }
        std::uint64_t size() override {
            // A missing value stands for an input that cannot tell its size, as with a pipe;
            // reading itself still works.
            if (!size_) {
                throw IoError("[Errno 29] Illegal seek");
            }
            return *size_;
        }

      private:
        MemoryReader inner_;
        std::optional<std::uint64_t> size_;
    };

    const Bytes plaintext = pattern(40);
    const Bytes record = pack_inner_meta("a", ".txt");
    // 0, 3 and 39 are too small for the 40 bytes, 1000 is too large, and the last entry makes
    // size() throw.
    for (const std::optional<std::uint64_t> reported :
         {std::optional<std::uint64_t>(0), {3}, {39}, {1000}, {}}) {
        for (const bool with_record : {false, true}) {
            SCOPED_TRACE(std::string(reported ? std::to_string(*reported) : "unknown") + " bytes reported" +
                         (with_record ? ", with record" : ""));
            // Both branches are views. If one were a Bytes value, a temporary copy could be made
            // and the view would outlive it.
            const ByteView prefix = with_record ? ByteView(record) : ByteView();
            const Written expected = write_container(plaintext, 16, prefix);
            MisreportingReader in(plaintext, reported);
            MemoryWriter out;
            out.write(expected.hdr.header_bytes);
            ChunkStreamParams params = test_params(expected.hdr.header_bytes, 16);
            params.plaintext_prefix = prefix;
            write_chunk_stream(out, in, params);
            // The same bytes as from a reader with the right size: framing, count and total follow
            // from what was read, and a wrong size at most misleads the writer's preparations.
            EXPECT_EQ(out.bytes(), expected.container);
        }
    }
}

// The parameters are checked before anything is read or written: a failed check leaves no stream behind.
TEST(ChunkStream, WriterRefusesBadParametersBeforeWriting) {
    const Bytes header = header_for("a");
    // A copy with the same bytes at another address, so a check that compared addresses instead of
    // contents would miss it.
    const Key same_as_aead = K_AEAD;
    struct Row {
        const char* name;
        ByteView header;
        std::uint32_t chunk;
        // A reference, so that the row with one key given as both really passes the same object
        // twice.
        const Key& k_filemac;
        std::string failure;
    };
    const std::vector<Row> rows = {
        {"chunk size 0", header, 0, K_FILEMAC, "Invalid chunk size: 0."},
        {"chunk size above the limit", header, MAX_CHUNK_BYTES + 1, K_FILEMAC,
         "Invalid chunk size: 268435457."},
        {"no header", {}, 16, K_FILEMAC, "No header to bind the stream to."},
        {"one key given as both", header, 16, K_AEAD, "The content key and the file MAC key must differ."},
        {"two equal keys", header, 16, same_as_aead, "The content key and the file MAC key must differ."},
    };
    const Bytes plaintext = pattern(40);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryReader in(plaintext);
        MemoryWriter out;
        std::vector<std::uint64_t> reports;
        const Outcome o = outcome_of([&] {
            write_chunk_stream(out, in,
                               {.header_bytes = row.header,
                                .chunk_bytes = row.chunk,
                                .k_aead = K_AEAD,
                                .k_filemac = row.k_filemac,
                                .nonce_prefix = PREFIX,
                                .on_bytes = [&](std::uint64_t d, std::uint64_t) { reports.push_back(d); }});
        });
        EXPECT_EQ(o.kind, "FormatError");
        EXPECT_EQ(o.message, row.failure);
        // No output, an input still at position 0 and no progress report: together they show that
        // the check came before any other effect, even the opening report.
        EXPECT_TRUE(out.bytes().empty());
        EXPECT_EQ(in.tell(), 0U);
        EXPECT_TRUE(reports.empty());
    }
}

TEST(ChunkStream, RoundTripThroughARealFile) {
    // The random part keeps test runs at the same time from using each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("quillvane-stream-" + random_hex_id());
    std::filesystem::create_directories(dir);
    const auto path = dir / "c.enc";
    const Bytes plaintext = pattern(100000);
    const Bytes header = header_for("report");
    {
        File f = File::create_truncate(path);
        f.write(header);
        MemoryReader in(plaintext);
        const Bytes record = pack_inner_meta("r", ".pdf");
        ChunkStreamParams params = test_params(header, 4096);
        params.plaintext_prefix = record;
        params.total_target = plaintext.size();
        write_chunk_stream(f, in, params);
        // Closed before the path is opened again for parsing, so the later reads see the finished
        // container.
        f.close();
    }
    // Here the header and the stream's offset come from the file itself, while the other tests set
    // them by hand.
    const EncHeader hdr = parse_header(path);
    File f = File::open_read(path);
    RecordingSink sink;
    read_chunk_stream(f, hdr, K_AEAD, K_FILEMAC, {}, {}, sink);
    // The record and the content are 15 + 100000 bytes, so they arrive as 24 frames of 4096 and
    // one of 1711 and must be joined before comparing.
    Bytes joined;
    for (const Bytes& frame : sink.frames) {
        joined.insert(joined.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(joined, concat(pack_inner_meta("r", ".pdf"), plaintext));
    std::filesystem::remove_all(dir);
}

TEST(ChunkStream, WrongKeysAreCaught) {
    const Written w = write_container(pattern(40), 16);
    RecordingSink sink;
    MemoryReader in(w.container);
    // A wrong content key gives a wrong per-file key, so the very first tag fails and no plaintext
    // is handed over.
    EXPECT_THROW(read_chunk_stream(in, w.hdr, key_of(0x11), K_FILEMAC, {}, {}, sink), IntegrityError);
    EXPECT_TRUE(sink.frames.empty());

    const ReadResult r = [&] {
        ReadResult res;
        MemoryReader again(w.container);
        res.outcome =
            outcome_of([&] { read_chunk_stream(again, w.hdr, K_AEAD, key_of(0x81), {}, {}, res.sink); });
        return res;
    }();
    // The frame tags do not depend on the MAC key, so the frames still open and are delivered; the
    // error comes at the footer. A sink must therefore treat plaintext as provisional until
    // on_verified.
    EXPECT_EQ(r.outcome.message, "Global file MAC mismatch.");
    EXPECT_FALSE(r.sink.verified());
}

TEST(ChunkStreamBlocks, NonceGuards) {
    const Bytes good(PREFIX.begin(), PREFIX.end());
    struct Row {
        const char* name;
        Bytes prefix;
        // Wider than the 32 bits the nonce has room for, so that 4294967296 can be passed at all.
        // Cut to 32 bits it would become 0 and repeat the nonce of chunk 0.
        std::uint64_t idx;
        std::string failure;
    };
    const std::vector<Row> rows = {
        {"index 0", good, 0, ""},
        {"largest index", good, 4294967295ULL, ""},
        {"index beyond u32", good, 4294967296ULL, "Chunk index out of range."},
        {"prefix of 7 bytes", Bytes(7), 0, "Wrong nonce prefix size (expected 8 B)."},
        {"prefix of 9 bytes", Bytes(9), 0, "Wrong nonce prefix size (expected 8 B)."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Nonce nonce{};
        const Outcome o = outcome_of([&] { nonce = internal::nonce_for_chunk(row.prefix, row.idx); });
        if (row.failure.empty()) {
            EXPECT_EQ(o.kind, "ok");
            // The nonce is the 8-byte prefix followed by the index as four bytes, high byte first.
            // Index 0 ends in four zero bytes and the largest index in four bytes of 0xff.
            Bytes expected = row.prefix;
            put_be<std::uint32_t>(expected, static_cast<std::uint32_t>(row.idx));
            EXPECT_EQ(Bytes(nonce.begin(), nonce.end()), expected);
        } else {
            EXPECT_EQ(o.kind, "FormatError");
            EXPECT_EQ(o.message, row.failure);
        }
    }
}

TEST(ChunkStreamBlocks, SafeAdd) {
    EXPECT_EQ(internal::safe_add_u64(std::uint64_t{2}, std::uint64_t{3}), 5U);
    // The sum is exactly the largest 64-bit value, which is still allowed; the first row below
    // goes one further and must fail.
    EXPECT_EQ(internal::safe_add_u64(~std::uint64_t{0} - 1, std::uint64_t{1}), ~std::uint64_t{0});
    // Unsigned arithmetic would quietly wrap: 2^63 + 2^63 gives 0. A negative argument is refused
    // by its sign, because converted to unsigned it would pass for a huge valid number.
    const std::vector<std::pair<std::function<void()>, std::string>> rows = {
        {[] { internal::safe_add_u64(~std::uint64_t{0}, std::uint64_t{1}); }, "64-bit overflow (addition)"},
        {[] { internal::safe_add_u64(std::uint64_t{1} << 63, std::uint64_t{1} << 63); },
         "64-bit overflow (addition)"},
        {[] { internal::safe_add_u64(-1, 5); }, "Values must be non-negative"},
        {[] { internal::safe_add_u64(std::uint64_t{5}, std::int64_t{-1}); }, "Values must be non-negative"},
    };
    for (const auto& [call, message] : rows) {
        SCOPED_TRACE(message);
        const Outcome o = outcome_of(call);
        EXPECT_EQ(o.kind, "FormatError");
        EXPECT_EQ(o.message, message);
    }
}

TEST(ChunkStreamBlocks, OneChunkSealsAndOpens) {
    const Key key = key_of(0x42);
    const Bytes aad = {'a', 'a', 'd'};
    const Nonce nonce = internal::nonce_for_chunk(Bytes(PREFIX.begin(), PREFIX.end()), 9);
    // 33 bytes are two AES blocks and one byte, so equal lengths below show that nothing is
    // padded.
    const Bytes plaintext = pattern(33);
    internal::SealedChunk sealed = internal::encrypt_one_chunk(key, aad, nonce, plaintext);
    ASSERT_EQ(sealed.ciphertext.size(), plaintext.size());
    EXPECT_NE(sealed.ciphertext, plaintext);
    EXPECT_EQ(internal::decrypt_one_chunk(key, aad, nonce, sealed.ciphertext, sealed.tag), plaintext);

    // One bit of the tag is enough to make opening fail. The error carries no message, which is
    // what the stream tests expect for a frame that does not verify.
    sealed.tag[0] ^= 1;
    const Outcome o =
        outcome_of([&] { internal::decrypt_one_chunk(key, aad, nonce, sealed.ciphertext, sealed.tag); });
    EXPECT_EQ(o.kind, "IntegrityError");
    EXPECT_EQ(o.message, "");
}

}  // namespace
}  // namespace quillvane
