// The start and the end of a job.
#include "jobs/job_start.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "fs/intent_journal.h"
#include "fs/platform.h"
#include "jobs/working_folders.h"

namespace quillvane {

namespace {

void warn(JobStartReport& report, const std::string& text) {
    report.warnings.push_back(text);
    log_warning("%s", text);
}

void add(JobStartReport& report, RecoveryReport&& found) {
    report.recovered += found.settled;
    std::move(found.actions.begin(), found.actions.end(), std::back_inserter(report.actions));
    std::move(found.warnings.begin(), found.warnings.end(), std::back_inserter(report.warnings));
    std::move(found.held.begin(), found.held.end(), std::back_inserter(report.held));
}

// The working folders a job on `folder` looks after: the whole tree's, or only the folder's own.
std::vector<FoundWorkingFolder> working_folders_of(const std::filesystem::path& folder, bool single_file) {
    if (!single_file) {
        return find_working_folders(folder);
    }
    try {
        const WorkingFolderState state = working_folder_state(folder / TMP_SECURE_NAME);
        if (state != WorkingFolderState::Absent) {
            return {FoundWorkingFolder{folder, state}};
        }
    } catch (const std::exception& e) {
        log_debug("Working folder not examined: %s (%s)", folder / TMP_SECURE_NAME, e);
    }
    return {};
}

// Which folder `folder` is, whatever way it is written; nothing when that cannot be told.
std::optional<os::FileIdentity> folder_identity(const std::filesystem::path& folder) {
    try {
        const std::optional<os::FileStatus> st = os::status(folder);
        if (st && st->identity.inode != 0) {
            return st->identity;
        }
    } catch (const std::exception& e) {
        log_debug("Folder not examined: %s (%s)", folder, e);
    }
    return std::nullopt;
}

}  // namespace

JobGuard::JobGuard(std::filesystem::path folder, bool single_file, JobLock lock)
    : folder_(std::move(folder)), single_file_(single_file), lock_(std::move(lock)) {}

JobGuard JobGuard::begin(const std::filesystem::path& folder, bool single_file) {
    JobGuard guard(folder, single_file, JobLock::acquire(folder));
    const std::vector<FoundWorkingFolder> found = working_folders_of(folder, single_file);
    // A job running below refuses this one before anything is recovered or tidied. The job's own
    // folder, however it was written, holds this job's lock.
    const std::optional<os::FileIdentity> own = folder_identity(folder);
    for (const FoundWorkingFolder& f : found) {
        if (f.state != WorkingFolderState::Ours) {
            continue;
        }
        const std::optional<os::FileIdentity> id = folder_identity(f.folder);
        const bool is_own = own && id && own->device == id->device && own->inode == id->inode;
        if (!is_own && job_running_in(f.folder)) {
            throw job_running_error(f.folder);
        }
    }
    JobStartReport& report = guard.report_;
    // Whatever the last job of this process left over is not this job's to report.
    take_journal_leftovers();
    for (const FoundWorkingFolder& f : found) {
        if (f.state != WorkingFolderState::Ours) {
            warn(report, not_ours_message(f.folder / TMP_SECURE_NAME));
            continue;
        }
        // Records first: a temporary may be the output a record names, or an input it moved.
        add(report, recover_intents(f.folder));
        tidy_working_folder(f.folder);
    }
    return guard;
}

std::vector<std::filesystem::path> JobGuard::without_held(std::vector<std::filesystem::path> files) const {
    if (report_.held.empty()) {
        return files;
    }
    std::erase_if(files, [&](const std::filesystem::path& f) {
        const bool held = std::any_of(report_.held.begin(), report_.held.end(), [&](const auto& h) {
            return h.lexically_normal() == f.lexically_normal();
        });
        if (held) {
            log_warning("Left alone until an interrupted job is settled: %s", f);
        }
        return held;
    });
    return files;
}

std::vector<std::string> JobGuard::finish() noexcept {
    std::vector<std::string> out;
    try {
        if (single_file_) {
            tidy_working_folder(folder_);
        } else {
            tidy_working_folders(folder_);
        }
        JournalLeftovers left = take_journal_leftovers();
        const auto note = [&](std::string text) {
            log_warning("%s", text);
            out.push_back(std::move(text));
        };
        std::size_t not_removed = 0;
        for (const std::filesystem::path& record : left.undropped) {
            try {
                os::remove_file_if_exists(record);
            } catch (const std::exception& e) {
                // It holds the plain names of the files: the user must know it is there.
                ++not_removed;
                note("Journal record not removed: " + path_display(record) + " (" + e.what() + ")");
            }
        }
        if (not_removed > 0) {
            note("Journal records not removed: " + std::to_string(not_removed));
        }
    } catch (...) {
        // Out of memory while reporting: the lock still goes.
    }
    lock_.release();
    return out;
}

JobStartReport inspect_job_tree(const std::filesystem::path& folder) {
    JobStartReport report;
    try {
        for (const FoundWorkingFolder& f : find_working_folders(folder)) {
            const std::filesystem::path working = f.folder / TMP_SECURE_NAME;
            if (f.state != WorkingFolderState::Ours) {
                warn(report, not_ours_message(working));
                continue;
            }
            if (job_running_in(f.folder)) {
                warn(report, std::string(JOB_RUNNING_TEXT) + path_display(f.folder) + "; not examined");
                continue;
            }
            add(report, recover_intents(f.folder, RecoveryMode::Report));
            const std::size_t n = count_temporaries(f.folder);
            if (n > 0) {
                report.temporaries += n;
                const std::string text = "Interrupted job found: " + std::to_string(n) +
                                         " temporary files would be deleted from " + path_display(working);
                report.actions.push_back(text);
                log_info("%s", text);
            }
        }
    } catch (const std::exception& e) {
        log_debug("Working folders not inspected below %s (%s)", folder, e);
    }
    return report;
}

}  // namespace quillvane
