// The output-name rules on an arbitrary stored name and extension, for both platforms: the cleaned
// name, its fitted form and the final free path are each one component in UTF-8 without separators,
// and the final one is never "." or "..", lies directly inside the container's folder and is free.
// Nothing is created.
//
// Input: one flags byte (bit 0: a file already holds the fitted name), then name, a zero byte, extension.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/unicode.h"
#include "fs/output_names.h"
#include "fuzz/support.h"

using namespace quillvane;
using quillvane::fuzz::check;

namespace {

// "." and ".." are left to the final check, which confines them; a cut may end a Windows name in a dot.
void check_component(std::string_view name, Platform platform, std::string_view what) {
    const std::string context =
        std::string(what) + (platform == Platform::Windows ? " (Windows)" : " (POSIX)");
    check(!name.empty(), context + ": empty");
    check(is_valid_utf8(name), context + ": not UTF-8");
    check(name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos,
          context + ": holds a separator or a zero byte");
    if (platform == Platform::Windows) {
        check(std::none_of(name.begin(), name.end(),
                           [](char c) {
                               return output_names_internal::WIN_FORBIDDEN.find(c) != std::string_view::npos;
                           }),
              context + ": holds a character Windows forbids");
    }
}

void check_platform(std::string_view name, std::string_view ext, bool taken, Platform platform) {
    using namespace output_names_internal;
    const std::filesystem::path folder = fuzz::scratch_root() / "names";
    std::filesystem::create_directories(folder);

    const auto [clean_name, clean_ext] = sanitize_header_name_ext(name, ext, platform);
    check_component(clean_name, platform, "cleaned name");
    check(code_point_count(clean_name) <= MAX_NAME_LEN, "cleaned name too long");
    check(clean_ext.empty() || (clean_ext.front() == '.' && code_point_count(clean_ext) <= MAX_EXT_LEN + 1),
          "cleaned extension");
    const std::string base =
        fit_base_to_path_budget(folder, clean_name + clean_ext, CONFLICT_SUFFIX_BUDGET, platform);
    check_component(base, platform, "fitted name");

    if (taken) {
        std::error_code ec;
        fuzz::write_bytes(folder / "placeholder", {});
        std::filesystem::rename(folder / "placeholder", join_name(folder, base), ec);
    }
    const std::set<std::string> before = fuzz::entry_names(folder);
    try {
        const std::filesystem::path final_path =
            ensure_within(folder, next_nonconflicting_path(join_name(folder, base), platform), platform);
        check(final_path.parent_path() == folder, "the final path is not directly inside the folder");
        const std::string final_name = file_name_utf8(final_path);
        check_component(final_name, platform, "final name");
        check(final_name != "." && final_name != "..", "the final name is \".\" or \"..\"");
        check(!std::filesystem::exists(std::filesystem::symlink_status(final_path)),
              "the final path is taken");
    } catch (const IoError&) {
        // The file system refused the name (longer than 255 bytes) in the existence test.
    } catch (...) {
        fuzz::fail_unexpected_exception();
    }
    check(fuzz::entry_names(folder) == before, "choosing a name created or removed something");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool taken = (data[0] & 1) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t zero = rest.find('\0');
    const std::string_view name = rest.substr(0, zero);
    const std::string_view ext = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    for (const Platform platform : {Platform::Posix, Platform::Windows}) {
        check_platform(name, ext, taken, platform);
    }
    return 0;
}
