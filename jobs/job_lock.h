// One job per tree: a job holds the lock file of its folder's working folder for as long as it runs,
// and starts only when no job holds the lock of that folder, of a folder above it, or (for a whole
// tree) of a folder below it. Each job takes its own lock before it looks at the others', so of two
// jobs started together on overlapping trees at least one sees the other's lock.
//
// Only the locks in working folders that are ours count: a job of another user cannot write through
// our working folders, nor we through theirs (fs/working_folder.h), so their jobs cannot meet ours
// on a file, and a lock file planted by someone else never stops a job.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "fs/lock_file.h"

namespace quillvane {

inline constexpr std::string_view JOB_LOCK_NAME = "job.lock";
inline constexpr std::string_view JOB_RUNNING_TEXT = "Another Quillvane job is running on ";

// A job was not started because it would overlap a running one, or could not be locked; nothing was
// touched.
class JobRefusedError : public Error {
  public:
    using Error::Error;
    const char* kind() const noexcept override { return "JobRefusedError"; }
};

// "Another Quillvane job is running on <folder>".
JobRefusedError job_running_error(const std::filesystem::path& folder);

// Whether a job holds the lock of `folder` (in its working folder, when that is ours).
bool job_running_in(const std::filesystem::path& folder);

// The lock of one job's folder, held from acquire() to release() (or destruction).
class JobLock {
  public:
    // Makes the working folder of `folder` if needed and takes its lock, then checks every folder
    // above it. JobRefusedError when a job holds one of them, or when the working folder is not ours
    // or cannot be made (its text names it); nothing is changed then but perhaps a new, empty
    // working folder.
    static JobLock acquire(const std::filesystem::path& folder);

    // Deletes the lock file while still holding it, then the working folder when it is left empty.
    void release() noexcept;

    JobLock(JobLock&& other) noexcept;
    JobLock& operator=(JobLock&&) = delete;
    ~JobLock();

  private:
    JobLock(std::filesystem::path folder, LockFile lock);

    std::filesystem::path folder_;
    std::optional<LockFile> lock_;
};

}  // namespace quillvane
