// The start and the end of every job, whatever it selects: take the tree's lock, then finish or
// forget what interrupted jobs left (journal records, temporaries) in the working folders that are
// ours, and tell what was found; at the end tidy again, retry what could not be removed, and tell
// what the job's hand-overs left. A job that never writes (verify) only inspects.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_lock.h"

namespace quillvane {

// What the start of a job found and did (or, inspecting, would do).
struct JobStartReport {
    int recovered = 0;                        // journal records settled
    std::size_t temporaries = 0;              // temporaries an inspection found (a start deletes them)
    std::vector<std::string> actions;         // logged at INFO
    std::vector<std::string> warnings;        // logged at WARNING; a job with any is never a plain OK
    std::vector<std::filesystem::path> held;  // files named by records left in place: not processed
};

// Holds the lock of one job from its start to its end.
class JobGuard {
  public:
    // Locks `folder` (JobLock) and refuses the job when a job holds the lock of a working folder below
    // it; then, in every working folder of ours below `folder` (for a single-file job only in the
    // working folder of `folder`, the file's own folder, nothing above or below it), settles the
    // journal records and deletes the temporaries. Working folders that are not ours are named in a
    // warning and left alone. JobRefusedError; nothing else.
    static JobGuard begin(const std::filesystem::path& folder, bool single_file);

    JobGuard(JobGuard&&) noexcept = default;
    JobGuard& operator=(JobGuard&&) = delete;
    ~JobGuard() = default;

    const JobStartReport& report() const { return report_; }

    // `files` without those named by a record that was left in place: done again they could be done
    // twice.
    std::vector<std::filesystem::path> without_held(std::vector<std::filesystem::path> files) const;

    // At the end of the job: tidies the working folders again, retries the removal of the journal
    // records that could not be removed, and returns (each logged at WARNING) what is still left and
    // the inputs kept beside their outputs. Then lets the lock go. Raises nothing.
    std::vector<std::string> finish() noexcept;

  private:
    JobGuard(std::filesystem::path folder, bool single_file, JobLock lock);

    std::filesystem::path folder_;
    bool single_file_ = false;
    JobLock lock_;
    JobStartReport report_;
};

// What the start of a job on `folder` would find, changing nothing: for a job that never writes. A
// working folder whose lock a job holds is reported as such and not examined. Raises nothing.
JobStartReport inspect_job_tree(const std::filesystem::path& folder);

}  // namespace quillvane
