// What every fuzz target shares: failing loudly on a broken property, a scratch folder of its own,
// and the fixed keys and header that make valid streams and containers reachable from a small corpus.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "engine/chunk_stream.h"
#include "engine/crypto.h"
#include "engine/header.h"
#include "engine/secret.h"

namespace quillvane::fuzz {

// A broken property: prints `what` and aborts, so that libFuzzer keeps the input as a reproducer and
// the replay test fails on it.
[[noreturn]] void fail(std::string_view what);
inline void check(bool holds, std::string_view what) {
    if (!holds) {
        fail(what);
    }
}

// An exception a reader of untrusted bytes must never let out: anything but the error kinds listed
// by the caller. Call from a catch-all handler.
[[noreturn]] void fail_unexpected_exception();

// A private folder for this process, on a memory file system when there is one; removed at exit.
const std::filesystem::path& scratch_root();

// The names directly inside `folder`, "" when it cannot be listed.
std::set<std::string> entry_names(const std::filesystem::path& folder);

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// The key file the decryption target and its seeds use: the same 32 bytes as the golden key-file
// container, so that container is a valid seed.
inline constexpr std::string_view FIXED_KEY_FILE = "0123456789abcdef0123456789abcdef";

// A header and stream keys fixed for the stream targets.
struct StreamFixture {
    EncHeader hdr;
    Key k_aead;
    Key k_filemac;
};
const StreamFixture& stream_fixture();

// The fixture's nonce prefix for streams the targets seal themselves.
inline constexpr std::array<std::uint8_t, NONCE_PREFIX_LEN> FIXED_NONCE_PREFIX = {1, 2, 3, 4, 5, 6, 7, 8};

// The stream (preamble to footer, no header) the writer makes of `plaintext` under the fixture.
Bytes seal_stream(ByteView plaintext, std::uint32_t chunk_bytes,
                  NoncePrefix nonce_prefix = FIXED_NONCE_PREFIX);

// A sink that keeps each frame's plaintext and checks the order of the calls it receives.
class RecordingSink final : public StreamSink {
  public:
    void on_plaintext(ByteView plaintext) override;
    void on_frames_end() override;
    void on_verified() override;

    std::vector<Bytes> frames;
    bool frames_ended = false;
    bool verified = false;
};

// Everything the sink received, in one buffer.
Bytes joined(const std::vector<Bytes>& frames);

// Reads the fixture's stream held in `stream` into `sink`: true when verified, false on a FormatError or
// IntegrityError (the kinds a hostile stream may cause); any other failure breaks the property.
bool read_fixture_stream(ByteView stream, RecordingSink& sink, std::uint64_t* end_of_footer = nullptr);

}  // namespace quillvane::fuzz
