// Recovery and tidying of the working folders of a whole tree.
#include "jobs/working_folders.h"

#include "common/log.h"
#include "fs/intent_journal.h"
#include "fs/platform.h"
#include "fs/working_folder.h"
#include "jobs/selection.h"

namespace quillvane {

namespace {

void tidy(const std::filesystem::path& folder) {
    try {
        cleanup_tmp_secure(folder);
    } catch (const std::exception& e) {
        log_debug("Working folder not tidied: %s (%s)", folder, e);
    }
}

}  // namespace

std::vector<std::filesystem::path> folders_with_working_folder(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    try {
        for (const std::filesystem::path& entry : safe_rglob(root, TMP_SECURE_NAME)) {
            const auto st = os::link_status(entry);
            if (st && st->type == os::FileType::Directory) {
                out.push_back(entry.parent_path());
            } else if (st) {
                log_debug("Not a working folder (a link or a file): %s", entry);
            }
        }
    } catch (const std::exception& e) {
        log_debug("Working folders not all found below %s (%s)", root, e);
    }
    return out;
}

void recover_working_folders(const std::filesystem::path& root) {
    for (const std::filesystem::path& folder : folders_with_working_folder(root)) {
        recover_intents(folder);
        tidy(folder);
    }
}

void tidy_working_folders(const std::filesystem::path& root) {
    for (const std::filesystem::path& folder : folders_with_working_folder(root)) {
        tidy(folder);
    }
}

}  // namespace quillvane
