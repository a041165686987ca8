// Every working folder below a job's folder: recovered and tidied at the start of a job, tidied (and
// removed when empty) at its end, so that a job leaves no temporary, record or discarded file behind.
#pragma once

#include <filesystem>
#include <vector>

namespace quillvane {

// The folders below `root` (and `root` itself) that hold a working folder which is a real folder, not
// a link. Links and junctions are never entered.
std::vector<std::filesystem::path> folders_with_working_folder(const std::filesystem::path& root);

// At the start of a job, before the selection: settles the journal records of every working folder
// below `root` (fs/intent_journal.h), then deletes their temporaries. Raises nothing.
void recover_working_folders(const std::filesystem::path& root);

// At the end of a job: deletes the temporaries of every working folder below `root` and removes the
// working folders left empty. Raises nothing.
void tidy_working_folders(const std::filesystem::path& root);

}  // namespace quillvane
