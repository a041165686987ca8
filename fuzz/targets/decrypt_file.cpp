// The whole decryption of one container file with a fixed key file, in a folder of its own. After each
// input the folder holds the container and at most one new file (named inside the folder, owner-only),
// the working folder is empty, and nothing appeared beside the folder.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "common/errors.h"
#include "common/log.h"
#include "engine/decrypt_file.h"
#include "fs/working_folder.h"
#include "fuzz/support.h"

using namespace quillvane;
using quillvane::fuzz::check;

namespace {

constexpr std::string_view CONTAINER_NAME = "00112233445566778899aabbccddeeff.enc";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SecretBytes key{fuzz::FIXED_KEY_FILE};
    // Failures are the expected outcome here; their log lines would only drown libFuzzer's output.
    static const bool quiet = (logger_set_suppressed(true), true);
    (void)quiet;
    const std::filesystem::path root = fuzz::scratch_root() / "decrypt";
    const std::filesystem::path folder = root / "job";
    const std::filesystem::path container = folder / CONTAINER_NAME;
    std::filesystem::create_directories(folder);
    fuzz::write_bytes(container, {data, size});

    std::filesystem::path output;
    try {
        output = decrypt_file(container, nullptr, &key, {}).output;
    } catch (const FormatError&) {
    } catch (const KCVError&) {
    } catch (const IntegrityError&) {
    } catch (const IoError&) {
        // A name the file system refuses (longer than 255 bytes) fails its existence test.
    } catch (...) {
        fuzz::fail_unexpected_exception();
    }

    check(fuzz::entry_names(root) == std::set<std::string>{"job"}, "an entry appeared beside the folder");
    std::set<std::string> left = fuzz::entry_names(folder);
    check(left.erase(std::string(CONTAINER_NAME)) == 1, "the container is gone");
    if (left.erase(std::string(TMP_SECURE_NAME)) == 1) {
        check(fuzz::entry_names(folder / TMP_SECURE_NAME).empty(), "the working folder is not empty");
    }
    if (output.empty()) {
        check(left.empty(), "a failed decryption left a file behind");
    } else {
        check(left.size() == 1, "a decryption left more than its output");
        std::error_code ec;
        check(std::filesystem::equivalent(output.parent_path(), folder, ec),
              "the output is not directly inside the folder");
        check(left.count(output.filename().string()) == 1, "the returned output is not the file left");
        struct stat st {};
        check(::lstat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode), "the output is not a regular file");
        check((st.st_mode & 077) == 0, "the output is open to others");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
