// Running the job core in tests as the window runs it: on a thread of its own, its events recorded in
// the words of the window's signals, a cancel at a chosen moment, and a deadline so that a job that
// hangs fails its test.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jobs/worker.h"

namespace quillvane::test {

// When, if at all, the test asks the job to stop.
struct Hook {
    enum Kind {
        None,
        CancelBeforeStart,      // before the thread starts
        CancelOnFirstBytesOf,   // at the first byte figures of file `file`: noticed inside the pipeline
        CancelAfterLastPollOf,  // when file `file` is published: after the pipeline's last poll
        CancelOnStatus,         // when a failed file is reported
        CancelOnProgress,       // when progress(`file`, ...) is reported
    };
    Kind kind = None;
    int file = 0;
};

// How long a run may take, and what to do when it takes longer (after asking the job to stop): a job
// blocked in a system call may need the test to release it before its thread can end.
struct Deadline {
    int ms = 300000;
    std::function<void()> unblock;
};

// Runs `worker` on a thread of its own and returns its events as the window's signals would show them:
// "started(n)"; "progress(i-1,n,name)" before file i and "progress(i,n,name)" after it; "B" for a run
// of byte figures; "failed(name,reason)" and "status(message)" for a failed file; "skipped(name,reason)",
// "kept(name,reason)" and "renamed(name,reason)" for the notes; "status(message)" for a refused job
// (another job holds the tree, or the secret does not open the first container) and
// "critical(message)" for any other failed job; "finished(done,failed,cancelled)" last. `tap`, when given,
// receives every event too, first, on the job's thread. A run past its deadline is a test failure.
std::vector<std::string> run_on_thread(Worker& worker, const Hook& hook = {}, const Deadline& deadline = {},
                                       JobEvents* tap = nullptr);

// The same for a worker made from `settings` here.
std::vector<std::string> run_on_thread(JobSettings settings, const Hook& hook = {},
                                       const Deadline& deadline = {}, JobEvents* tap = nullptr);

// A key-file job over `folder` with fast Argon2id parameters and logging on, running up to
// `files_in_flight` small files at once (by default one at a time, so that a hook lands on one file).
JobSettings keyfile_config(Job job, const std::filesystem::path& folder, int files_in_flight = 1);

// The working folder of `folder` as a job makes it (owner-only): one that a job recovers and tidies.
std::filesystem::path make_working_folder(const std::filesystem::path& folder);

// Entries left inside any working folder below `dir`.
std::vector<std::string> working_folder_leftovers(const std::filesystem::path& dir);

}  // namespace quillvane::test
