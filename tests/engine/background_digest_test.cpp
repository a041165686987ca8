// The digest computed on its own thread gives the same bytes, and the same verdicts, as the digest
// computed in line: streams are compared byte for byte and damaged at every byte in both modes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/errors.h"
#include "engine/background_digest.h"
#include "engine/chunk_stream.h"
#include "engine/header.h"
#include "fs/memory_stream.h"
#include "support_streams.h"

namespace quillvane {
namespace {

using test::pattern_bytes;

// The data goes in as pieces of 4093 bytes, a length that does not divide 100000: 24 full pieces
// make 98232 bytes and the 25th has 1768. So both modes must join uneven pieces into the hash of
// the whole.
TEST(BackgroundDigest, SameDigestThreadedOrNot) {
    const Bytes data = pattern_bytes(100000, 3);
    Blake2s256 whole;
    whole.update(data);
    const auto expected = whole.final();
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "threaded" : "in line");
        BackgroundDigest d(threaded);
        std::uint64_t last = 0;
        for (std::size_t off = 0; off < data.size(); off += 4093) {
            last = d.submit(ByteView(data).subspan(off, std::min<std::size_t>(4093, data.size() - off)));
        }
        // Waiting on the number of the last piece is enough, because the pieces were submitted in
        // order. The views handed over point into `data`, which outlives the digest object.
        d.wait_for(last);
        EXPECT_EQ(d.final(), expected);
    }
    // With the thread asked for but nothing submitted and no wait, the result must still be the
    // hash of the empty input.
    BackgroundDigest nothing(true);
    Blake2s256 empty;
    EXPECT_EQ(nothing.final(), empty.final());
}

struct Keys {
    Key k_aead;
    Key k_filemac;
    // First bytes 1 and 2 make the two keys differ; the stream writer refuses equal ones.
    Keys() {
        k_aead.data()[0] = 1;
        k_filemac.data()[0] = 2;
    }
};

Bytes write_stream(const Keys& keys, const EncHeader& hdr, ByteView plaintext, std::uint32_t chunk) {
    MemoryWriter out;
    out.write(hdr.header_bytes);
    MemoryReader in(plaintext);
    // A fixed nonce prefix makes the output depend on the arguments alone, so two calls can be
    // compared byte for byte.
    const std::array<std::uint8_t, NONCE_PREFIX_LEN> prefix{9, 8, 7, 6, 5, 4, 3, 2};
    write_chunk_stream(out, in,
                       {.header_bytes = hdr.header_bytes,
                        .chunk_bytes = chunk,
                        .k_aead = keys.k_aead,
                        .k_filemac = keys.k_filemac,
                        .nonce_prefix = prefix,
                        .total_target = plaintext.size()});
    return out.take();
}

// What reading a container ends in: "ok", or the failure's kind and message; and the frames delivered.
std::string read_outcome(const Keys& keys, const EncHeader& hdr, ByteView container) {
    struct Counter final : StreamSink {
        int frames = 0;
        // Counting deliveries lets two reads that end in the same error still differ in how far
        // they got.
        void on_plaintext(ByteView) override { ++frames; }
        void on_frames_end() override {}
        void on_verified() override {}
    } sink;
    MemoryReader in(container);
    std::string verdict = "ok";
    try {
        read_chunk_stream(in, hdr, keys.k_aead, keys.k_filemac, {}, {}, sink);
    } catch (const Error& e) {
        verdict = std::string(e.kind()) + ": " + e.what();
    }
    return verdict + " after " + std::to_string(sink.frames) + " frames";
}

class BothDigestModes : public ::testing::Test {
  protected:
    // The threshold outlives a test, and TearDown also runs after a failed ASSERT has left the
    // body early.
    void TearDown() override { internal::set_background_digest_min_bytes(1 << 20); }
};

TEST_F(BothDigestModes, SameStreamsAndSameVerdictsAtEveryDamagedByte) {
    const Keys keys;
    const std::array<std::uint8_t, SALT_LEN> salt{};
    const std::array<std::uint8_t, KCV_LEN> kcv{};
    EncHeader hdr;
    hdr.header_bytes = build_header("a", ".txt", MODE_FILEKEY, 1, 32768, 1, salt, false, kcv);
    hdr.data_offset = hdr.header_bytes.size();

    for (const std::size_t size : {0, 1, 64, 65, 300, 4096}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes plaintext = pattern_bytes(size, static_cast<unsigned>(size));
        // With the largest possible minimum the digest is computed in line; a minimum of 0 below
        // sends even the empty stream to the thread.
        internal::set_background_digest_min_bytes(UINT64_MAX);
        const Bytes in_line = write_stream(keys, hdr, plaintext, 64);
        internal::set_background_digest_min_bytes(0);
        const Bytes threaded = write_stream(keys, hdr, plaintext, 64);
        EXPECT_EQ(in_line, threaded);
        // Rounding up gives the frame count: 0 bytes make 0 frames, 64 make 1, 65 make 2 and 300
        // make 5.
        EXPECT_EQ(read_outcome(keys, hdr, threaded),
                  "ok after " + std::to_string((size + 63) / 64) + " frames");
    }

    const Bytes container = write_stream(keys, hdr, pattern_bytes(300, 1), 64);
    // Damage starts behind the header, as the reader takes the header from `hdr` and not from
    // these bytes.
    for (std::size_t at = hdr.data_offset; at < container.size(); ++at) {
        Bytes damaged = container;
        damaged[at] ^= 0x20;
        internal::set_background_digest_min_bytes(UINT64_MAX);
        const std::string in_line = read_outcome(keys, hdr, damaged);
        internal::set_background_digest_min_bytes(0);
        const std::string threaded = read_outcome(keys, hdr, damaged);
        ASSERT_EQ(in_line, threaded) << "byte " << at;
        // `rfind` with position 0 matches at the start alone, so a result of 0 would mean the
        // verdict begins with "ok" and the flipped bit was accepted.
        ASSERT_NE(in_line.rfind("ok", 0), 0U) << "byte " << at << " went unnoticed";
    }
}

}  // namespace
}  // namespace quillvane
