// The words of a job's account, shared by the window's status line and the command line's summary:
// every count that is not zero, each with its few words.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/job.h"
#include "jobs/job_events.h"

namespace quillvane {

// How a job ended and what became of its files.
struct StatusCounts {
    Job job = Job::ENCRYPT;
    bool cancelled = false;
    std::uint64_t done = 0;           // encrypted or decrypted
    std::uint64_t renamed = 0;        // decrypted under another name than the one stored
    std::uint64_t kept = 0;           // changed while processed: input and output both kept
    std::uint64_t skipped = 0;        // left alone with a reason
    std::uint64_t not_processed = 0;  // not reached: cancelled or stopped
    std::uint64_t failed = 0;
    std::uint64_t warnings = 0;  // done files with a warning, and the job's own warnings
};

// The counts of an account. Kept and renamed files are counted apart from the done ones, so each file
// shows once; failures as failures_counted() has them.
StatusCounts status_counts(Job job, const JobAccount& account);

// The failures of a job: its failed files, and one more when it failed as a whole.
int failures_counted(const JobAccount& account);

// 1203 as "1,203".
std::string count_text(std::uint64_t n);

// "Completed: 1,203 encrypted · 3 skipped (still readable) · 1 failed"; "Aborted: …" after a cancel. The
// count of done files always shows, every other count when it is not zero. Without `notes`, the words in
// brackets are left out.
std::string final_status_text(const StatusCounts& counts, bool notes = true);

// "No files to process." ("No files to process (after filter)." when a filter was given).
std::string nothing_selected_text(bool filtered);

// "backup keeps 12 unencrypted copies in backup/" ("1 unencrypted copy").
std::string backup_copies_text(std::uint64_t copies);

}  // namespace quillvane
