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
#include "fs/file.h"
#include "fs/handover.h"
#include "fs/memory_stream.h"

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

// A container opened once for its whole decryption, header and stream. A small one is read whole, in
// one go, right after it is opened, and both are then read from memory; a larger one (or one that grew
// while it was read) is read through its descriptor.
class OpenContainer {
  public:
    // IoError as File::open_read, or when the read fails.
    explicit OpenContainer(const std::filesystem::path& path);
    OpenContainer(const OpenContainer&) = delete;
    OpenContainer& operator=(const OpenContainer&) = delete;

    // Positioned at the start until it is read.
    Reader& reader();
    // The container as its descriptor saw it when it was opened.
    const os::FileIdentity& identity() const { return identity_; }
    bool in_memory() const { return memory_.has_value(); }
    // What is read through the descriptor from now on leaves the OS cache as it goes.
    void drop_behind() {
        if (!memory_) {
            file_.drop_behind();
        }
    }
    // Closes the descriptor; IoError as File::close.
    void close();

  private:
    File file_;
    os::FileIdentity identity_;
    Bytes bytes_;
    std::optional<MemoryReader> memory_;
};

// The stream part: from the open container to the published, hardened output; the result's `kept` and
// `backup` are left to the caller. With `handover`, the publish is journaled and the hand-over (from
// the container as its descriptor saw it) is left there for the removal of the container.
DecryptResult decrypt_with_key_stream(const std::filesystem::path& enc_path, OpenContainer& container,
                                      const EncHeader& hdr, const Key& k_aead, const Key& k_filemac,
                                      bool log_enabled, const CancelCallback& cancel_cb,
                                      const BytesCallback& on_bytes,
                                      std::optional<Handover>* handover = nullptr);

}  // namespace quillvane
