// The pipelined chunk stream (reading, sealing or opening, hashing and writing on threads of their own)
// against the simple path on one thread: the same bytes at every buffer boundary, the same verdicts in
// the same order, and a failure in any stage that stops every thread and leaves no temporary file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "engine/chunk_stream.h"
#include "engine/header.h"
#include "engine/inner_meta.h"
#include "fs/memory_stream.h"
#include "support/log_capture.h"
#include "support/tmpfs.h"
#include "support_pipeline.h"
#include "support_streams.h"

namespace quillvane {
namespace {

using test::FailingReader;
using test::FILEKEY;
using test::pattern_bytes;

constexpr std::uint32_t CHUNK = 64;
constexpr std::array<std::uint8_t, NONCE_PREFIX_LEN> PREFIX = {7, 7, 1, 2, 3, 4, 5, 6};

Key key_of(std::uint8_t seed) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) {
        k.data()[i] = static_cast<std::uint8_t>(seed ^ i);
    }
    return k;
}

const Key K_AEAD = key_of(0x31);
const Key K_FILEMAC = key_of(0x62);

EncHeader header() {
    const std::array<std::uint8_t, SALT_LEN> salt{};
    const std::array<std::uint8_t, KCV_LEN> kcv{};
    EncHeader hdr;
    hdr.header_bytes = build_header("p", ".bin", MODE_FILEKEY, 1, 32768, 1, salt, false, kcv);
    hdr.data_offset = hdr.header_bytes.size();
    return hdr;
}

// Threads of this process, counted by the kernel.
std::size_t threads_now() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// The threads of the process once those that were joined have left /proc: a joined thread can still be
// listed for a moment after its join returns, so the count is read again until it is `expected` or two
// seconds have passed.
std::size_t threads_after_joins(std::size_t expected) {
    std::size_t n = threads_now();
    for (int i = 0; i < 200 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threads_now();
    }
    return n;
}

// Runs every test of this file with the pipeline for streams of any size, or for none; restores the default.
class Pipeline : public ::testing::Test {
  protected:
    static void pipelined(bool on) { internal::set_background_digest_min_bytes(on ? 0 : UINT64_MAX); }
    void TearDown() override { internal::set_background_digest_min_bytes(1 << 20); }
};

Bytes write_stream(const EncHeader& hdr, ByteView prefix, ByteView plaintext) {
    MemoryWriter out;
    out.write(hdr.header_bytes);
    MemoryReader in(plaintext);
    write_chunk_stream(out, in,
                       {.header_bytes = hdr.header_bytes,
                        .chunk_bytes = CHUNK,
                        .k_aead = K_AEAD,
                        .k_filemac = K_FILEMAC,
                        .nonce_prefix = PREFIX,
                        .plaintext_prefix = prefix,
                        .total_target = prefix.size() + plaintext.size()});
    return out.take();
}

// Records what reached the sink; fails at frame `fail_at` when asked.
struct Sink final : StreamSink {
    std::vector<Bytes> frames;
    bool ended = false;
    bool verified = false;
    std::optional<std::size_t> fail_at;
    void on_plaintext(ByteView b) override {
        if (fail_at && frames.size() == *fail_at) {
            throw IoError("sink full");
        }
        frames.emplace_back(b.begin(), b.end());
    }
    void on_frames_end() override { ended = true; }
    void on_verified() override { verified = true; }
};

struct Verdict {
    std::string outcome = "ok";
    std::size_t frames = 0;
    bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) {
    return os << v.outcome << " after " << v.frames << " frames";
}

template <typename F>
std::string outcome_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return std::string(e.kind()) + ": " + e.what();
    }
    return "ok";
}

