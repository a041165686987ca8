// What a running job tells its front end: the events, the entries it notes, and the account at the end.
// Every event is delivered on the thread that runs the job, file after file in the selection's order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/failure.h"

namespace quillvane {

// What happened to one entry of a job.
enum class FileOutcome { DONE, FAILED, SKIPPED, KEPT, RENAMED, WARNED, NOT_PROCESSED };

// "done", "failed", "skipped", "kept", "renamed", "warning", "not processed".
std::string_view outcome_text(FileOutcome outcome);

// A file of the selection as it begins: its position (from 1) among `total`.
struct FileStart {
    std::filesystem::path path;
    int index = 0;
    int total = 0;
};

// A file whose output was published.
struct FileDone {
    std::filesystem::path path;
    int index = 0;
    int total = 0;
    std::filesystem::path output;  // the container or the decrypted file
    std::uint64_t bytes = 0;       // plaintext bytes, as the pipeline last reported them
    double seconds = 0;            // from its start to its end, on whichever thread it ran
};

// A file that failed; the job goes on with the next one.
struct FileFailed {
    std::filesystem::path path;
    int index = 0;
    int total = 0;
    FailureDescription failure;
};

// An entry left readable (skipped), or a file kept twice or written under another name: what happened,
// in plain words and in technical text.
struct FileNote {
    std::filesystem::path path;                // the entry as the job met it
    std::optional<std::string> original_name;  // the name before the job, where known
    FileOutcome what = FileOutcome::SKIPPED;   // SKIPPED, KEPT, RENAMED, WARNED or NOT_PROCESSED
    FailureCause cause = FailureCause::OTHER;
    std::string reason;                           // plain words
    std::string technical;                        // for the log and a details field
    std::optional<std::filesystem::path> output;  // KEPT, RENAMED: what was written
};

// Every file of a job accounted for. `done` counts the files whose output was published, kept and
// renamed ones included (they are noted as well); selected = done + failed + not_processed; skipped
// entries were never selected.
struct JobAccount {
    int selected = 0;
    int done = 0;
    int failed = 0;
    int skipped = 0;
    int kept = 0;
    int renamed = 0;
    int warned = 0;             // done, with a warning (bytes after a container's end)
    int plaintext_backups = 0;  // unencrypted copies an encryption left in the backup folder
    int not_processed = 0;
    bool cancelled = false;
    bool job_failed = false;  // a failure outside the per-file handling ended the run
    bool refused = false;     // another job holds the tree: this one touched nothing (job_failed too)
    // The secret does not open the job's first container: this one changed nothing (job_failed too).
    bool wrong_secret = false;
    // What the job's start or end found that the user must know (a working folder not ours, a journal
    // record left in place or not removed): a job with any is never a plain success.
    int job_warnings = 0;
};

// Adds another job's account to this one: the counts add up; the flags hold when either holds.
JobAccount& operator+=(JobAccount& total, const JobAccount& more);

// The receiver of a job's events. Each method is called on the thread that runs the job, never two
// at once; a failure a receiver raises is swallowed, so a report can never fail the job.
class JobEvents {
  public:
    virtual ~JobEvents() = default;
    // The selection is made and holds `total` files (skipped entries follow, before the first file).
    virtual void job_started(int total) { static_cast<void>(total); }
    virtual void file_skipped(const FileNote& note) { static_cast<void>(note); }
    virtual void file_started(const FileStart& file) { static_cast<void>(file); }
    // Plaintext bytes of the current file, exactly as its pipeline reports them. A file that ran beside
    // others reports only its last figures, when its turn comes.
    virtual void file_bytes(std::uint64_t done, std::uint64_t total) {
        static_cast<void>(done);
        static_cast<void>(total);
    }
    // Notes about the current file, just before file_finished.
    virtual void file_kept(const FileNote& note) { static_cast<void>(note); }
    virtual void file_renamed(const FileNote& note) { static_cast<void>(note); }
    virtual void file_warned(const FileNote& note) { static_cast<void>(note); }
    virtual void file_finished(const FileDone& file) { static_cast<void>(file); }
    virtual void file_failed(const FileFailed& file) { static_cast<void>(file); }
    // A selected file the job never finished (cancelled, stopped, or the secret refused): after the last
    // file, in file order, before job_failed and job_finished.
    virtual void file_not_processed(const FileNote& note) { static_cast<void>(note); }
    // A password job's estimate of its remaining time, after each file it reports.
    virtual void job_remaining(double seconds) { static_cast<void>(seconds); }
    // What the job's start or end found that the user must know (also logged at WARNING).
    virtual void job_warning(const std::string& text) { static_cast<void>(text); }
    // A failure outside the per-file handling, or a refusal; job_finished follows at once.
    virtual void job_failed(const FailureDescription& failure) { static_cast<void>(failure); }
    // Exactly once, last.
    virtual void job_finished(const JobAccount& account) { static_cast<void>(account); }
};

}  // namespace quillvane
