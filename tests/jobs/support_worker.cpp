// The job runner shared by the job tests.
#include "jobs/support_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "common/log.h"
#include "common/text.h"
#include "engine/support_pipeline.h"

namespace quillvane::test {

namespace fs = std::filesystem;

namespace {

// Cancels the job when the `count`-th line announcing a published output is logged.
class CancelOnPublishedSink final : public LogSink {
  public:
    CancelOnPublishedSink(Worker& worker, int count) : worker_(worker), count_(count) {}
    void write(const LogRecord& record) override {
        if (record.message.starts_with("Encrypted (file-MAC saved)") ||
            record.message.starts_with("Decrypted (file-MAC verified)")) {
            // Equality fires once: with a count of 2 the second announcement cancels, and later
            // ones only raise the counter.
            if (++seen_ == count_) {
                worker_.cancel();
            }
        }
    }

  private:
    Worker& worker_;
    int count_;
    int seen_ = 0;
};

// Writes down each event in the window's words, and lands the hook; on the job's thread.
class Recorder final : public JobEvents {
  public:
    // The hook is copied, while the worker and the tap are only referred to and must outlive the
    // recorder. The tap may be null.
    Recorder(Worker& worker, const Hook& hook, JobEvents* tap) : worker_(worker), hook_(hook), tap_(tap) {}

    std::vector<std::string> got;

    void job_started(int total) override {
        // The tap is served first here and in the other handlers, so it has seen an event before
        // the event is written down or a hook cancels the job.
        forward([&](JobEvents& t) { t.job_started(total); });
        got.push_back("started(" + std::to_string(total) + ")");
    }
    void file_started(const FileStart& file) override {
        forward([&](JobEvents& t) { t.file_started(file); });
        // The index counts from 1 and progress counts finished files: file 1 of 3 starts as
        // "progress(0,3,name)" and ends as "progress(1,3,name)".
        progress(file.index - 1, file.total, file.path);
        if (hook_.kind == Hook::CancelOnFirstBytesOf) {
            // Set anew at each start, so the byte reports of another file do not cancel.
            armed_ = file.index == hook_.file;
        }
    }
    void file_bytes(std::uint64_t done, std::uint64_t total) override {
        forward([&](JobEvents& t) { t.file_bytes(done, total); });
        EXPECT_LE(done, total);
        // How many byte reports come depends on the file and the chunks, so a run of them is
        // written as a single "B" to keep the expected lists stable.
        if (got.empty() || got.back() != "B") {
            got.push_back("B");
        }
        if (armed_) {
            worker_.cancel();
        }
    }
    void file_skipped(const FileNote& note) override {
        forward([&](JobEvents& t) { t.file_skipped(note); });
        got.push_back("skipped(" + file_name_utf8(note.path) + "," + note.reason + ")");
    }
    void file_kept(const FileNote& note) override {
        forward([&](JobEvents& t) { t.file_kept(note); });
        got.push_back("kept(" + file_name_utf8(note.path) + "," + note.reason + ")");
    }
    void file_renamed(const FileNote& note) override {
        forward([&](JobEvents& t) { t.file_renamed(note); });
        got.push_back("renamed(" + file_name_utf8(note.path) + "," + note.reason + ")");
    }
    void file_warned(const FileNote& note) override {
        forward([&](JobEvents& t) { t.file_warned(note); });
        got.push_back("warned(" + file_name_utf8(note.path) + "," + note.reason + ")");
    }
    // Not written down (the counts of "finished" tell them); a tap sees them.
    void file_not_processed(const FileNote& note) override {
        forward([&](JobEvents& t) { t.file_not_processed(note); });
    }
    // Not written down: its figures depend on the machine; a tap sees it.
    void job_remaining(double seconds) override {
        forward([&](JobEvents& t) { t.job_remaining(seconds); });
    }
    void job_warning(const std::string& text) override {
        forward([&](JobEvents& t) { t.job_warning(text); });
        got.push_back("status(" + text + ")");
    }
    void file_finished(const FileDone& file) override {
        forward([&](JobEvents& t) { t.file_finished(file); });
        progress(file.index, file.total, file.path);
    }
    void file_failed(const FileFailed& file) override {
        forward([&](JobEvents& t) { t.file_failed(file); });
        got.push_back("failed(" + file_name_utf8(file.path) + "," + file.failure.reason + ")");
        got.push_back("status(" + file.failure.message + ")");
        // The cancel comes after the failure is written down and before the progress line, so the
        // failed file still counts as dealt with.
        if (hook_.kind == Hook::CancelOnStatus) {
            worker_.cancel();
        }
        progress(file.index, file.total, file.path);
    }
    void job_failed(const FailureDescription& failure) override {
        forward([&](JobEvents& t) { t.job_failed(failure); });
        // Only kept for now: whether it is a status or a critical text depends on the account that
        // comes with job_finished.
        job_failure_ = failure.message;
    }
    void job_finished(const JobAccount& a) override {
        forward([&](JobEvents& t) { t.job_finished(a); });
        if (job_failure_) {
            // A refusal (another job holds the tree, or the secret does not open the first container)
            // is a status text; any other failure of the job is critical.
            const bool refusal = a.refused || a.wrong_secret;
            got.push_back((refusal ? "status(" : "critical(") + *job_failure_ + ")");
        }
        got.push_back("finished(" + std::to_string(a.done) + "," + std::to_string(a.failed) + "," +
                      (a.cancelled ? "true" : "false") + ")");
        // Each selected file ends in exactly one count, also after a cancel: of 5 selected, 2 done
        // and 0 failed leave 3 not processed.
        EXPECT_EQ(a.done + a.failed + a.not_processed, a.selected);
    }

