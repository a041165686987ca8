// Thin RAII wrappers over OpenSSL for what the container format needs. No OpenSSL type escapes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/format.h"
#include "engine/secret.h"

namespace quillvane {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t SHA256_LEN = 32;
inline constexpr std::size_t BLAKE2S_LEN = 32;

// AES-256-GCM with a key set once and a fresh 12-byte nonce per message.
class Aes256Gcm {
  public:
    explicit Aes256Gcm(std::span<const std::uint8_t, KEY_BYTES> key);
    ~Aes256Gcm();
    Aes256Gcm(const Aes256Gcm&) = delete;
    Aes256Gcm& operator=(const Aes256Gcm&) = delete;

    // ciphertext.size() must equal plaintext.size(); the two may be the same buffer.
    void seal(std::span<const std::uint8_t, NONCE_LEN> nonce, ByteView aad, ByteView plaintext,
              std::span<std::uint8_t> ciphertext, std::span<std::uint8_t, GCM_TAG_LEN> tag);
    // Returns false when the tag does not verify; `plaintext` is then wiped.
    [[nodiscard]] bool open(std::span<const std::uint8_t, NONCE_LEN> nonce, ByteView aad, ByteView ciphertext,
                            std::span<const std::uint8_t, GCM_TAG_LEN> tag,
                            std::span<std::uint8_t> plaintext);

  private:
    struct Ctx;
    std::unique_ptr<Ctx> enc_;
    std::unique_ptr<Ctx> dec_;
};

// HKDF-SHA256 (RFC 5869 extract and expand) into `out`.
void hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::span<std::uint8_t> out);

// Incremental HMAC-SHA256.
class HmacSha256 {
  public:
    explicit HmacSha256(ByteView key);
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    void update(ByteView data);
    std::array<std::uint8_t, SHA256_LEN> final();

  private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

std::array<std::uint8_t, SHA256_LEN> hmac_sha256(ByteView key, ByteView data);

// Incremental unkeyed BLAKE2s with a 32-byte digest.
class Blake2s256 {
  public:
    Blake2s256();
    ~Blake2s256();
    Blake2s256(const Blake2s256&) = delete;
    Blake2s256& operator=(const Blake2s256&) = delete;
    void update(ByteView data);
    std::array<std::uint8_t, BLAKE2S_LEN> final();

  private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// Secure random bytes from the operating system.
void secure_random(std::span<std::uint8_t> out);

// Constant-time equality; different lengths compare unequal.
bool ct_equal(ByteView a, ByteView b);

}  // namespace quillvane
