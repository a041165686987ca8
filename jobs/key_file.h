// Reading a key file: exactly 32 raw bytes, checked the same way wherever a key is loaded.
#pragma once

#include <filesystem>

#include "engine/secret.h"

namespace quillvane {

// The whole key file; IoError when it cannot be read, FormatError "Invalid key size (32 bytes
// required)." unless it holds exactly 32 bytes. One byte more is read than a key needs, so a large
// file is never read whole.
SecretBytes read_key_file(const std::filesystem::path& path);

}  // namespace quillvane