  private:
    template <class F>
    void forward(F&& f) {
        if (tap_ != nullptr) {
            f(*tap_);
        }
    }
    void progress(int current, int total, const fs::path& f) {
        got.push_back("progress(" + std::to_string(current) + "," + std::to_string(total) + "," +
                      file_name_utf8(f) + ")");
        // A hook value of 0 fires when the first file starts; 1 fires when it finishes.
        if (hook_.kind == Hook::CancelOnProgress && current == hook_.file) {
            worker_.cancel();
        }
    }

    Worker& worker_;
    Hook hook_;
    JobEvents* tap_;
    bool armed_ = false;
    std::optional<std::string> job_failure_;
};

}  // namespace

std::vector<std::string> run_on_thread(Worker& worker, const Hook& hook, const Deadline& deadline,
                                       JobEvents* tap) {
    Recorder recorder(worker, hook, tap);
    if (hook.kind == Hook::CancelBeforeStart) {
        // Done on the calling thread before the job's thread exists, so the job finds the cancel
        // already set.
        worker.cancel();
    } else if (hook.kind == Hook::CancelAfterLastPollOf) {
        logger_attach(std::make_unique<CancelOnPublishedSink>(worker, hook.file), LogLevel::Debug);
    }
    // A thread can only be joined without a limit; the promise is what makes a timed wait
    // possible.
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread job([&] {
        worker.run(recorder);
        ended.set_value();
    });
    const bool timed_out = end.wait_for(std::chrono::milliseconds(deadline.ms)) != std::future_status::ready;
    if (timed_out) {
        // A late job is cancelled and, where the test gave a way, released from whatever blocks
        // it; otherwise the join below could wait for ever.
        worker.cancel();
        if (deadline.unblock) {
            deadline.unblock();
        }
    }
    // Needed on the timed-out path too: the thread uses locals of this function, and destroying a
    // joinable thread ends the program. After it the recorder can be read without a lock.
    job.join();
    EXPECT_FALSE(timed_out) << "the job did not finish in time";
    return recorder.got;
}

std::vector<std::string> run_on_thread(JobSettings settings, const Hook& hook, const Deadline& deadline,
                                       JobEvents* tap) {
    // The worker can live on this stack because the call below joins the job's thread before it
    // returns.
    Worker worker(std::move(settings));
    return run_on_thread(worker, hook, deadline, tap);
}

JobSettings keyfile_config(Job job, const std::filesystem::path& folder, int files_in_flight) {
    JobSettings c;
    c.job = job;
    c.folder = folder;
    c.filekey = FILEKEY;
    c.t = 1;
    c.m = 32768;
    c.p = 1;
    c.log_enabled = true;
    c.files_in_flight = files_in_flight;
    return c;
}

// Entries left inside any working folder below `dir`.
std::filesystem::path make_working_folder(const std::filesystem::path& folder) {
    const std::filesystem::path wf = folder / ".tmp_secure";
    std::filesystem::create_directories(wf);
    // Sets the mode to exactly 0700, also on a folder that was there before.
    std::filesystem::permissions(wf, std::filesystem::perms::owner_all);
    return wf;
}

std::vector<std::string> working_folder_leftovers(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // Only direct children count: "sub/.tmp_secure/a.tmp" is listed, the working folder itself
        // is not, so an empty one leaves the result empty.
        if (e.path().parent_path().filename() == ".tmp_secure") {
            out.push_back(path_utf8(fs::relative(e.path(), dir)));
        }
    }
    return out;
}

}  // namespace quillvane::test
