// Backup copies: root/backup repeats the place of each file below the job's root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/platform.h"

namespace quillvane {

inline constexpr std::string_view BACKUP_FOLDER_NAME = "backup";

// A component names the backup folder: "backup" in any letter case, on every platform ("backups" does
// not).
bool is_backup_folder_name(std::string_view name);

// root/backup/(path of `file` relative to root), compared as written (no links or ".." resolved,
// letter case ignored on Windows); root/backup/(name of `file`) when `file` is not below root.
// Raises nothing.
std::filesystem::path backup_destination(const std::filesystem::path& root, const std::filesystem::path& file,
                                         Platform platform = HOST_PLATFORM);

// Copies `file` durably to its backup destination, replacing an earlier copy; returns that path.
// Not cancellable: a backup that has started is finished. A backup never passes through a link: when
// root/backup or a folder below it on the way is a link (or not a folder), IoError and nothing is
// written. IoError.
std::filesystem::path backup_copy(const std::filesystem::path& root, const std::filesystem::path& file,
                                  std::uint64_t chunk_bytes);

}  // namespace quillvane
