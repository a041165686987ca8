// The job core. Every failure of one file becomes a log line, an event and a count; only a cancel or a
// failure outside the per-file handling ends the batch early, and every run ends with exactly one
// job_finished.
#include "jobs/worker.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "engine/decrypt_file.h"
#include "engine/encrypt_file.h"
#include "engine/header.h"
#include "fs/platform.h"
#include "jobs/account_text.h"
#include "jobs/job_start.h"
#include "jobs/key_precheck.h"

namespace quillvane {

namespace {

using Clock = std::chrono::steady_clock;

const SecretBytes* secret_or_null(const std::optional<SecretBytes>& s) {
    return s ? &*s : nullptr;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A regular file below SMALL_FILE_BYTES. Anything else (a large file, an entry whose status cannot be
// read) runs alone on the job's thread, where it fails as it would have without company.
bool is_small_file(const std::filesystem::path& f) {
    const std::optional<os::FileStatus> st = os::link_status(f);
    return st && st->type == os::FileType::Regular && st->size < SMALL_FILE_BYTES;
}

// The last byte figures and the time of a file that runs on a helper thread, kept for the job's thread.
struct HelperNotes {
    bool any = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double seconds = 0;
};

// A file started on a helper thread, not yet reported.
struct Pending {
    std::size_t index = 0;
    std::unique_ptr<HelperNotes> notes;
    // Waits for its thread when destroyed: no helper outlives the run, whichever way it ends.
    std::future<FileResult> done;
};

// The name a failed file had before the job: a container's stored name when its header tells it.
std::optional<std::string> original_name_of(Job job, const std::filesystem::path& f) {
    if (job == Job::ENCRYPT) {
        return file_name_utf8(f);
    }
    try {
        const EncHeader h = parse_header(f);
        if (!h.name.empty() || !h.ext.empty()) {
            return h.name + h.ext;
        }
    } catch (const std::exception&) {
        // Unreadable, or hidden inside the stream: not known.
    }
    return std::nullopt;
}

// The note of an input that changed while it was read: input and output both stay.
FileNote kept_note(const std::filesystem::path& f, const KeptInput& kept, const std::filesystem::path& output,
                   bool encrypting) {
    ReasonDetail detail;
    detail.encrypting = encrypting;
    return FileNote{.path = f,
                    .original_name = file_name_utf8(f),
                    .what = FileOutcome::KEPT,
                    .cause = FailureCause::CHANGED_KEPT,
                    .reason = plain_reason(FailureCause::CHANGED_KEPT, detail),
                    .technical = kept.change,
                    .output = output};
}

}  // namespace

// The receiver, with every failure it raises swallowed: a report never fails a file or the job.
class Worker::Reporter {
  public:
    explicit Reporter(JobEvents& events) : events_(events) {}

    template <class F>
    void operator()(F&& deliver) noexcept {
        try {
            deliver(events_);
        } catch (...) {
            // Nothing more can be done with a receiver that fails.
        }
    }

  private:
    JobEvents& events_;
};

Worker::Worker(JobSettings settings) : settings_(std::move(settings)) {
    settings_.validate();
    if (settings_.loaded_key_path) {
        // Resolved once here, so that the selection compares it with resolved candidates; when it
        // cannot be resolved the path is kept as given.
        if (std::optional<std::filesystem::path> resolved = resolved_path(*settings_.loaded_key_path)) {
            settings_.loaded_key_path = std::move(*resolved);
        }
    }
}

Worker::~Worker() = default;

void Worker::cancel() {
    cancel_.store(true);
}

JobSelection Worker::select_files() const {
    Selection found;
    if (!settings_.files.empty()) {
        for (const std::filesystem::path& f : settings_.files) {
            Selection one = examine_single_file(settings_.job, f, settings_.exts, settings_.loaded_key_path);
            found.files.insert(found.files.end(), one.files.begin(), one.files.end());
            found.skipped.insert(found.skipped.end(), one.skipped.begin(), one.skipped.end());
        }
    } else {
        // A cancel during the walk of a huge tree ends the selection at once.
        found = quillvane::select_files(settings_.job, settings_.folder, settings_.exts,
                                        settings_.loaded_key_path, true, current_program_paths(),
                                        [this] { return cancel_.load(); });
    }
    JobSelection out;
    out.files = std::move(found.files);
    for (const SkippedEntry& entry : found.skipped) {
        out.skipped.push_back(FileNote{.path = entry.path,
                                       .original_name = file_name_utf8(entry.path),
                                       .what = FileOutcome::SKIPPED,
                                       .cause = FailureCause::OTHER,
                                       .reason = std::string(skip_reason_text(entry.reason)),
                                       .technical = entry.detail,
                                       .output = std::nullopt});
    }
    return out;
}

FileResult Worker::process_file(const std::filesystem::path& f, const BytesCallback& on_bytes) {
    const CancelCallback cancel_cb = [this] { return cancel_.load(); };
    const SecretBytes* password = secret_or_null(settings_.password);
    const SecretBytes* filekey = secret_or_null(settings_.filekey);
    FileResult result;

    if (settings_.job == Job::ENCRYPT) {
        EncryptOptions o;
        o.t = settings_.t;
        o.m = settings_.m;
        o.p = settings_.p;
        o.hide_metadata = settings_.hide_metadata;
        o.log_enabled = settings_.log_enabled;
        o.cancel_cb = cancel_cb;
        o.chunk_bytes = settings_.chunk_bytes;
        o.backup_enabled = settings_.backup_enabled;
        o.root_folder = settings_.folder;
        o.on_bytes = on_bytes;
        o.verify_before_remove = settings_.verify_before_remove;
        // Publishing, the backup and the discard of the input happen inside; a cancel pending once the
        // container is published is noticed by the batch, which counts this file as done.
        o.cancel_after_publish = false;
        o.max_kdf_mib = settings_.max_kdf_mib;
        if (eta_) {
            // A key of its own per file: the estimate learns what a derivation costs.
            o.on_derivation = [eta = eta_.get()](double seconds) { eta->derivation(seconds); };
        }
        EncryptResult r = derived_ ? encrypt_file(f, *derived_, o) : encrypt_file(f, password, filekey, o);
        result.output = std::move(r.container);
        if (r.kept) {
            result.notes.push_back(kept_note(f, *r.kept, result.output, true));
        }
        result.backup = std::move(r.backup);
        return result;
    }

    DecryptOptions o;
    o.log_enabled = settings_.log_enabled;
    o.cancel_cb = cancel_cb;
    o.on_bytes = on_bytes;
    o.backup_enabled = settings_.backup_enabled;
    o.root_folder = settings_.folder;
    o.chunk_bytes = settings_.chunk_bytes;
    // The container goes once the plaintext is durable; when it cannot, the plaintext is taken back
    // and the file fails.
    o.remove_container = true;
    o.key_cache = keys_.get();
    o.max_kdf_mib = settings_.max_kdf_mib;
    DecryptResult r = decrypt_file(f, password, filekey, o);
    result.output = std::move(r.output);
    if (r.renamed) {
        ReasonDetail why;
        why.own_words = r.renamed->why();
        result.notes.push_back(FileNote{.path = f,
                                        .original_name = r.renamed->stored,
                                        .what = FileOutcome::RENAMED,
                                        .cause = FailureCause::NAME_NOT_ALLOWED,
                                        .reason = plain_reason(FailureCause::NAME_NOT_ALLOWED, why),
                                        .technical = r.renamed->stored + " -> " + r.renamed->written,
                                        .output = result.output});
    }
    if (r.trailing_bytes > 0) {
        result.notes.push_back(FileNote{.path = f,
                                        .original_name = std::nullopt,
                                        .what = FileOutcome::WARNED,
                                        .cause = FailureCause::OTHER,
                                        .reason = "Extra bytes after the end",
                                        .technical = std::to_string(r.trailing_bytes) +
                                                     " bytes after the footer, not part of the container",
                                        .output = result.output});
    }
    if (r.kept) {
        result.notes.push_back(kept_note(f, *r.kept, result.output, false));
    }
    result.backup = std::move(r.backup);
    return result;
}

void Worker::report_job_warnings(const std::vector<std::string>& warnings, Reporter& out,
                                 JobAccount& account) {
    for (const std::string& text : warnings) {
        ++account.job_warnings;
        out([&](JobEvents& e) { e.job_warning(text); });
    }
}

std::optional<FailureDescription> Worker::run_files(Reporter& out, JobAccount& account) {
    // The tree is locked, and an interrupted earlier job finished or undone, before anything is
    // selected, so that no file is done twice and no temporary of it is taken for a file of the user's.
    JobGuard guard = JobGuard::begin(settings_.folder, !settings_.files.empty());
    report_job_warnings(guard.report().warnings, out, account);
    JobSelection selection = select_files();
    selected_ = guard.without_held(std::move(selection.files));
    accounted_.assign(selected_.size(), false);
    const int n = static_cast<int>(selected_.size());
    account.selected = n;
    out([&](JobEvents& e) { e.job_started(n); });
    for (const FileNote& note : selection.skipped) {
        log_info("Skipped: %s (%s)", note.path, note.reason);
        ++account.skipped;
        out([&](JobEvents& e) { e.file_skipped(note); });
    }
    std::optional<FailureDescription> refusal;
    if (!selected_.empty()) {
        try {
            if (const std::optional<std::string> message = prepare_keys(selected_)) {
                log_warning("%s", *message);
                FailureDescription wrong;
                wrong.cause = FailureCause::WRONG_SECRET;
                wrong.kind = "KCVError";
                wrong.warning = true;
                wrong.message = wrong.reason = wrong.technical = *message;
                refusal = std::move(wrong);
                account.wrong_secret = true;
            }
        } catch (const CancelledError&) {
            // Cancelled during the job's derivation: no file was started.
            account.cancelled = true;
        }
    }
    if (!refusal && !account.cancelled) {
        run_selected(selected_, out, account);
    }
    report_job_warnings(guard.finish(), out, account);
    return refusal;
}

std::optional<std::string> Worker::prepare_keys(const std::vector<std::filesystem::path>& files) {
    const int n = static_cast<int>(files.size());
    if (settings_.job == Job::ENCRYPT) {
        if (!settings_.password_job()) {
            return std::nullopt;
        }
        eta_ = std::make_unique<JobEta>(n, settings_.derive_once ? 0.0 : 1.0);
        if (settings_.derive_once) {
            const Clock::time_point start = Clock::now();
            derived_.emplace(DerivedMasterKey::from_password(*settings_.password, settings_.t, settings_.m,
                                                             settings_.p, settings_.max_kdf_mib));
            eta_->derivation(seconds_since(start));
            // A cancel during the derivation ends the job before the first file.
            if (cancel_.load()) {
                throw CancelledError();
            }
        }
        return std::nullopt;
    }
    keys_ = std::make_unique<KeyCache>(secret_or_null(settings_.password), secret_or_null(settings_.filekey),
                                       settings_.max_kdf_mib);
    if (settings_.password_job()) {
        eta_ = std::make_unique<JobEta>(n, std::nullopt);
        keys_->set_on_derivation([eta = eta_.get()](double seconds) { eta->derivation(seconds); });
    }
    return precheck_first_container(files.front(), *keys_, [this] { return cancel_.load(); });
}

void Worker::report_remaining(Reporter& out) {
    if (!eta_) {
        return;
    }
    eta_->file_done();
    if (const std::optional<double> left = eta_->remaining_seconds()) {
        out([&](JobEvents& e) { e.job_remaining(*left); });
    }
}

// Files run in order. A small file may start while up to files_in_flight - 1 files before it are still
// running, each on a helper thread; a large one waits until none is left and runs alone on this
// thread. Whatever runs where, every event is delivered on this thread, file after file in the
// selection's order: a file's turn comes when every file before it has been reported, and only then
// are its byte figures (for a file that ran beside others, its last ones) and its outcome delivered.
void Worker::run_selected(const std::vector<std::filesystem::path>& files, Reporter& out,
                          JobAccount& account) {
    const int n = static_cast<int>(files.size());
    // A password encryption that derives a key for each file, with up to 1 GiB of memory, runs one
    // file at a time; a decryption runs its derivations one at a time through its key cache.
    const bool derives_per_file =
        settings_.job == Job::ENCRYPT && settings_.password_job() && !settings_.derive_once;
    const std::size_t width =
        derives_per_file ? 1 : static_cast<std::size_t>(std::max(1, settings_.files_in_flight));
    std::deque<Pending> running;  // in file order; its destructor waits for every helper
    std::size_t next = 0;         // the first file not started

    const auto start_of = [&](std::size_t index) {
        return FileStart{files[index], static_cast<int>(index) + 1, n};
    };
    // Starts files[next] on a helper thread; false when no thread could be made for it.
    const auto start_next = [&]() -> bool {
        Pending p;
        p.index = next;
        p.notes = std::make_unique<HelperNotes>();
        try {
            p.done = std::async(std::launch::async, [this, f = files[next], notes = p.notes.get()] {
                const Clock::time_point start = Clock::now();
                FileResult r = process_file(f, [notes](std::uint64_t done, std::uint64_t total) {
                    notes->any = true;
                    notes->done = done;
                    notes->total = total;
                });
                notes->seconds = seconds_since(start);
                return r;
            });
        } catch (const std::system_error& e) {
            log_debug("No helper thread for %s (%s); it runs on its own", files[next], e);
            return false;
        }
        running.push_back(std::move(p));
        ++next;
        return true;
    };

    // No file starts after a cancel; those already running finish and are reported in turn, so that a
    // file whose output was published is counted as done however the job ends.
    const auto stopping = [&] { return cancel_.load() || account.cancelled; };
    while (next < files.size() || !running.empty()) {
        while (width > 1 && running.size() < width && next < files.size() && !stopping() &&
               is_small_file(files[next]) && start_next()) {
            // Started; the next one is tried.
        }
        if (running.empty()) {
            if (stopping()) {
                account.cancelled = true;
                return;
            }
            // A large file, or one that got no helper: alone, here, its byte figures delivered as they come.
            const FileStart file = start_of(next++);
            out([&](JobEvents& e) { e.file_started(file); });
            std::uint64_t bytes = 0;
            const BytesCallback on_bytes = [&](std::uint64_t done, std::uint64_t total) {
                bytes = total;
                out([&](JobEvents& e) { e.file_bytes(done, total); });
            };
            const Clock::time_point start = Clock::now();
            std::exception_ptr failure;
            FileResult result;
            try {
                result = process_file(file.path, on_bytes);
            } catch (...) {
                failure = std::current_exception();
            }
            settle(file, failure, result, bytes, seconds_since(start), out, account);
            report_remaining(out);
            continue;
        }
        Pending& head = running.front();
        const FileStart file = start_of(head.index);
        out([&](JobEvents& e) { e.file_started(file); });
        std::exception_ptr failure;
        FileResult result;
        try {
            result = head.done.get();
        } catch (...) {
            failure = std::current_exception();
        }
        const HelperNotes notes = *head.notes;
        if (notes.any) {
            out([&](JobEvents& e) { e.file_bytes(notes.done, notes.total); });
        }
        running.pop_front();
        settle(file, failure, result, notes.total, notes.seconds, out, account);
        report_remaining(out);
    }
}

void Worker::settle(const FileStart& file, const std::exception_ptr& failure, FileResult& result,
                    std::uint64_t bytes, double seconds, Reporter& out, JobAccount& account) {
    if (!failure) {
        for (const FileNote& note : result.notes) {
            if (note.what == FileOutcome::KEPT) {
                ++account.kept;
                out([&](JobEvents& e) { e.file_kept(note); });
            } else if (note.what == FileOutcome::RENAMED) {
                ++account.renamed;
                out([&](JobEvents& e) { e.file_renamed(note); });
            } else if (note.what == FileOutcome::WARNED) {
                ++account.warned;
                out([&](JobEvents& e) { e.file_warned(note); });
            }
        }
        ++account.done;
        accounted_[static_cast<std::size_t>(file.index - 1)] = true;
        // A cancel that arrived while this file ran is noticed here: the file counts as done, and no
        // further file starts.
        if (cancel_.load()) {
            account.cancelled = true;
        }
        if (result.backup && settings_.job == Job::ENCRYPT) {
            ++account.plaintext_backups;
        }
        const FileDone done{file.path, file.index, file.total, std::move(result.output), bytes, seconds};
        out([&](JobEvents& e) { e.file_finished(done); });
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        // Stopped before its output was published: not processed. No further file starts.
        account.cancelled = true;
        return;
    } catch (const std::bad_alloc&) {
        // Out of memory is not one file's failure: the run ends.
        throw;
    } catch (const std::exception& e) {
        // Every other failure (of our kinds, or one the standard library raised for this file, such as
        // a name it cannot convert) is this file's alone; the batch goes on.
        FileFailed failed{file.path, file.index, file.total, describe_file_failure(e, file.path)};
        failed.failure.original_name = original_name_of(settings_.job, file.path);
        if (failed.failure.warning) {
            log_warning("%s", failed.failure.message);
        } else {
            log_error_with(e, "%s", failed.failure.message);
        }
        ++account.failed;
        accounted_[static_cast<std::size_t>(file.index - 1)] = true;
        out([&](JobEvents& ev) { ev.file_failed(failed); });
    }
}

void Worker::report_not_processed(Reporter& out, const JobAccount& account) {
    const char* reason = account.wrong_secret
                             ? "Not started: the password or key does not open the first file"
                         : account.cancelled ? "Not reached: the job was cancelled"
                                             : "Not reached: the job stopped";
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        if (accounted_[i]) {
            continue;
        }
        const FileNote note{.path = selected_[i],
                            .original_name = std::nullopt,
                            .what = FileOutcome::NOT_PROCESSED,
                            .cause = FailureCause::OTHER,
                            .reason = reason,
                            .technical = {},
                            .output = std::nullopt};
        out([&](JobEvents& e) { e.file_not_processed(note); });
    }
}

void Worker::run(JobEvents& events) {
    Reporter out(events);
    JobAccount account;
    std::optional<FailureDescription> critical;
    try {
        critical = run_files(out, account);
    } catch (const CancelledError&) {
        // Cancelled while the files were being selected: nothing was touched.
        account.cancelled = true;
    } catch (const JobRefusedError& e) {
        // Another job runs on the tree: this one touched nothing.
        try {
            log_warning("%s", e.what());
            FailureDescription refusal;
            refusal.kind = e.kind();
            refusal.message = refusal.reason = refusal.technical = e.what();
            critical = std::move(refusal);
            account.refused = true;
        } catch (...) {
            critical = FailureDescription{};
        }
    } catch (const std::exception& e) {
        // IoError, FormatError and InternalError outside the per-file handling, and anything else
        // (out of memory): the run ends here.
        try {
            log_error_with(e, "Critical error in worker");
            critical = describe_job_failure(&e);
        } catch (...) {
            critical = FailureDescription{};
        }
    } catch (...) {
        log_error("Critical error in worker");
        critical = describe_job_failure(nullptr);
    }
    // The secrets are not needed any more: wipe them now rather than when the object is deleted.
    keys_.reset();
    derived_.reset();
    settings_.password.reset();
    settings_.filekey.reset();
    account.not_processed = account.selected - account.done - account.failed;
    account.job_failed = critical.has_value();
    try {
        report_not_processed(out, account);
        if (account.not_processed > 0) {
            log_info("Not processed: %d files", account.not_processed);
        }
        // The account as the front ends word it, so that the log ends with what the user was told.
        log_info("%s", final_status_text(status_counts(settings_.job, account)));
    } catch (...) {
        // Out of memory for a note or a log line: the counts stand.
    }
    if (critical) {
        out([&](JobEvents& e) { e.job_failed(*critical); });
    }
    out([&](JobEvents& e) { e.job_finished(account); });
}

}  // namespace quillvane
