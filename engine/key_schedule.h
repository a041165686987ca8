// The key schedule: master key from a password (Argon2id) or a key file (HKDF), its three subkeys,
// and the per-file content key bound to the header bytes and the nonce prefix.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "engine/crypto.h"
#include "engine/format.h"
#include "engine/secret.h"

namespace quillvane {

// The HKDF "info" labels. Part of the container format: never change them.
inline constexpr std::string_view HKDF_INFO_FILEKEY = "Quillvane ENCV2 key-file master key";
inline constexpr std::string_view HKDF_INFO_AEAD = "Quillvane ENCV2 AEAD subkey";
inline constexpr std::string_view HKDF_INFO_KCV = "Quillvane ENCV2 KCV subkey";
inline constexpr std::string_view HKDF_INFO_FILEMAC = "Quillvane ENCV2 file-MAC subkey";
inline constexpr std::string_view HKDF_INFO_AEAD_PER_FILE = "Quillvane ENCV2 per-file AEAD key";

using Salt = std::span<const std::uint8_t, SALT_LEN>;

// FormatError with the message of the first parameter out of range, tested in the order t, m, p.
void validate_argon_params(std::uint64_t t, std::uint64_t m, std::uint64_t p);

// One raw Argon2id hash (version 0x13, lanes = threads = p, no secret, no associated data), 32 bytes.
Key argon2id_raw(std::string_view password, ByteView salt, std::uint32_t t, std::uint32_t m_kib,
                 std::uint32_t p);

// Raw Argon2id (version 0x13, lanes = threads = p) of the password's UTF-8 bytes, unnormalised.
// A failure of libargon2 itself is an InternalError with libargon2's text.
Key derive_key_argon2id(std::string_view password, Salt salt, std::uint32_t t, std::uint32_t m_kib,
                        std::uint32_t p);

// HKDF-SHA256 of the 32 key-file bytes with the salt.
Key derive_filekey_hkdf(std::span<const std::uint8_t, KEY_BYTES> filekey, Salt salt);

struct Subkeys {
    Key k_aead;
    Key k_kcv;
};
Subkeys derive_subkeys(const Key& master_key, Salt salt);
Key derive_filemac_key(const Key& master_key, Salt salt);

// The content key of every frame: HKDF of k_aead salted with BLAKE2s(header bytes || nonce prefix).
Key derive_aead_per_file(const Key& k_aead_base, ByteView header_bytes,
                         std::span<const std::uint8_t, NONCE_PREFIX_LEN> nonce_prefix);

}  // namespace quillvane
