// Finding, judging and tidying the working folders of a whole tree.
#include "jobs/working_folders.h"

#include "common/log.h"
#include "common/text.h"
#include "fs/platform.h"
#include "jobs/selection.h"

namespace quillvane {

// Walks a tree for working folders, judges each one's state and tidies those judged Ours. The
// search hands its results to the tidying pass, which cleans one parent folder at a time. Standard
// exceptions end in debug log lines, so results can be partial.
std::vector<FoundWorkingFolder> find_working_folders(const std::filesystem::path& root) {
    std::vector<FoundWorkingFolder> out;
    try {
        for (const std::filesystem::path& entry : safe_rglob(root, TMP_SECURE_NAME)) {
            try {
                const WorkingFolderState state = working_folder_state(entry);
                if (state != WorkingFolderState::Absent) {
                    // The parent is stored, since the counting and tidying functions append or
                    // expect the working folder below it.
                    out.push_back(FoundWorkingFolder{entry.parent_path(), state});
                }
            } catch (const std::exception& e) {
                // Caught per entry, so one unreadable folder does not end the walk.
                log_debug("Working folder not examined: %s (%s)", entry, e);
            }
        }
    } catch (const std::exception& e) {
        log_debug("Working folders not all found below %s (%s)", root, e);
    }
    return out;
}

std::size_t count_temporaries(const std::filesystem::path& folder) {
    const std::filesystem::path working = folder / TMP_SECURE_NAME;
    std::size_t n = 0;
    try {
        if (working_folder_state(working) != WorkingFolderState::Ours) {
            return 0;
        }
        for (const std::filesystem::path& entry : os::list_folder(working)) {
            n += matches_tmp_pattern(file_name_utf8(entry)) ? 1 : 0;
        }
    } catch (const std::exception& e) {
        log_debug("Working folder not examined: %s (%s)", working, e);
    }
    // After a failure this is the count so far; 0 can also mean absent or not Ours.
    return n;
}

void tidy_working_folder(const std::filesystem::path& folder) {
    try {
        cleanup_tmp_secure(folder);
    } catch (const std::exception& e) {
        log_debug("Working folder not tidied: %s (%s)", folder, e);
    }
}

void tidy_working_folders(const std::filesystem::path& root) {
    // The list is complete before the first cleanup, so tidying cannot disturb the walk.
    for (const FoundWorkingFolder& found : find_working_folders(root)) {
        if (found.state == WorkingFolderState::Ours) {
            tidy_working_folder(found.folder);
        }
    }
}

}  // namespace quillvane