TEST_F(Pipeline, SameBytesAsTheSimplePathAtEveryBufferBoundary) {
    const EncHeader hdr = header();
    const Bytes record = pack_inner_meta("a-name-of-some-length", ".txt");   // 36 bytes
    const Bytes long_record = pack_inner_meta(std::string(150, 'n'), ".x");  // spans three frames
    // Every frame count up to three turns of the frame ring, each with one byte less, exactly, and one
    // byte more than whole chunks.
    for (const ByteView prefix : {ByteView(), ByteView(record), ByteView(long_record)}) {
        for (std::size_t frames = 0; frames <= 10; ++frames) {
            for (const int delta : {-1, 0, 1}) {
                const auto signed_n =
                    static_cast<long>(frames * CHUNK) + delta - static_cast<long>(prefix.size());
                if (signed_n < 0) {
                    continue;
                }
                const auto n = static_cast<std::size_t>(signed_n);
                SCOPED_TRACE("prefix " + std::to_string(prefix.size()) + ", " + std::to_string(n) + " bytes");
                const Bytes plaintext = pattern_bytes(n, static_cast<unsigned>(n));
                pipelined(false);
                const Bytes simple = write_stream(hdr, prefix, plaintext);
                pipelined(true);
                const Bytes piped = write_stream(hdr, prefix, plaintext);
                ASSERT_EQ(piped, simple);

                Bytes expected(prefix.begin(), prefix.end());
                expected.insert(expected.end(), plaintext.begin(), plaintext.end());
                for (const bool on : {false, true}) {
                    pipelined(on);
                    Sink sink;
                    MemoryReader in(piped);
                    read_chunk_stream(in, hdr, K_AEAD, K_FILEMAC, {}, {}, sink);
                    Bytes joined;
                    for (const Bytes& f : sink.frames) {
                        EXPECT_LE(f.size(), CHUNK);
                        joined.insert(joined.end(), f.begin(), f.end());
                    }
                    EXPECT_EQ(joined, expected) << (on ? "pipelined" : "simple") << " reader";
                    EXPECT_TRUE(sink.verified);
                }
            }
        }
    }
}

// A writer that takes `room` bytes and then fails as a full disk does.
class FullWriter final : public Writer {
  public:
    explicit FullWriter(std::size_t room) : room_(room) {}
    void write(std::span<const std::uint8_t> data) override {
        if (data.size() > room_) {
            throw IoError("[Errno 28] No space left on device");
        }
        room_ -= data.size();
        written += data.size();
    }
    std::size_t written = 0;

  private:
    std::size_t room_;
};

CancelCallback cancel_at_poll(int n) {
    return [n, polls = 0]() mutable { return ++polls >= n; };
}

