// Every working folder below a job's folder: found, judged (ours or not), recovered and tidied at the
// start of a job, tidied (and removed when empty) at its end, so that a job leaves no temporary,
// record or discarded file behind, and never touches a working folder that is not ours.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "fs/working_folder.h"

namespace quillvane {

// A folder that holds an entry named ".tmp_secure", and what that entry is.
struct FoundWorkingFolder {
    std::filesystem::path folder;
    WorkingFolderState state = WorkingFolderState::Absent;
};

// The folders below `root` (and `root` itself) that hold an entry named ".tmp_secure", in walk order.
// Links and junctions are never entered. Raises nothing.
std::vector<FoundWorkingFolder> find_working_folders(const std::filesystem::path& root);

// The "*.tmp" entries that cleanup_tmp_secure(folder) would delete (none when the working folder is
// not ours). Raises nothing.
std::size_t count_temporaries(const std::filesystem::path& folder);

// cleanup_tmp_secure(folder), a failure logged at DEBUG. Raises nothing.
void tidy_working_folder(const std::filesystem::path& folder);

// At the end of a job: tidies every working folder of ours below `root`. Raises nothing.
void tidy_working_folders(const std::filesystem::path& root);

}  // namespace quillvane
