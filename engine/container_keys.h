// The keys of an existing container, derived from the credential its header asks for and proven
// against its key check value before anything else is read.
#pragma once

#include "engine/header.h"
#include "engine/secret.h"

namespace quillvane {

struct ContainerKeys {
    Key k_aead;
    Key k_filemac;
};

// The header's key mode picks the credential; the other one is ignored. FormatError when that
// credential is missing, InternalError when Argon2id fails, KCVError "Invalid password/key (KCV)" when
// the key check value does not match. Touches nothing on disk.
ContainerKeys unlock_container(const EncHeader& hdr, const SecretBytes* password, const SecretBytes* filekey);

// Proves `k_kcv` against the header's key check value: KCVError "Invalid password/key (KCV)" when it
// does not match.
void check_kcv(const EncHeader& hdr, const Key& k_kcv);

}  // namespace quillvane
