// Key files are read into wiped buffers only.
#include "jobs/key_file.h"

#include <array>

#include "common/errors.h"
#include "fs/file.h"

namespace quillvane {

SecretBytes read_key_file(const std::filesystem::path& path) {
    File file = File::open_read(path);
    // One byte more than a key: a longer file fills it. A read is short only at the end of the file.
    std::array<std::uint8_t, KEY_BYTES + 1> buf{};
    const std::size_t got = file.read(buf);
    SecretBytes key(std::span<const std::uint8_t>(buf.data(), got));
    secure_wipe(buf.data(), buf.size());
    if (got != KEY_BYTES) {
        throw FormatError("Invalid key size (32 bytes required).");
    }
    return key;
}

}  // namespace quillvane
