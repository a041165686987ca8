// One file in, one container out: "<32 hex digits>.enc" beside it, published durably; then the input goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/limits.h"
#include "engine/callbacks.h"
#include "engine/secret.h"

namespace quillvane {

struct EncryptOptions {
    std::uint32_t t = DEFAULT_ARGON_T;
    std::uint32_t m = DEFAULT_ARGON_M;
    std::uint32_t p = DEFAULT_ARGON_P;
    bool hide_metadata = false;
    bool log_enabled = false;
    CancelCallback cancel_cb;
    std::uint64_t chunk_bytes = DEFAULT_CHUNK_BYTES;
    bool backup_enabled = false;
    std::optional<std::filesystem::path> root_folder;  // the job's folder
    BytesCallback on_bytes;
    // Before the container is published (and so before the input can go): read it back from the disk,
    // past the OS cache, and verify it in full. A failure deletes it and keeps the input.
    bool verify_before_remove = false;
};

// The message of a file whose container did not pass its read-back check.
inline constexpr const char* READ_BACK_FAILED = "Container failed its read-back check; original kept";

// `filekey`, when given (even empty), decides the key mode and `password` is ignored.
// Returns the container's path. Raises FormatError, MetaHeaderTooLargeError, IoError, InternalError
// or CancelledError.
std::filesystem::path encrypt_file(const std::filesystem::path& input_path, const SecretBytes* password,
                                   const SecretBytes* filekey, const EncryptOptions& options);

namespace internal {
// Called with the finished container, under its temporary name, right before its read-back check: a
// test seam that damages it there. Empty (the default): nothing is called.
void set_before_read_back(std::function<void(const std::filesystem::path&)> hook);
}  // namespace internal

}  // namespace quillvane
