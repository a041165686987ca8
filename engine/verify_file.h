// Checking a container without decrypting it to disk: header, key check, every frame, the footer and
// the hidden name record are read and verified, the plaintext is thrown away, and nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/callbacks.h"
#include "engine/chunk_stream.h"
#include "engine/header.h"
#include "engine/key_cache.h"
#include "engine/secret.h"

namespace quillvane {

struct VerifyReport {
    EncHeader header;
    std::string name;  // stored name: the header's, or the hidden record's
    std::string ext;
    std::uint64_t frames = 0;
    std::uint64_t plaintext_bytes = 0;  // of the stream: a hidden name record counts
    std::uint64_t container_bytes = 0;
    std::uint64_t trailing_bytes = 0;  // after the footer: not part of the container, never read
};

// Verifies `enc_path` as decryption would, and writes nothing at all, not even a working folder.
// Failures are those of decrypt_file, with their kinds and messages; when `cursor` is given it tells
// where reading stood when a failure came (HEADER for the header and the key check). With `key_cache`
// the master key comes from the job's cache, whose credentials are used instead of `password` and
// `filekey`.
VerifyReport verify_file(const std::filesystem::path& enc_path, const SecretBytes* password,
                         const SecretBytes* filekey, const CancelCallback& cancel_cb,
                         const BytesCallback& on_bytes, StreamCursor* cursor = nullptr,
                         KeyCache* key_cache = nullptr);

// The keys a container was just written with, so that its check needs no second key derivation.
struct WrittenKeys {
    const Key& k_kcv;
    const Key& k_aead;
    const Key& k_filemac;
};

// Verifies `enc_path` in full as verify_file does (header, key check against `keys`, every frame, the
// footer and the file MAC), reading it from the disk rather than from the OS cache
// (fs/uncached_reader.h). Failures as verify_file.
VerifyReport verify_file_from_disk(const std::filesystem::path& enc_path, const WrittenKeys& keys,
                                   const CancelCallback& cancel_cb);

}  // namespace quillvane
