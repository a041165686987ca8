// One file in, one container out: "<32 hex digits>.enc" beside it, published durably; then the input goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/limits.h"
#include "engine/callbacks.h"
#include "engine/derived_key.h"
#include "engine/file_outcome.h"
#include "engine/secret.h"

namespace quillvane {

struct EncryptOptions {
    std::uint32_t t = DEFAULT_ARGON_T;
    std::uint32_t m = DEFAULT_ARGON_M;
    std::uint32_t p = DEFAULT_ARGON_P;
    bool hide_metadata = false;
    bool log_enabled = false;
    CancelCallback cancel_cb;
    // Fail with CancelledError when a cancel is pending once the file is complete, so that a caller
    // that counts only returns stops after it. The job core asks for false: it notices the cancel
    // itself and counts the published file as done.
    bool cancel_after_publish = true;
    std::uint64_t chunk_bytes = DEFAULT_CHUNK_BYTES;
    bool backup_enabled = false;
    std::optional<std::filesystem::path> root_folder;  // the job's folder
    BytesCallback on_bytes;
    // Before the container is published (and so before the input can go): read it back from the disk,
    // past the OS cache, and verify it in full. A failure deletes it and keeps the input.
    bool verify_before_remove = false;
    // Caps the memory of the password's Argon2id run, beside what the process may have (no value:
    // only the latter).
    std::optional<std::uint64_t> max_kdf_mib;
    // Told how long the file's own Argon2id run took (password mode, a key of its own), on the
    // calling thread; for a job's estimate.
    std::function<void(double seconds)> on_derivation;
};

// The message of a file whose container did not pass its read-back check.
inline constexpr const char* READ_BACK_FAILED = "Container failed its read-back check; original kept";

struct EncryptResult {
    std::filesystem::path container;
    // The input changed while it was encrypted: the container holds what was read, the input stays.
    std::optional<KeptInput> kept;
    // The plaintext copy made in the backup folder, when one was made.
    std::optional<std::filesystem::path> backup;
};

// `filekey`, when given (even empty), decides the key mode and `password` is ignored. Unless the
// metadata is hidden, the container takes the input's modification time (with hidden metadata it keeps
// its own, which tells nothing of the file). Raises FormatError, MetaHeaderTooLargeError, IoError,
// InternalError or CancelledError.
EncryptResult encrypt_file(const std::filesystem::path& input_path, const SecretBytes* password,
                           const SecretBytes* filekey, const EncryptOptions& options);

// The same in password mode with a master key derived before: the container takes that key's salt
// and Argon2id parameters (the options' t, m and p are not used) and draws its own nonce prefix, so
// its content key is its own. No Argon2id run happens here.
EncryptResult encrypt_file(const std::filesystem::path& input_path, const DerivedMasterKey& key,
                           const EncryptOptions& options);

namespace internal {
// Called with the finished container, under its temporary name, right before its read-back check: a
// test seam that damages it there. Empty (the default): nothing is called.
void set_before_read_back(std::function<void(const std::filesystem::path&)> hook);
}  // namespace internal

}  // namespace quillvane
