// Names of decrypted files: names stored in containers are hostile input. They are cleaned, fitted
// to the Windows path budget, made unique in the container's folder and confined to that folder.
// Lengths are counted in code points. The platform rules take the platform as a parameter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "common/platform.h"

namespace quillvane {

// Characters left free by the first fit for a later " (n)".
inline constexpr std::size_t CONFLICT_SUFFIX_BUDGET = 8;

namespace output_names_internal {
// Dropped from names on Windows.
inline constexpr std::string_view WIN_FORBIDDEN = "<>:\"/\\|?*";
// The Windows device names.
inline constexpr std::array<std::string_view, 22> WIN_RESERVED = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
inline constexpr std::size_t WIN_PATH_BUDGET = 240;
inline constexpr std::size_t MIN_NAME_BUDGET = 32;
inline constexpr std::size_t MAX_NAME_LEN = 255;
inline constexpr std::size_t MAX_EXT_LEN = 24;
// The usual POSIX name limit in bytes, for a file system that cannot be asked.
inline constexpr std::size_t POSIX_NAME_MAX = 255;
// The highest " (n)" tried before a name counts as having no free form.
inline constexpr std::uint64_t MAX_CONFLICT_NUMBER = 9999;
}  // namespace output_names_internal

// One cleaned component: NFC, printable characters only, no surrounding spaces, no "/" (on Windows
// none of the forbidden characters, no trailing dots or spaces, device names prefixed with "_"), at
// most `max_len` code points. An extension comes back with one leading dot, or empty.
std::string sanitize_header_component(std::string_view val, std::size_t max_len, bool is_ext,
                                      Platform platform = HOST_PLATFORM);

// The cleaned (name, extension) pair: name of at most 255, extension of at most 24 (+ its dot) code
// points; an empty name becomes "file".
std::pair<std::string, std::string> sanitize_header_name_ext(std::string_view name, std::string_view ext,
                                                             Platform platform = HOST_PLATFORM);

// The last-dot split: stem, dot ("." or empty) and extension.
struct LastDotSplit {
    std::string stem;
    std::string dot;
    std::string ext;
};
LastDotSplit split_last_dot(std::string_view name);

// `base` (NFC) shortened so that it can be created in `dirpath`, keeping `extra_suffix_len` free: on
// Windows so that folder + separator + name fits 240 code points (the name budget never below 32); on
// POSIX so that the name fits the file system's name limit in bytes (os::name_max_bytes).
std::string fit_base_to_path_budget(const std::filesystem::path& dirpath, std::string_view base,
                                    std::size_t extra_suffix_len = 0, Platform platform = HOST_PLATFORM);

// The POSIX rule: stem, suffix, dot and extension as one name of at most `limit` bytes. A name that
// fits is kept; otherwise the stem keeps its beginning and its end around "..." (cut between code
// points, the marker counted), or becomes random digits when 8 bytes or fewer of it could be kept.
std::string fit_name_to_bytes(std::string_view stem, std::string_view suffix, std::string_view dot,
                              std::string_view ext, std::size_t limit);

// One candidate name: stem, suffix, dot, extension, shortened on Windows to the folder's budget and
// on POSIX to `name_max` bytes.
std::string fit_with_suffix(std::string_view folder_text, std::string_view stem, std::string_view suffix,
                            std::string_view dot, std::string_view ext, Platform platform = HOST_PLATFORM,
                            std::size_t name_max = output_names_internal::POSIX_NAME_MAX);

// `p` itself when it is free, else the first free "stem (n).ext" in its folder. A name is free when no
// entry of any kind has it (a link, dangling or not, takes it). Nothing is created. IoError when an
// existence test fails other than by absence, or when no n up to 9999 gives a free name.
std::filesystem::path next_nonconflicting_path(const std::filesystem::path& p,
                                               Platform platform = HOST_PLATFORM);

// `candidate` (a relative one taken by its name only, in `base_dir`) when it lies inside `base_dir`;
// otherwise a free random name inside `base_dir` with the candidate's suffix. IoError as
// next_nonconflicting_path.
std::filesystem::path ensure_within(const std::filesystem::path& base_dir,
                                    const std::filesystem::path& candidate,
                                    Platform platform = HOST_PLATFORM);

// Joins a folder and a name as the name rules expect: "." names the folder itself.
std::filesystem::path join_name(const std::filesystem::path& folder, std::string_view name);

}  // namespace quillvane
