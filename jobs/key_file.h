// Key files: exactly 32 raw bytes, read and written the same way by the window and the command line.
#pragma once

#include <filesystem>

#include "engine/secret.h"

namespace quillvane {

// The whole key file; IoError when it cannot be read, FormatError "Invalid key size (32 bytes
// required)." unless it holds exactly 32 bytes. One byte more is read than a key needs, so a large
// file is never read whole.
SecretBytes read_key_file(const std::filesystem::path& path);

// What to do when the chosen name of a new key file is taken.
enum class KeyNaming {
    NEXT_FREE,  // take the first free "name (n).ext" (the window, where a dialog chose the name)
    EXACT,      // fail with IoError (the command line, where a script named the file)
};

struct NewKeyFile {
    std::filesystem::path path;  // where the key was published
    SecretBytes key;
};

// Draws 32 bytes from the OS's secure random source and publishes them durably as a new file, never
// over an existing entry of any kind, restricted to the owner and left read-only for the owner (0400
// on POSIX). IoError when nothing could be written; nothing is left at the chosen name then.
NewKeyFile write_new_key_file(const std::filesystem::path& chosen, KeyNaming naming);

// Said after a new key file is saved: a generated key is the only way back into what it encrypts.
inline constexpr const char* KEY_SAVED_ADVICE =
    "keep a copy in a safe place: without this file the encrypted files cannot be recovered.";

}  // namespace quillvane
