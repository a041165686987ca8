// Deriving a password master key, with the memory check first.
#include "engine/derived_key.h"

#include "common/errors.h"
#include "engine/crypto.h"
#include "engine/kdf_memory.h"

namespace quillvane {

Key derive_password_master(const SecretBytes& password, Salt salt, std::uint32_t t, std::uint32_t m_kib,
                           std::uint32_t p, std::optional<std::uint64_t> max_kdf_mib) {
    check_kdf_memory_now(m_kib, max_kdf_mib);
    return derive_key_argon2id(password.view(), salt, t, m_kib, p);
}

DerivedMasterKey DerivedMasterKey::from_password(const SecretBytes& password, std::uint32_t t,
                                                 std::uint32_t m, std::uint32_t p,
                                                 std::optional<std::uint64_t> max_kdf_mib) {
    // Parameters and password are tested first, so a refused call draws no salt and never starts
    // the costly derivation.
    validate_argon_params(t, m, p);
    if (password.empty()) {
        throw FormatError(NO_PASSWORD);
    }
    DerivedMasterKey out;
    // The salt must be filled before the derivation below reads it; changing it afterwards would
    // leave salt() disagreeing with master().
    secure_random(out.salt_);
    out.t_ = t;
    out.m_ = m;
    out.p_ = p;
    out.master_ = derive_password_master(password, out.salt_, t, m, p, max_kdf_mib);
    return out;
}

// Const although it records the prefix: the set sits behind the used_ pointer, whose target stays
// mutable.
std::array<std::uint8_t, NONCE_PREFIX_LEN> DerivedMasterKey::fresh_nonce_prefix() const {
    std::array<std::uint8_t, NONCE_PREFIX_LEN> prefix{};
    const std::lock_guard guard(used_->lock);
    // insert() reports false in second for a prefix already in the set, which repeats the draw;
    // the lock spans test and insertion, so two threads cannot both claim one value.
    do {
        secure_random(prefix);
    } while (!used_->seen.insert(prefix).second);
    return prefix;
}

}  // namespace quillvane
