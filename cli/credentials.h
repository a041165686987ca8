// The secret of a run, from the one source the user chose: a key file, or a password from a file
// descriptor, a file, the environment or the terminal, in that order of preference.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/options.h"
#include "engine/secret.h"

namespace quillvane::cli {

inline constexpr const char* PASSWORD_ENV = "QUILLVANE_PASSWORD";

struct Credentials {
    std::optional<SecretBytes> password;
    std::optional<SecretBytes> filekey;
    std::optional<std::filesystem::path> key_path;  // the key file as given, never processed by a job
};

// SetupError with a one-line reason when no usable secret can be had (an unreadable or wrong-sized key
// file, an empty or non-UTF-8 password, no terminal to ask on, two different entries); SetupInterrupted
// when the user interrupts the prompt. `confirm` asks twice on the terminal. The environment variable,
// once read, is wiped and removed from the process's environment.
Credentials obtain_credentials(const CliOptions& options, bool confirm);

}  // namespace quillvane::cli
