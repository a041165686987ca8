// The hidden, owner-only working folder ".tmp_secure" where temporary outputs are written and where
// processed files are discarded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/platform.h"

namespace quillvane {

inline constexpr std::string_view TMP_SECURE_NAME = ".tmp_secure";
// Longest usable working-folder path on Windows, in code points.
inline constexpr std::size_t WIN_TMP_SECURE_MAX_PATH = 240;

// The first words of the failure of a working folder that is there but not ours.
inline constexpr std::string_view NOT_OURS_TEXT = "Working folder not ours, left alone: ";

// What stands at a working folder's name. Ours only when it is a real folder (never a link or a
// junction) owned by the user running the job and open to nobody else (POSIX: mode 0700; Windows:
// an access list that grants only that user): nothing else is written into, recovered or tidied.
enum class WorkingFolderState { Absent, Ours, NotOurs };
// IoError when the entry cannot be examined.
WorkingFolderState working_folder_state(const std::filesystem::path& working_folder);

// "Working folder not ours, left alone: <path>".
std::string not_ours_message(const std::filesystem::path& working_folder);

// The working folder of `base`, created private to the user and on Windows hidden. Temporaries are
// never written into the user's own folder: IoError naming it when it cannot be created or made
// private, when it is there but not ours (NOT_OURS_TEXT), when it lies on another mount than `base`
// (a rename out of it would fail), or when its path is too long on Windows.
std::filesystem::path ensure_tmp_secure_dir(const std::filesystem::path& base);

// Whether a working-folder path is short enough to be used: always on POSIX, at most 240 code points
// on Windows.
bool tmp_secure_path_fits(const std::filesystem::path& candidate, Platform platform = HOST_PLATFORM);

// Whether a working-folder entry name matches "*.tmp": case-sensitive on POSIX, not on Windows.
bool matches_tmp_pattern(std::string_view name, Platform platform = HOST_PLATFORM);

// Deletes the "*.tmp" entries directly inside base/.tmp_secure, then the folder itself when it is
// empty. A base/.tmp_secure that is not ours (a link, a junction, another user's, one open to others)
// is left alone, and so is whatever it leads to. Per-entry failures are skipped; IoError only when the
// folder itself cannot be examined.
void cleanup_tmp_secure(const std::filesystem::path& base);

// Moves `file` into the working folder of `base` under a random "*.tmp" name and returns that name:
// from then on the file is out of the user's tree. IoError when the move fails (the file stays).
std::filesystem::path move_into_tmp_secure(const std::filesystem::path& file,
                                           const std::filesystem::path& base);

// Deletes a file that lies in a working folder, making it deletable first. IoError.
void remove_from_tmp_secure(const std::filesystem::path& moved);

// Moves `file` into the working folder of `base` under a random "*.tmp" name and deletes it there.
// When the move fails the file stays where it was. Raises and logs nothing.
void discard_via_tmp_secure(const std::filesystem::path& file, const std::filesystem::path& base);

}  // namespace quillvane
