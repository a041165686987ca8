// Everything one job needs, given once by the window or the command line: one value, checked once.
// A new switch is one field here and its use in the job core.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/limits.h"
#include "engine/secret.h"
#include "jobs/job.h"
#include "jobs/selection.h"

namespace quillvane {

// How many small files a job runs at once unless told otherwise.
inline constexpr int DEFAULT_FILES_IN_FLIGHT = 8;
// The most files in flight a job accepts.
inline constexpr int MAX_FILES_IN_FLIGHT = 64;
// Inputs smaller than this may run beside others; a larger one runs alone, as it keeps both cores busy.
inline constexpr std::uint64_t SMALL_FILE_BYTES = 1 << 20;
// The variable that sets the default: a number from 1 (one file at a time) up to MAX_FILES_IN_FLIGHT.
inline constexpr const char* FILES_IN_FLIGHT_ENV = "QUILLVANE_FILES_IN_FLIGHT";

// The number of files in flight for a job that sets none: QUILLVANE_FILES_IN_FLIGHT when it holds a
// number from 1 to MAX_FILES_IN_FLIGHT (read once per process), DEFAULT_FILES_IN_FLIGHT otherwise.
int default_files_in_flight();

struct JobSettings {
    Job job = Job::ENCRYPT;
    // The job folder as the front end gives it (not resolved): root of the selection, of the working
    // folders that are recovered and tidied, and of the backup tree.
    std::filesystem::path folder;
    // When not empty, the job takes these files of `folder` (each one only if a job over the folder
    // would take it) instead of walking the folder.
    std::vector<std::filesystem::path> files;
    ExtFilter exts;  // no value: no filter
    // Exactly one secret: a key file's 32 bytes, or a password.
    std::optional<SecretBytes> password;
    std::optional<SecretBytes> filekey;
    // Argon2id parameters for encryption with a password.
    std::uint32_t t = DEFAULT_ARGON_T;
    std::uint32_t m = DEFAULT_ARGON_M;
    std::uint32_t p = DEFAULT_ARGON_P;
    // The loaded key file, never processed; the job core stores it resolved.
    std::optional<std::filesystem::path> loaded_key_path;
    bool hide_metadata = false;
    bool log_enabled = false;  // the pipelines' per-file INFO lines
    // Chunk size of encryption; block size of backup copies in both directions.
    std::uint64_t chunk_bytes = DEFAULT_CHUNK_BYTES;
    bool backup_enabled = false;
    // Encryption: each container is read back from the disk and verified before its input goes.
    bool verify_before_remove = false;
    // Up to this many small files at once, each on a helper thread; 1 runs every file on the thread
    // that runs the job. A password encryption that derives a key for each file runs one file at a
    // time.
    int files_in_flight = default_files_in_flight();
    // Password encryption: one Argon2id run for the whole job. Its containers share one fresh salt and
    // the job's parameters (which shows that they share a password); each keeps its own nonce prefix
    // and content key, and each opens on its own. A decryption ignores it; a key file refuses it.
    bool derive_once = false;
    // Caps the memory (MiB) of one Argon2id run, beside what the process may have; no value: only the
    // latter.
    std::optional<std::uint64_t> max_kdf_mib;

    // FormatError naming the first setting out of range: no folder, no usable secret, Argon2id
    // parameters, chunk size, files in flight, one derivation per job with a key file, a memory cap
    // of 0.
    void validate() const;

    // The secret is a password (no key file): its keys come from Argon2id.
    bool password_job() const { return !filekey && password; }
};

}  // namespace quillvane
