// Deriving and proving the keys of a container: a wrong password or key is told apart from damage
// here, before any frame is read.
#include "engine/container_keys.h"

#include "common/errors.h"
#include "engine/key_schedule.h"

namespace quillvane {

ContainerKeys unlock_container(const EncHeader& hdr, const SecretBytes* password,
                               const SecretBytes* filekey) {
    Key master;
    if (hdr.mode == MODE_PASSWORD) {
        if (password == nullptr || password->empty()) {
            throw KeyModeError("File requires a password (password mode).");
        }
        master = derive_key_argon2id(password->view(), hdr.salt, hdr.t, hdr.m, hdr.p);
    } else {
        if (filekey == nullptr || filekey->size() != KEY_BYTES) {
            throw KeyModeError("File requires a 32-byte key (key mode).");
        }
        master = derive_filekey_hkdf(
            std::span<const std::uint8_t, KEY_BYTES>(filekey->span().data(), KEY_BYTES), hdr.salt);
    }
    Subkeys sub = derive_subkeys(master, hdr.salt);
    const Key k_filemac = derive_filemac_key(master, hdr.salt);

    const auto mode_byte =
        static_cast<std::uint8_t>(hdr.mode | (hdr.has_inner_meta ? MODE_FLAG_HAS_INNER_META : 0));
    const auto ctx = build_header_ctx(mode_byte, hdr.name_len, hdr.ext_len, hdr.t, hdr.m, hdr.p, hdr.salt);
    if (!ct_equal(compute_kcv(sub.k_kcv, ctx), hdr.kcv)) {
        throw KCVError("Invalid password/key (KCV)");
    }
    return ContainerKeys{sub.k_aead, k_filemac};
}

}  // namespace quillvane