// Every stage's failure, in both modes: the same verdict after the same frames, and no thread left.
TEST_F(Pipeline, FailureInAnyStageStopsEveryStage) {
    const EncHeader hdr = header();
    const Bytes plaintext = pattern_bytes(10 * CHUNK + 5, 9);  // 11 frames: almost four turns of the ring
    pipelined(false);
    const Bytes container = write_stream(hdr, {}, plaintext);
    const std::size_t frames_start = hdr.data_offset + STREAM_PREAMBLE_LEN;
    const std::size_t frame_len = CHUNK_LEN_FIELD + CHUNK + GCM_TAG_LEN;
    const auto frame_at = [&](std::size_t k) { return frames_start + k * frame_len; };

    struct WriterRow {
        const char* name;
        std::uint64_t input_bad_byte;
        std::size_t output_room;  // bytes the output takes
        int cancel_poll;          // 0: never
        Verdict expected;         // frames: whole frames in the output
    };
    // Whole frames among the first `written` bytes of the stream: ten of a chunk, then one of 5 bytes.
    const auto whole_frames = [&](std::size_t written) {
        std::size_t frames = 0;
        for (std::size_t at = STREAM_PREAMBLE_LEN; frames < 11; ++frames) {
            at += frames < 10 ? frame_len : CHUNK_LEN_FIELD + 5 + GCM_TAG_LEN;
            if (at > written) {
                break;
            }
        }
        return frames;
    };
    const std::size_t stream_len = container.size() - hdr.data_offset;
    const std::vector<WriterRow> writer_rows = {
        {"input fails in frame 0", 10, SIZE_MAX, 0, {"IoError: [Errno 5] Input/output error", 0}},
        {"input fails in frame 6", 6 * CHUNK + 1, SIZE_MAX, 0, {"IoError: [Errno 5] Input/output error", 6}},
        {"output full at frame 0",
         UINT64_MAX,
         STREAM_PREAMBLE_LEN,
         0,
         {"IoError: [Errno 28] No space left on device", 0}},
        {"output full at frame 4",
         UINT64_MAX,
         STREAM_PREAMBLE_LEN + 4 * frame_len + 3,
         0,
         {"IoError: [Errno 28] No space left on device", 4}},
        {"output full at the footer",
         UINT64_MAX,
         stream_len - 1,
         0,
         {"IoError: [Errno 28] No space left on device", 11}},
        {"cancel before frame 0", UINT64_MAX, SIZE_MAX, 1, {"CancelledError: ", 0}},
        {"cancel before frame 7", UINT64_MAX, SIZE_MAX, 8, {"CancelledError: ", 7}},
    };
    // The simple path writes every frame sealed before the failure; the pipeline may not have written
    // the last few when another stage failed (the output is thrown away), but never one after it.
    for (const WriterRow& row : writer_rows) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (on ? ", pipelined" : ", simple"));
            pipelined(on);
            const std::size_t threads = threads_now();
            FailingReader in(plaintext, row.input_bad_byte);
            FullWriter out(row.output_room);
            const std::string outcome = outcome_of([&] {
                write_chunk_stream(
                    out, in,
                    {.header_bytes = hdr.header_bytes,
                     .chunk_bytes = CHUNK,
                     .k_aead = K_AEAD,
                     .k_filemac = K_FILEMAC,
                     .nonce_prefix = PREFIX,
                     .total_target = plaintext.size(),
                     .cancel_cb = row.cancel_poll ? cancel_at_poll(row.cancel_poll) : nullptr});
            });
            EXPECT_EQ(threads_after_joins(threads), threads);
            EXPECT_EQ(outcome, row.expected.outcome);
            if (on) {
                EXPECT_LE(whole_frames(out.written), row.expected.frames);
            } else {
                EXPECT_EQ(whole_frames(out.written), row.expected.frames);
            }
        }
    }

    struct ReaderRow {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::uint64_t container_bad_byte;
        std::optional<std::size_t> sink_fails_at;
        int cancel_poll;
        Verdict expected;  // frames: handed to the sink
    };
    const std::vector<ReaderRow> reader_rows = {
        {"bad tag in frame 0",
         [&](Bytes& c) { c[frame_at(0) + 10] ^= 1; },
         UINT64_MAX,
         {},
         0,
         {"IntegrityError: ", 0}},
        {"bad tag in frame 7",
         [&](Bytes& c) { c[frame_at(7) + 10] ^= 1; },
         UINT64_MAX,
         {},
         0,
         {"IntegrityError: ", 7}},
        {"chunk length in frame 5",
         [&](Bytes& c) { c[frame_at(5) + 2] = 1; },
         UINT64_MAX,
         {},
         0,
         {"FormatError: Corrupted stream: chunk length.", 5}},
        {"read fails in frame 3", {}, frame_at(3) + 30, {}, 0, {"IoError: [Errno 5] Input/output error", 3}},
        {"read fails at the footer",
         {},
         container.size() - 50,
         {},
         0,
         {"IoError: [Errno 5] Input/output error", 11}},
        {"sink fails at frame 6", {}, UINT64_MAX, 6, 0, {"IoError: sink full", 6}},
        {"cancel before frame 2", {}, UINT64_MAX, {}, 3, {"CancelledError: ", 2}},
        {"digest mismatch",
         [&](Bytes& c) { c[c.size() - 40] ^= 1; },
         UINT64_MAX,
         {},
         0,
         {"IntegrityError: Stream digest mismatch.", 11}},
    };
    for (const ReaderRow& row : reader_rows) {
        Bytes damaged = container;
        if (row.damage) {
            row.damage(damaged);
        }
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (on ? ", pipelined" : ", simple"));
            pipelined(on);
            const std::size_t threads = threads_now();
            FailingReader in(damaged, row.container_bad_byte);
            Sink sink;
            sink.fail_at = row.sink_fails_at;
            const std::string outcome = outcome_of([&] {
                read_chunk_stream(in, hdr, K_AEAD, K_FILEMAC,
                                  row.cancel_poll ? cancel_at_poll(row.cancel_poll) : nullptr, {}, sink);
            });
            EXPECT_EQ(threads_after_joins(threads), threads);
            EXPECT_EQ((Verdict{outcome, sink.frames.size()}), row.expected);
            EXPECT_FALSE(sink.verified);
        }
    }
}

