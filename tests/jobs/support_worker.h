// Running the job worker in tests as the window runs it: its own QThread, queued signals received on
// this thread, a cancel at a chosen moment, and a deadline so that a job that hangs fails its test.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jobs/worker.h"

namespace quillvane::test {

// When, if at all, the test asks the worker to stop.
struct Hook {
    enum Kind {
        None,
        CancelBeforeStart,      // before the thread starts
        CancelOnFirstBytesOf,   // at the first byte_progress of file `file`: noticed inside the pipeline
        CancelAfterLastPollOf,  // when file `file` is published: after the pipeline's last poll
        CancelOnStatus,         // when a failed file is reported
        CancelOnProgress,       // when progress(`file`, ...) is sent
    };
    Kind kind = None;
    int file = 0;
};

// How long a run may take, and what to do when it takes longer (after asking the worker to stop): a
// worker blocked in a system call may need the test to release it before its thread can end.
struct Deadline {
    int ms = 300000;
    std::function<void()> unblock;
};

// Runs `worker` as the window does (own QThread, started -> run, finished -> quit and deferred
// deletion) and returns its signals as this thread receives them; runs of byte_progress become "B".
// A run past its deadline is a test failure.
std::vector<std::string> run_on_thread(Worker* worker, const Hook& hook = {}, const Deadline& deadline = {});

// A key-file job over `folder` with fast Argon2id parameters and logging on, running up to
// `files_in_flight` small files at once (by default one at a time, so that a hook lands on one file).
WorkerConfig keyfile_config(Job job, const std::filesystem::path& folder, int files_in_flight = 1);

// The working folder of `folder` as a job makes it (owner-only): one that a job recovers and tidies.
std::filesystem::path make_working_folder(const std::filesystem::path& folder);

// Entries left inside any working folder below `dir`.
std::vector<std::string> working_folder_leftovers(const std::filesystem::path& dir);

}  // namespace quillvane::test
