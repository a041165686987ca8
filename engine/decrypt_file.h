// One container in, one file out under its stored name, published only after every check has passed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/limits.h"
#include "engine/callbacks.h"
#include "engine/header.h"
#include "engine/secret.h"
#include "fs/handover.h"

namespace quillvane {

struct DecryptOptions {
    bool log_enabled = false;
    CancelCallback cancel_cb;
    BytesCallback on_bytes;
    bool backup_enabled = false;
    std::optional<std::filesystem::path> root_folder;  // the job's folder
    std::uint64_t chunk_bytes = DEFAULT_CHUNK_BYTES;   // block size of the backup copy only
    // The container goes once its plaintext is published and durable (a journaled hand-over: see
    // fs/handover.h); otherwise it stays.
    bool remove_container = false;
};

// The header's key mode picks the credential; the other one is ignored. Returns the output path.
// Raises FormatError, MetaHeaderTooLargeError, IoError, InternalError, KCVError, IntegrityError or
// CancelledError. Deletes the container only with `remove_container`.
std::filesystem::path decrypt_file(const std::filesystem::path& enc_path, const SecretBytes* password,
                                   const SecretBytes* filekey, const DecryptOptions& options);

// The stream part: from opening the container to the published, hardened output. With `handover`,
// the publish is journaled and the hand-over (from the container as its descriptor saw it) is left
// there for the removal of the container.
std::filesystem::path _decrypt_with_key_stream(const std::filesystem::path& enc_path, const EncHeader& hdr,
                                               const Key& k_aead, const Key& k_filemac, bool log_enabled,
                                               const CancelCallback& cancel_cb, const BytesCallback& on_bytes,
                                               std::optional<Handover>* handover = nullptr);

}  // namespace quillvane
