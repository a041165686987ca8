// Checking a job's settings before anything happens.
#include "jobs/job_settings.h"

#include <cstdlib>
#include <string>

#include "common/errors.h"
#include "engine/format.h"
#include "engine/key_schedule.h"

namespace quillvane {

int default_files_in_flight() {
    // The lambda runs at the first call, and once even when threads race for it; changing the
    // variable later has no effect.
    static const int value = [] {
        const char* text = std::getenv(FILES_IN_FLIGHT_ENV);
        if (text == nullptr || *text == '\0') {
            return DEFAULT_FILES_IN_FLIGHT;
        }
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        // strtol stops at the first character it can't use, so "8x" leaves `end` on the x and
        // gives the default. "0" and "65" are out of range, as is an overflowing number, which
        // comes back as the limit of long.
        if (*end != '\0' || n < 1 || n > MAX_FILES_IN_FLIGHT) {
            return DEFAULT_FILES_IN_FLIGHT;
        }
        return static_cast<int>(n);
    }();
    return value;
}

void JobSettings::validate() const {
    if (folder.empty()) {
        throw FormatError("No job folder given.");
    }
    // A file key goes first: when one is set the password is not looked at, as in password_job().
    if (filekey) {
        if (filekey->size() != KEY_BYTES) {
            throw FormatError("Invalid file key: exactly 32 bytes required.");
        }
    } else if (!password || password->empty()) {
        throw FormatError("Password not provided \u2014 cannot derive a key.");
    }
    // Decryption skips this check of t, m and p, which are settings for encryption.
    if (job == Job::ENCRYPT) {
        validate_argon_params(t, m, p);
    }
    if (chunk_bytes < 1 || chunk_bytes > MAX_CHUNK_BYTES) {
        throw FormatError("Invalid chunk size: " + std::to_string(chunk_bytes) + ".");
    }
    if (files_in_flight < 1 || files_in_flight > MAX_FILES_IN_FLIGHT) {
        throw FormatError("Files in flight out of range (1.." + std::to_string(MAX_FILES_IN_FLIGHT) +
                          "): " + std::to_string(files_in_flight) + ".");
    }
    if (derive_once && filekey) {
        throw FormatError(
            "One derivation per job applies to a password only (a key file needs no derivation).");
    }
    // No value means no cap of its own and passes; only an explicit 0 is refused.
    if (max_kdf_mib && *max_kdf_mib == 0) {
        throw FormatError("The memory cap of a key derivation must be at least 1 MiB.");
    }
}

}  // namespace quillvane
