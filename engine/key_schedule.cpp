/*
 * Turns a password or key file into a master key and expands that into keys for separate uses.
 * Both routes end in the same Key type, so the later steps do not depend on which was taken. The
 * subkeys and the file-MAC key come straight from the master key, while the per-file key needs
 * k_aead from derive_subkeys first. No state is kept between calls, and the derivations do not
 * call validate_argon_params themselves.
 */
#include "engine/key_schedule.h"

#include <argon2.h>

#include <string>

#include "common/errors.h"
#include "engine/bytes.h"

namespace quillvane {

namespace {

Key hkdf_key(ByteView ikm, ByteView salt, std::string_view info) {
    Key out;
    hkdf_sha256(ikm, salt, as_bytes(info), out.span());
    return out;
}

}  // namespace

// Takes 64-bit values so that they are tested before any narrowing: 4294967297 cut to 32 bits
// would pass as t = 1.
void validate_argon_params(std::uint64_t t, std::uint64_t m, std::uint64_t p) {
    if (t < MIN_ARGON_T || t > MAX_ARGON_T) {
        throw FormatError("argon2.t poza zakresem (1.." + std::to_string(MAX_ARGON_T) + ")");
    }
    if (m < MIN_ARGON_M_KIB || m > MAX_ARGON_M_KIB) {
        throw FormatError("argon2.m (KiB) poza zakresem (32768.." + std::to_string(MAX_ARGON_M_KIB) + ")");
    }
    if (p < MIN_ARGON_P || p > MAX_ARGON_P) {
        throw FormatError("argon2.p poza zakresem (1.." + std::to_string(MAX_ARGON_P) + ")");
    }
}

Key argon2id_raw(std::string_view password, ByteView salt, std::uint32_t t, std::uint32_t m_kib,
                 std::uint32_t p) {
    Key out;
    // libargon2 wants mutable pointers but only reads password and salt (no clear flags are set).
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<uint32_t>(out.size());
    ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
    ctx.pwdlen = static_cast<uint32_t>(password.size());
    ctx.salt = const_cast<uint8_t*>(salt.data());
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.t_cost = t;
    ctx.m_cost = m_kib;
    ctx.lanes = p;
    // Lanes change the resulting key; threads only set how many of them are computed in parallel.
    ctx.threads = p;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) {
        throw InternalError(argon2_error_message(rc));
    }
    return out;
}

Key derive_key_argon2id(std::string_view password, Salt salt, std::uint32_t t, std::uint32_t m_kib,
                        std::uint32_t p) {
    return argon2id_raw(password, salt, t, m_kib, p);
}

Key derive_filekey_hkdf(std::span<const std::uint8_t, KEY_BYTES> filekey, Salt salt) {
    return hkdf_key(filekey, salt, HKDF_INFO_FILEKEY);
}

Subkeys derive_subkeys(const Key& master_key, Salt salt) {
    // Input key and salt are the same for both, so only the label keeps the two keys apart.
    return Subkeys{hkdf_key(master_key.span(), salt, HKDF_INFO_AEAD),
                   hkdf_key(master_key.span(), salt, HKDF_INFO_KCV)};
}

Key derive_filemac_key(const Key& master_key, Salt salt) {
    return hkdf_key(master_key.span(), salt, HKDF_INFO_FILEMAC);
}

Key derive_aead_per_file(const Key& k_aead_base, ByteView header_bytes,
                         std::span<const std::uint8_t, NONCE_PREFIX_LEN> nonce_prefix) {
    // The order is part of the derivation: header first, then the fixed-length prefix, so the
    // boundary between them is unambiguous. One changed header byte gives another salt and so
    // another key.
    Blake2s256 ctx_hash;
    ctx_hash.update(header_bytes);
    ctx_hash.update(nonce_prefix);
    const auto context_salt = ctx_hash.final();
    return hkdf_key(k_aead_base.span(), context_salt, HKDF_INFO_AEAD_PER_FILE);
}

}  // namespace quillvane
