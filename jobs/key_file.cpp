// Key files are read into wiped buffers only, and written by the durable publish sequence.
#include "jobs/key_file.h"

#include <array>
#include <exception>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "fs/durable.h"
#include "fs/file.h"
#include "fs/output_names.h"
#include "fs/permissions.h"
#include "fs/platform.h"
#include "fs/system.h"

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

namespace {

// A name taken by someone else between the free-name test and the rename is tried again, a few times.
constexpr int KEY_PUBLISH_ATTEMPTS = 16;

}  // namespace

NewKeyFile write_new_key_file(const std::filesystem::path& chosen, KeyNaming naming) {
    std::array<std::uint8_t, KEY_BYTES> bytes{};
    os::random_bytes(bytes);
    NewKeyFile out{{}, SecretBytes(std::span<const std::uint8_t>(bytes))};
    secure_wipe(bytes.data(), bytes.size());

    const int attempts = naming == KeyNaming::NEXT_FREE ? KEY_PUBLISH_ATTEMPTS : 1;
    for (int attempt = 0; attempt < attempts && out.path.empty(); ++attempt) {
        const std::filesystem::path target =
            naming == KeyNaming::NEXT_FREE ? next_nonconflicting_path(chosen) : chosen;
        DurableOutput file(temp_path_beside(target));
        file.write(out.key.span());
        if (file.publish_no_replace(target)) {
            out.path = target;
        }
        // Taken since the test: the unpublished temporary file goes with `file`; look again.
    }
    if (out.path.empty()) {
        throw IoError(naming == KeyNaming::EXACT
                          ? path_utf8(chosen) + " exists already (a key file is never written over anything)"
                          : "No free name for the key file: " + path_utf8(chosen));
    }
    // The publish restricted the file to its owner; it ends read-only for the owner too.
    try {
        os::set_mode(out.path, 0600);
        set_file_readonly(out.path);
    } catch (const std::exception& e) {
        log_debug("Key file mode not set: %s", std::string(e.what()));
    }
    return out;
}

}  // namespace quillvane
