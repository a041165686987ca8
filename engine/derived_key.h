// A password master key derived once for a whole job: the containers of that job share its salt and
// Argon2id parameters, and each still draws its own nonce prefix, so each has its own content key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "engine/format.h"
#include "engine/key_schedule.h"
#include "engine/secret.h"

namespace quillvane {

// The failure of a password job without a password.
inline constexpr const char* NO_PASSWORD = "Password not provided \u2014 cannot derive a key.";

// Argon2id of the password after the memory check against `max_kdf_mib` and the process's figures:
// InternalError "Needs <m> MiB to derive its key; <n> MiB available" before anything is allocated.
Key derive_password_master(const SecretBytes& password, Salt salt, std::uint32_t t, std::uint32_t m_kib,
                           std::uint32_t p, std::optional<std::uint64_t> max_kdf_mib);

// The master key with the salt and parameters it was made with; wiped when it goes.
class DerivedMasterKey {
  public:
    // Draws a fresh salt and runs Argon2id once. FormatError for parameters out of range or an empty
    // password, InternalError when the memory check or libargon2 fails.
    static DerivedMasterKey from_password(const SecretBytes& password, std::uint32_t t, std::uint32_t m,
                                          std::uint32_t p, std::optional<std::uint64_t> max_kdf_mib);

    const Key& master() const { return master_; }
    const std::array<std::uint8_t, SALT_LEN>& salt() const { return salt_; }
    std::uint32_t t() const { return t_; }
    std::uint32_t m() const { return m_; }
    std::uint32_t p() const { return p_; }

    // A nonce prefix from the secure random source that no other container of this key has: with a
    // shared master key (and, with hidden metadata, identical header bytes) the prefix alone tells the
    // content keys apart, so a repeat is drawn again rather than left to chance. Safe on several
    // threads at once.
    std::array<std::uint8_t, NONCE_PREFIX_LEN> fresh_nonce_prefix() const;

  private:
    DerivedMasterKey() = default;

    struct UsedPrefixes {
        std::mutex lock;
        std::set<std::array<std::uint8_t, NONCE_PREFIX_LEN>> seen;
    };

    Key master_;
    std::array<std::uint8_t, SALT_LEN> salt_{};
    std::uint32_t t_ = 0;
    std::uint32_t m_ = 0;
    std::uint32_t p_ = 0;
    std::unique_ptr<UsedPrefixes> used_ = std::make_unique<UsedPrefixes>();
};

}  // namespace quillvane