// Through the file pipelines, where the output is a real temporary file: whatever stage fails, the
// folder is left as it was and no thread outlives the call.
TEST_F(Pipeline, FailedFilesLeaveNoTemporaryFileAndNoThread) {
    using test::files;
    using test::pattern_content;
    test::TempDir dir;
    const std::string content = pattern_content(300 * 1024, 5);
    const std::uint64_t chunk = 16 * 1024;
    pipelined(true);

    struct Row {
        const char* name;
        bool encrypt;
        int cancel_poll;
        bool damage;
        const char* kind;
    };
    const std::vector<Row> rows = {
        {"encrypt cancelled in frame 9", true, 10, false, "CancelledError"},
        {"decrypt cancelled in frame 9", false, 10, false, "CancelledError"},
        {"decrypt of a bad tag in a middle frame", false, 0, true, "IntegrityError"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path folder = dir / (row.encrypt ? "enc" : "dec");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::path target = folder / "a.bin";
        test::write_file(target, content);
        if (!row.encrypt) {
            target = encrypt_file(target, nullptr, &FILEKEY, test::fast_options(chunk)).container;
            if (row.damage) {
                std::string bytes = test::read_file(target);
                bytes[bytes.size() - 200 - 12 * (chunk + 20)] ^= 1;
                test::write_file(target, bytes);
            }
        }
        const std::set<std::string> before = files(folder);
        const std::string kept = test::read_file(target);
        const std::size_t threads = threads_now();
        const std::string outcome = outcome_of([&] {
            if (row.encrypt) {
                EncryptOptions o = test::fast_options(chunk);
                o.cancel_cb = cancel_at_poll(row.cancel_poll);
                encrypt_file(target, nullptr, &FILEKEY, o);
            } else {
                DecryptOptions o;
                if (row.cancel_poll) {
                    o.cancel_cb = cancel_at_poll(row.cancel_poll);
                }
                decrypt_file(target, nullptr, &FILEKEY, o);
            }
        });
        EXPECT_EQ(outcome.substr(0, outcome.find(':')), row.kind) << outcome;
        EXPECT_EQ(threads_after_joins(threads), threads);
        EXPECT_EQ(files(folder), before);
        EXPECT_EQ(test::read_file(target), kept);
    }
}

// A real full disk under the pipelined writer and under the pipelined sink: a tmpfs, and an ext4 volume
// where the output goes past the page cache.
TEST_F(Pipeline, FullDiskStopsThePipelineAndCleansUp) {
    test::TempDir dir;
    test::TmpfsMount tmpfs(dir / "tmpfs", 1 << 20);
    test::Ext4Mount ext4(dir / "ext4", 10 << 20);
    if (!tmpfs.mounted() || !ext4.mounted()) {
        GTEST_SKIP() << "needs root to mount a tmpfs and a loop device";
    }
    pipelined(true);
    struct Row {
        const char* place;
        std::size_t size;
        std::set<std::string> beside;  // what the volume holds of its own
    };
    const Row rows[] = {{"tmpfs", 700 * 1024, {}}, {"ext4", 6 << 20, {"lost+found/"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.place);
        const std::filesystem::path volume = dir / row.place;
        const auto with = [&](std::set<std::string> names) {
            names.insert(row.beside.begin(), row.beside.end());
            return names;
        };
        const std::string content = test::pattern_content(row.size, 3);
        const std::filesystem::path input = volume / "a.bin";
        test::write_file(input, content);
        test::LogCapture log;
        std::size_t threads = threads_now();
        EXPECT_THROW(encrypt_file(input, nullptr, &FILEKEY, test::fast_options(64 * 1024)), IoError);
        EXPECT_EQ(threads_after_joins(threads), threads);
        EXPECT_EQ(test::read_file(input), content);
        EXPECT_EQ(test::files(volume), with({"a.bin"}));

        std::filesystem::remove(input);
        const std::filesystem::path c = volume / "c.enc";
        test::craft_container(c, "big", ".bin", false, as_bytes(content), 64 * 1024);
        const std::string before = test::read_file(c);
        threads = threads_now();
        EXPECT_THROW(decrypt_file(c, nullptr, &FILEKEY, {}), IoError);
        EXPECT_EQ(threads_after_joins(threads), threads);
        EXPECT_EQ(test::read_file(c), before);
        EXPECT_EQ(test::files(volume), with({"c.enc"}));
        EXPECT_TRUE(log.contains("ERROR: File decryption error " + path_utf8(c)));
    }
}

}  // namespace
}  // namespace quillvane
