// Key files are read into wiped buffers only.
#include "jobs/key_file.h"

#include <array>

#include "common/errors.h"
#include "fs/file.h"

namespace quillvane {

SecretBytes read_key_file(const std::filesystem::path& path) {
    File file = File::open_read(path);
    std::array<std::uint8_t, KEY_FILE_LEN + 1> buf{};
    std::size_t got = 0;
    while (got < buf.size()) {
        const std::size_t n = file.read(std::span(buf).subspan(got));
        if (n == 0) {
            break;
        }
        got += n;
    }
    SecretBytes key(std::span<const std::uint8_t>(buf.data(), got));
    secure_wipe(buf.data(), buf.size());
    if (got != KEY_FILE_LEN) {
        throw FormatError("Invalid key size (32 bytes required).");
    }
    return key;
}

}  // namespace quillvane
