// Throughput of the chunk stream against its two primitives: sealing and verifying 1 GiB in 8 MiB chunks,
// in memory, beside AES-256-GCM and BLAKE2s-256 alone, measured in the same run. The stream should cost
// little more than GCM and BLAKE2s back to back.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <vector>

#include "engine/chunk_stream.h"
#include "engine/header.h"
#include "fs/memory_stream.h"

namespace quillvane {
namespace {

constexpr std::uint64_t TOTAL = 1ULL << 30;
constexpr std::uint32_t CHUNK = DEFAULT_CHUNK_BYTES;
constexpr int ROUNDS = 5;

// A plaintext source of TOTAL bytes that repeats one pattern block, so the input costs one memcpy.
class PatternReader final : public Reader {
  public:
    PatternReader() : block_(1U << 20) {
        for (std::size_t i = 0; i < block_.size(); ++i) {
            block_[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
        }
    }
    std::size_t read(std::span<std::uint8_t> buf) override {
        std::size_t done = 0;
        while (done < buf.size() && pos_ < TOTAL) {
            const std::size_t at = static_cast<std::size_t>(pos_ % block_.size());
            const std::size_t n =
                std::min({buf.size() - done, block_.size() - at, static_cast<std::size_t>(TOTAL - pos_)});
            std::memcpy(buf.data() + done, block_.data() + at, n);
            done += n;
            pos_ += n;
        }
        return done;
    }
    void seek(std::uint64_t pos) override { pos_ = pos; }
    std::uint64_t tell() override { return pos_; }
    std::uint64_t size() override { return TOTAL; }

  private:
    Bytes block_;
    std::uint64_t pos_ = 0;
};

class DiscardSink final : public StreamSink {
  public:
    void on_plaintext(ByteView plaintext) override { bytes += plaintext.size(); }
    void on_frames_end() override {}
    void on_verified() override { verified = true; }
    std::uint64_t bytes = 0;
    bool verified = false;
};

// Wall seconds and processor seconds (all threads) of one run. The stream hashes on a second thread,
// so its wall time is what a user waits and its processor time the work done; on a shared machine
// processor time is what other load disturbs least.
struct Times {
    double wall = 1e30;
    double cpu = 1e30;
};

Times timed(const std::function<void()>& run) {
    const auto wall_start = std::chrono::steady_clock::now();
    const std::clock_t start = std::clock();
    run();
    return Times{std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count(),
                 static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC};
}

Times best(Times a, Times b) {
    return Times{std::min(a.wall, b.wall), std::min(a.cpu, b.cpu)};
}

double mb_per_s(double seconds) {
    return static_cast<double>(TOTAL) / 1e6 / seconds;
}

Key key_of(std::uint8_t seed) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) {
        k.data()[i] = static_cast<std::uint8_t>(seed + i);
    }
    return k;
}

int run() {
    const Key k_aead = key_of(1);
    const Key k_filemac = key_of(2);
    const std::array<std::uint8_t, NONCE_PREFIX_LEN> nonce_prefix = {9, 8, 7, 6, 5, 4, 3, 2};
    const std::array<std::uint8_t, SALT_LEN> salt{};
    const std::array<std::uint8_t, KCV_LEN> kcv{};
    EncHeader hdr;
    hdr.header_bytes = build_header("bench", ".bin", MODE_PASSWORD, 1, 32768, 1, salt, false, kcv);
    hdr.data_offset = hdr.header_bytes.size();

    // The primitives alone, over the same amount of data in the same chunk size.
    Bytes buf(CHUNK);
    PatternReader fill;
    fill.read(buf);
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 16> tag{};
    Aes256Gcm gcm(k_aead.span());
    const Bytes aad(hdr.header_bytes.size() + 21, 0x55);
    Bytes sealed(CHUNK);
    Bytes opened(CHUNK);
    gcm.seal(nonce, aad, buf, sealed, tag);
    const auto seal = [&] {
        std::array<std::uint8_t, 16> t{};
        for (std::uint64_t done = 0; done < TOTAL; done += CHUNK) {
            gcm.seal(nonce, aad, buf, opened, t);
        }
    };
    const auto open = [&] {
        for (std::uint64_t done = 0; done < TOTAL; done += CHUNK) {
            if (!gcm.open(nonce, aad, sealed, tag, opened)) {
                throw IntegrityError("benchmark frame did not verify");
            }
        }
    };
    const auto blake = [&] {
        Blake2s256 digest;
        for (std::uint64_t done = 0; done < TOTAL; done += CHUNK) {
            digest.update(sealed);
        }
        digest.final();
    };

    // The stream: writing into a writer that only counts, reading from a stream held in memory.
    const auto write_into = [&](Writer& out) {
        PatternReader in;
        write_chunk_stream(out, in,
                           {.header_bytes = hdr.header_bytes,
                            .chunk_bytes = CHUNK,
                            .k_aead = k_aead,
                            .k_filemac = k_filemac,
                            .nonce_prefix = nonce_prefix,
                            .total_target = TOTAL});
    };
    CountingWriter counted;
    write_into(counted);
    MemoryWriter container;
    container.reserve(static_cast<std::size_t>(hdr.data_offset + counted.count()));
    container.write(hdr.header_bytes);
    write_into(container);
    DiscardSink sink;
    const auto write = [&] {
        CountingWriter out;
        write_into(out);
    };
    const auto read = [&] {
        MemoryReader in(container.bytes());
        sink.bytes = 0;
        sink.verified = false;
        read_chunk_stream(in, hdr, k_aead, k_filemac, {}, {}, sink);
        if (!sink.verified || sink.bytes != TOTAL) {
            throw IntegrityError("benchmark stream did not verify");
        }
    };

    // Rounds interleave all five measurements so that load from elsewhere hits them alike; the best
    // time of each counts.
    Times t_seal, t_open, t_blake, t_write, t_read;
    for (int round = 0; round < ROUNDS; ++round) {
        t_seal = best(t_seal, timed(seal));
        t_open = best(t_open, timed(open));
        t_blake = best(t_blake, timed(blake));
        t_write = best(t_write, timed(write));
        t_read = best(t_read, timed(read));
    }

    std::printf("chunk stream: %llu MiB of plaintext in %u MiB chunks, in memory, best of %d runs\n",
                static_cast<unsigned long long>(TOTAL >> 20), CHUNK >> 20, ROUNDS);
    std::printf("  %-18s %12s %12s\n", "", "wall", "processor");
    std::printf("  AES-256-GCM seal   %7.1f MB/s %7.1f MB/s\n", mb_per_s(t_seal.wall), mb_per_s(t_seal.cpu));
    std::printf("  AES-256-GCM open   %7.1f MB/s %7.1f MB/s\n", mb_per_s(t_open.wall), mb_per_s(t_open.cpu));
    std::printf("  BLAKE2s-256        %7.1f MB/s %7.1f MB/s\n", mb_per_s(t_blake.wall),
                mb_per_s(t_blake.cpu));
    std::printf(
        "  stream write       %7.1f MB/s %7.1f MB/s   %.3fx (wall) %.3fx (processor) the time of GCM seal + "
        "BLAKE2s\n",
        mb_per_s(t_write.wall), mb_per_s(t_write.cpu), t_write.wall / (t_seal.wall + t_blake.wall),
        t_write.cpu / (t_seal.cpu + t_blake.cpu));
    std::printf(
        "  stream read        %7.1f MB/s %7.1f MB/s   %.3fx (wall) %.3fx (processor) the time of GCM open + "
        "BLAKE2s\n",
        mb_per_s(t_read.wall), mb_per_s(t_read.cpu), t_read.wall / (t_open.wall + t_blake.wall),
        t_read.cpu / (t_open.cpu + t_blake.cpu));
    return 0;
}

}  // namespace
}  // namespace quillvane

int main() {
    try {
        return quillvane::run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_stream: %s\n", e.what());
        return 1;
    }
}
