// One container in, one file out under its stored name, published only after every check has passed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/limits.h"
#include "engine/callbacks.h"
#include "engine/file_outcome.h"
#include "engine/header.h"
#include "engine/key_cache.h"
#include "engine/secret.h"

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
    // The job's key cache: the master key comes from it (and goes into it) instead of being derived
    // for this container alone. Not owned; its credentials are used, not `password` and `filekey`.
    KeyCache* key_cache = nullptr;
    // Without a cache: caps the memory of the Argon2id run beside what the process may have.
    std::optional<std::uint64_t> max_kdf_mib;
};

struct DecryptResult {
    std::filesystem::path output;
    // The name written differs from the name stored: both, and why.
    std::optional<NameChange> renamed;
    // Bytes after the footer: not part of the container and never read; the decryption stands.
    std::uint64_t trailing_bytes = 0;
    // With `remove_container`: the container changed while it was decrypted and stays beside the output.
    std::optional<KeptInput> kept;
    // The copy of the container made in the backup folder, when one was made.
    std::optional<std::filesystem::path> backup;
};

// The header's key mode picks the credential; the other one is ignored. When the container stores the
// name in its clear header, the output takes the container's modification time; with hidden metadata
// it gets the time of its writing. Raises FormatError, MetaHeaderTooLargeError, IoError, InternalError,
// KCVError, IntegrityError or CancelledError. Deletes the container only with `remove_container`.
DecryptResult decrypt_file(const std::filesystem::path& enc_path, const SecretBytes* password,
                           const SecretBytes* filekey, const DecryptOptions& options);

}  // namespace quillvane
