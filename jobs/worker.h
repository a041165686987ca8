// The job core: one encryption or decryption job over a folder tree (or some of its files), run on the
// caller's thread. It recovers what an interrupted job left, selects the files, runs them (small ones
// several at once, each on a helper thread) and reports through JobEvents, in file order, from the
// thread that called run(). The cancel request is the only state another thread touches. Plain C++:
// the window adapts it to Qt signals (ui/job_runner.h), the command line prints its events.
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/callbacks.h"
#include "engine/derived_key.h"
#include "engine/key_cache.h"
#include "jobs/eta.h"
#include "jobs/job_events.h"
#include "jobs/job_settings.h"

namespace quillvane {

// What a job would take, and what it left out (each with why).
struct JobSelection {
    std::vector<std::filesystem::path> files;  // in processing order
    std::vector<FileNote> skipped;
};

// What one file's pipeline gave: its output, and the notes of a file kept twice or renamed.
struct FileResult {
    std::filesystem::path output;
    std::vector<FileNote> notes;
    std::optional<std::filesystem::path> backup;  // the copy made in the backup folder
};

class Worker {
  public:
    // Checks the settings (FormatError from JobSettings::validate) and stores them, the loaded key
    // path resolved. Touches nothing else on disk and starts nothing.
    explicit Worker(JobSettings settings);
    virtual ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Asks the job to stop at its next polling point; from any thread, at any time. Never undone.
    void cancel();
    bool cancel_requested() const { return cancel_.load(); }
    // The secrets are wiped when run() ends.
    const JobSettings& settings() const { return settings_; }

    // The whole job. Every event goes to `events` on this thread; run() never throws and always ends
    // with exactly one job_finished. Called once.
    void run(JobEvents& events);

  protected:
    // The files of this job. A seam for tests, which make it fail.
    virtual JobSelection select_files() const;
    // One file through its pipeline, its byte figures to `on_bytes`; fails with the file's error kind.
    // Runs on the thread of run() or, for a small file beside others, on a helper thread. A seam for
    // tests, which script files around the real pipeline.
    virtual FileResult process_file(const std::filesystem::path& f, const BytesCallback& on_bytes);

  private:
    class Reporter;
    // What the job's start or end found that the user must know, as job_warning events.
    void report_job_warnings(const std::vector<std::string>& warnings, Reporter& out, JobAccount& account);
    // Returns the refusal that ended the job before its first file, if one did.
    std::optional<FailureDescription> run_files(Reporter& out, JobAccount& account);
    // Before the first file: the job's derivation (encryption, once per job) or its key cache and the
    // key check of its first container (decryption). Returns the message that ends the job when the
    // secret does not open that container.
    std::optional<std::string> prepare_keys(const std::vector<std::filesystem::path>& files);
    // After a file is reported: the estimate of a password job.
    void report_remaining(Reporter& out);
    void run_selected(const std::vector<std::filesystem::path>& files, Reporter& out, JobAccount& account);
    // How one file ended (no failure: `result` holds its output), into the account and the events; a
    // file cancelled before its output was published stops the batch. Rethrows what ends the run.
    void settle(const FileStart& file, const std::exception_ptr& failure, FileResult& result,
                std::uint64_t bytes, double seconds, Reporter& out, JobAccount& account);
    // At the end, however the job ended: a note for each selected file that was neither done nor
    // failed (the account's not_processed), in file order.
    void report_not_processed(Reporter& out, const JobAccount& account);

    JobSettings settings_;
    std::vector<std::filesystem::path> selected_;  // the job's files, in processing order
    std::vector<bool> accounted_;                  // per selected file: done or failed
    std::optional<DerivedMasterKey> derived_;      // encryption with one derivation per job
    std::unique_ptr<KeyCache> keys_;               // decryption: the job's master keys
    std::unique_ptr<JobEta> eta_;                  // password jobs
    std::atomic<bool> cancel_{false};
};

}  // namespace quillvane
