// The job lock.
#include "jobs/job_lock.h"

#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "fs/platform.h"
#include "fs/working_folder.h"

namespace quillvane {

namespace {

std::filesystem::path lock_path(const std::filesystem::path& folder) {
    return folder / TMP_SECURE_NAME / std::filesystem::path(std::string(JOB_LOCK_NAME));
}

}  // namespace

JobRefusedError job_running_error(const std::filesystem::path& folder) {
    return JobRefusedError(std::string(JOB_RUNNING_TEXT) + path_display(folder));
}

bool job_running_in(const std::filesystem::path& folder) {
    try {
        return working_folder_state(folder / TMP_SECURE_NAME) == WorkingFolderState::Ours &&
               LockFile::is_held(lock_path(folder));
    } catch (const std::exception& e) {
        // A folder that cannot be examined holds no working folder of ours.
        log_debug("Job lock not examined: %s (%s)", folder, e);
        return false;
    }
}

JobLock::JobLock(std::filesystem::path folder, LockFile lock)
    : folder_(std::move(folder)), lock_(std::move(lock)) {}

JobLock::JobLock(JobLock&& other) noexcept
    : folder_(std::move(other.folder_)), lock_(std::exchange(other.lock_, std::nullopt)) {}

JobLock::~JobLock() {
    release();
}

namespace {

// The first folder above `folder` whose lock a job holds.
std::optional<std::filesystem::path> running_above(const std::filesystem::path& folder) {
    std::filesystem::path resolved;
    try {
        resolved = os::resolve(folder);
    } catch (const std::exception&) {
        resolved = os::absolute(folder);
    }
    for (std::filesystem::path above = resolved.parent_path(); !above.empty(); above = above.parent_path()) {
        if (job_running_in(above)) {
            return above;
        }
        if (above == above.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

}  // namespace

JobLock JobLock::acquire(const std::filesystem::path& folder) {
    // A job that is running already is seen before anything is made.
    if (job_running_in(folder)) {
        throw job_running_error(folder);
    }
    if (const std::optional<std::filesystem::path> above = running_above(folder)) {
        throw job_running_error(*above);
    }
    std::filesystem::path working;
    try {
        working = ensure_tmp_secure_dir(folder);
    } catch (const IoError& e) {
        // Without a working folder of ours there is no lock, and a job without its lock could meet
        // another one on the same files.
        throw JobRefusedError(e.what());
    }
    std::optional<LockFile> lock = LockFile::try_acquire(working / std::string(JOB_LOCK_NAME));
    if (!lock) {
        throw job_running_error(folder);
    }
    // Taken first, then the folders above are examined again: a job starting on one of them from now
    // on sees ours. One that started in the meantime may already use this working folder, which is
    // therefore left as it is.
    if (const std::optional<std::filesystem::path> above = running_above(folder)) {
        lock->release_and_remove();
        throw job_running_error(*above);
    }
    return JobLock(folder, std::move(*lock));
}

void JobLock::release() noexcept {
    if (!lock_) {
        return;
    }
    lock_->release_and_remove();
    lock_.reset();
    try {
        // Left in place when anything else is still in it.
        os::remove_folder(folder_ / TMP_SECURE_NAME);
    } catch (const std::exception&) {
    }
}

}  // namespace quillvane
