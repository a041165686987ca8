// The keys of an existing container, derived from the credential its header asks for and proven
// against its key check value before anything else is read.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/header.h"
#include "engine/secret.h"

namespace quillvane {

struct ContainerKeys {
    Key k_aead;
    Key k_filemac;
};

// The master key of `hdr` from the credential its key mode asks for. FormatError when that credential
// is missing; for a password, the memory check against `max_kdf_mib` (InternalError), then Argon2id
// (InternalError when it fails).
Key container_master_key(const EncHeader& hdr, const SecretBytes* password, const SecretBytes* filekey,
                         std::optional<std::uint64_t> max_kdf_mib = std::nullopt);

// The subkeys of `master`, proven against the header's key check value: KCVError "Invalid
// password/key (KCV)" when it does not match.
ContainerKeys prove_master_key(const EncHeader& hdr, const Key& master);

// Both of the above: the header's key mode picks the credential; the other one is ignored. Touches
// nothing on disk.
ContainerKeys unlock_container(const EncHeader& hdr, const SecretBytes* password, const SecretBytes* filekey,
                               std::optional<std::uint64_t> max_kdf_mib = std::nullopt);

// Proves `k_kcv` against the header's key check value: KCVError "Invalid password/key (KCV)" when it
// does not match.
void check_kcv(const EncHeader& hdr, const Key& k_kcv);

}  // namespace quillvane
