// Deriving and proving the keys of a container: a wrong password or key is told apart from damage
// here, before any frame is read.
#include "engine/container_keys.h"

#include "common/errors.h"
#include "engine/derived_key.h"
#include "engine/key_schedule.h"

namespace quillvane {

Key container_master_key(const EncHeader& hdr, const SecretBytes* password, const SecretBytes* filekey,
                         std::optional<std::uint64_t> max_kdf_mib) {
    // The header's mode alone picks the branch. Any mode other than MODE_PASSWORD takes the key
    // path below, so a password given for such a container is not looked at.
    if (hdr.mode == MODE_PASSWORD) {
        if (password == nullptr || password->empty()) {
            throw KeyModeError("File requires a password (password mode).");
        }
        return derive_password_master(*password, hdr.salt, hdr.t, hdr.m, hdr.p, max_kdf_mib);
    }
    // This test must come before the fixed-size span below, which requires exactly KEY_BYTES bytes
    // behind the pointer.
    if (filekey == nullptr || filekey->size() != KEY_BYTES) {
        throw KeyModeError("File requires a 32-byte key (key mode).");
    }
    return derive_filekey_hkdf(std::span<const std::uint8_t, KEY_BYTES>(filekey->span().data(), KEY_BYTES),
                               hdr.salt);
}

// Both returned keys come from the same master and salt. The check runs before the return, so a
// wrong master ends in an exception and the caller gets no keys.
ContainerKeys prove_master_key(const EncHeader& hdr, const Key& master) {
    Subkeys sub = derive_subkeys(master, hdr.salt);
    const Key k_filemac = derive_filemac_key(master, hdr.salt);
    check_kcv(hdr, sub.k_kcv);
    return ContainerKeys{sub.k_aead, k_filemac};
}

void check_kcv(const EncHeader& hdr, const Key& k_kcv) {
    // The parsed header holds the mode and the inner-metadata flag apart; they are joined again
    // because the check value is computed over a context that contains the combined byte.
    const auto mode_byte =
        static_cast<std::uint8_t>(hdr.mode | (hdr.has_inner_meta ? MODE_FLAG_HAS_INNER_META : 0));
    const auto ctx = build_header_ctx(mode_byte, hdr.name_len, hdr.ext_len, hdr.t, hdr.m, hdr.p, hdr.salt);
    if (!ct_equal(compute_kcv(k_kcv, ctx), hdr.kcv)) {
        throw KCVError("Invalid password/key (KCV)");
    }
}

ContainerKeys unlock_container(const EncHeader& hdr, const SecretBytes* password, const SecretBytes* filekey,
                               std::optional<std::uint64_t> max_kdf_mib) {
    return prove_master_key(hdr, container_master_key(hdr, password, filekey, max_kdf_mib));
}

}  // namespace quillvane
