// Encrypt and decrypt run the job core, once per PATH, with the settings the window would build, and
// print its events; verify and info read containers through the engine. Data and JSON go to standard output,
// progress and diagnostics to standard error.
#include "cli/commands.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "cli/credentials.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/keygen.h"
#include "cli/log_target.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "common/errors.h"
#include "common/text.h"
#include "engine/container_info.h"
#include "engine/format.h"
#include "engine/verify_file.h"
#include "fs/durable.h"
#include "fs/path_relations.h"
#include "fs/platform.h"
#include "jobs/account_text.h"
#include "jobs/failure.h"
#include "jobs/job_start.h"
#include "jobs/key_precheck.h"
#include "jobs/run_log.h"
#include "jobs/selection.h"
#include "jobs/worker.h"

namespace quillvane::cli {

namespace {

namespace fs = std::filesystem;

// The length is passed on its own, so the text is written whole whatever bytes it holds. The flush
// after each line lets a reader at the other end of a pipe see a result as soon as it is known.
void write_stdout(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One PATH of the command line, checked.
struct Target {
    // The text as it was typed, kept for messages; file access goes through the converted path.
    std::string given;
    fs::path path;
    bool is_folder = false;
};

// Every PATH is checked before the first one is worked on, so a misspelt last argument stops the
// command while nothing has been changed yet. The first bad PATH ends the check with a SetupError,
// which run_command turns into EXIT_USAGE.
std::vector<Target> check_paths(const CliOptions& o) {
    std::vector<Target> targets;
    for (const std::string& given : o.paths) {
        Target t{given, path_from_utf8(given), false};
        std::optional<os::FileStatus> st;
        try {
            // An empty status means that nothing exists under this name, while an IoError means
            // that the question itself failed. The error is thrown again as a SetupError so that
            // the message names the PATH.
            st = os::status(t.path);
        } catch (const IoError& e) {
            throw SetupError(printable(given) + ": " + e.what());
        }
        if (!st) {
            throw SetupError(printable(given) + ": no such file or folder");
        }
        t.is_folder = st->type == os::FileType::Directory;
        if (!t.is_folder && st->type != os::FileType::Regular) {
            throw SetupError(printable(given) + ": not a regular file or a folder");
        }
        targets.push_back(std::move(t));
    }
    return targets;
}

// No filter at all is nullopt, which is not the same as an empty set. A filter text that yields no
// extension is refused here, so the code further on sees either nullopt or a set with at least one
// entry.
ExtFilter filter_of(const CliOptions& o) {
    if (!o.filter) {
        return std::nullopt;
    }
    ExtSet parsed = parse_filters(*o.filter);
    if (parsed.empty()) {
        throw SetupError("--filter \"" + printable(*o.filter) + "\" names no extension");
    }
    return parsed;
}

// The run log, or none at all: without --log nothing goes to the logger's outputs, because every
// failure is reported here.
void set_up_logging(const CliOptions& o, const std::vector<Target>& targets) {
    if (!o.log_file) {
        apply_logging(false);
        return;
    }
    const fs::path log = path_from_utf8(*o.log_file);
    LogNeighbours neighbours;
    // A single file contributes its parent folder as well, because job_settings gives the worker
    // that same folder for it. The file itself is listed too, so the log can be compared with
    // both.
    for (const Target& t : targets) {
        neighbours.job_folders.push_back(t.is_folder ? t.path : folder_of(t.path));
        if (!t.is_folder) {
            neighbours.job_files.push_back(t.path);
        }
    }
    for (const std::optional<std::string>& secret : {o.key_file, o.password_file}) {
        if (secret) {
            neighbours.secrets.push_back(path_from_utf8(*secret));
        }
    }
    // The conflict check comes before apply_logging(true), so a log path that collides with job
    // files or secrets is refused before that call gets to see it.
    if (const std::optional<std::string> why = log_target_conflict(log, neighbours)) {
        throw SetupError("--log " + printable(*o.log_file) + " " + *why);
    }
    try {
        apply_logging(true, log);
    } catch (const std::exception& e) {
        throw SetupError("cannot open the log file: " + std::string(e.what()));
    }
}

// Every PATH's account added up; verify and info count into it as well.
using Totals = JobAccount;

// Interruption outranks failure: three failed files followed by an interrupt give
// EXIT_INTERRUPTED. The watch is asked as well as the totals, so a signal that no job noticed
// still shows in the status. Kept files and job warnings count like failures, while skipped,
// renamed and warned files alone leave EXIT_ALL_OK.
int exit_status(const Totals& totals) {
    if (totals.cancelled || InterruptWatch::interrupted()) {
        return EXIT_INTERRUPTED;
    }
    return totals.failed > 0 || totals.kept > 0 || totals.job_warnings > 0 ? EXIT_SOME_FAILED : EXIT_ALL_OK;
}

void print_summary(const CliOptions& o, const Totals& totals, ProgressDisplay& progress) {
    progress.finish();
    // Read once, so that the cancelled and exit_status fields of the object and the wording of the
    // text line rest on the same answer even if a signal arrives in between.
    const int status = exit_status(totals);
    if (o.json) {
        Json s;
        s["type"] = "summary";
        s["command"] = command_name(o.command);
        // Each file once, as the summary line counts it: kept and renamed files have counts of their own.
        s["ok"] = status_counts(Job::ENCRYPT, totals).done;
        s["failed"] = totals.failed;
        s["skipped"] = totals.skipped;
        s["kept"] = totals.kept;
        s["renamed"] = totals.renamed;
        s["not_processed"] = totals.not_processed;
        s["warned"] = totals.warned;
        s["plaintext_backups"] = totals.plaintext_backups;
        s["warnings"] = totals.job_warnings;
        s["refused"] = totals.refused;
        s["wrong_secret"] = totals.wrong_secret;
        s["cancelled"] = status == EXIT_INTERRUPTED;
        s["exit_status"] = status;
        print_json_line(s);
    }
    // The text line does not depend on --json: with --json and without --quiet both forms of the
    // summary are given.
    if (!o.quiet) {
        const bool interrupted = status == EXIT_INTERRUPTED;
        if (o.command == Command::ENCRYPT || o.command == Command::DECRYPT) {
            // The window's words for the same account.
            StatusCounts counts =
                status_counts(o.command == Command::ENCRYPT ? Job::ENCRYPT : Job::DECRYPT, totals);
            // Overwritten because the totals may not be marked cancelled when the interrupt came
            // outside a running job.
            counts.cancelled = interrupted;
            std::string text = final_status_text(counts);
            if (totals.plaintext_backups > 0) {
                text += "; " + backup_copies_text(static_cast<std::uint64_t>(totals.plaintext_backups));
            }
            progress.message(text);
        } else {
            const std::string warnings =
                totals.job_warnings > 0 ? ", warnings: " + std::to_string(totals.job_warnings) : "";
            progress.message(std::string(interrupted ? "Aborted" : "Completed") +
                             ". OK: " + std::to_string(totals.done) +
                             ", errors: " + std::to_string(totals.failed) + warnings);
        }
    }
}

// Quiet wins over the terminal test. Otherwise the choice depends on standard error, where
// progress goes, so redirecting standard output alone does not change the display.
ProgressMode progress_mode(const CliOptions& o) {
    if (o.quiet) {
        return ProgressMode::OFF;
    }
    return stderr_is_terminal() ? ProgressMode::TERMINAL : ProgressMode::LINES;
}

// A folder leaves files empty and the worker makes its own selection in it. A single file becomes
// its parent folder plus a list of one, so both kinds of PATH take the same route through Worker.
JobSettings job_settings(const CliOptions& o, const Target& t, const ExtFilter& exts, const Credentials& c) {
    JobSettings settings;
    settings.job = o.command == Command::ENCRYPT ? Job::ENCRYPT : Job::DECRYPT;
    settings.folder = t.is_folder ? t.path : folder_of(t.path);
    if (!t.is_folder) {
        settings.files = {t.path};
    }
    // With hide_metadata set no extension filter reaches the worker. Its selection can then differ
    // from the count made in run_job, which job_started puts right.
    settings.exts = o.hide_metadata ? std::nullopt : exts;
    settings.password = c.password;
    settings.filekey = c.filekey;
    settings.t = o.t;
    settings.m = o.m;
    settings.p = o.p;
    settings.loaded_key_path = c.key_path;
    settings.hide_metadata = o.hide_metadata;
    settings.log_enabled = o.log_file.has_value();
    // Widening comes before the multiplication so that the product is formed in 64 bits: 8 gives
    // 8388608, and 4096 would give 4294967296, one more than 32 bits can hold.
    settings.chunk_bytes = std::uint64_t{o.chunk_mib} * 1024 * 1024;
    settings.backup_enabled = o.backup;
    settings.verify_before_remove = o.verify_before_remove;
    settings.derive_once = o.derive_once;
    settings.max_kdf_mib = o.max_kdf_mib;
    return settings;
}

// The events of one PATH's job, printed as they come: all on this thread, file after file.
class JobPrinter final : public JobEvents {
  public:
    // `shown_total` is the number of files of every PATH, the one shown in "[index/total]"; the core's
    // own selection replaces this PATH's share (`count`) of it.
    JobPrinter(const CliOptions& o, const Target& target, ProgressDisplay& progress, Totals& totals,
               int& index, std::size_t& shown_total, std::size_t& count)
        : o_(o),
          target_(target),
          progress_(progress),
          totals_(totals),
          index_(index),
          shown_total_(shown_total),
          count_(count) {}

    void job_started(int total) override {
        // With PATHs counted as 10, 5 and 2 the shown total is 17; if the second job then reports
        // 7 files, it becomes 17 - 5 + 7 = 19. The unsigned subtraction cannot wrap, because
        // count_ is one of the parts that make up the total. Storing the new count keeps that true
        // for a repeated call.
        shown_total_ = shown_total_ - count_ + static_cast<std::size_t>(total);
        count_ = static_cast<std::size_t>(total);
    }
    void file_started(const FileStart& file) override {
        // index_ refers to one counter in run_job, so numbering runs on across PATHs instead of
        // starting again at 1 with each printer.
        ++index_;
        progress_.file_started(index_, static_cast<int>(shown_total_), path_utf8(file.path));
    }
    void file_bytes(std::uint64_t done, std::uint64_t total) override { progress_.bytes(done, total); }
    void file_finished(const FileDone& file) override {
        // A file kept twice or renamed has its own object already.
        if (o_.json && !std::exchange(noted_apart_, false)) {
            Json r = file_object(file.path, "ok");
            put_path(r, "output", file.output);
            print_json_line(r);
        }
    }
    // Only reports: the failure enters the totals later, through the account in job_finished, and
    // counting it here would count it twice.
    void file_failed(const FileFailed& file) override {
        if (o_.json) {
            Json r = file_object(file.path, "failed");
            r["kind"] = file.failure.kind;
            put_text(r, "message", file.failure.message);
            put_text(r, "reason", file.failure.reason);
            put_text(r, "detail", file.failure.technical);
            if (file.failure.original_name) {
                put_text(r, "original_name", *file.failure.original_name);
            }
            print_json_line(r);
        }
        progress_.message("quillvane-cli: " + printable(path_utf8(file.path)) + ": " +
                          printable(file.failure.message));
    }
    void file_skipped(const FileNote& note) override { noted(note); }
    void file_kept(const FileNote& note) override { noted(note); }
    void file_renamed(const FileNote& note) override { noted(note); }
    void file_warned(const FileNote& note) override { noted(note); }
    // Counted in the summary; listed one by one only with --json, a cancel of a large job being
    // thousands of them.
    void file_not_processed(const FileNote& note) override {
        if (o_.json) {
            print_json_line(note_object(note));
        }
    }
    void job_warning(const std::string& text) override {
        progress_.message("quillvane-cli: warning: " + printable(text));
        if (o_.json) {
            Json w;
            w["type"] = "warning";
            w["command"] = command_name(o_.command);
            put_text(w, "message", text);
            print_json_line(w);
        }
    }
    void job_remaining(double seconds) override { progress_.job_remaining(seconds); }
    // Only remembered here. Whether it is a refusal, a wrong secret or a failure of the whole job
    // is known from the account, so job_finished decides how to word it and relies on this event
    // having come first.
    void job_failed(const FailureDescription& failure) override { job_failure_ = failure.message; }
    void job_finished(const JobAccount& account) override {
        // A refused job adds nothing to the totals. run_job finds the message through refusal()
        // and ends the command with it.
        if (account.refused) {
            // The caller reports it as a set-up error: nothing was touched.
            refusal_ = job_failure_;
            return;
        }
        if (account.wrong_secret && job_failure_) {
            // The message names the container it could not open: a failure of the job, not a set-up error.
            progress_.message("quillvane-cli: " + printable(*job_failure_));
        } else if (job_failure_) {
            progress_.message("quillvane-cli: " + printable(target_.given) + ": " + printable(*job_failure_));
        }
        // The totals hold a job that failed as a whole as one failure, beside those of verify and info.
        JobAccount counted = account;
        counted.failed = failures_counted(account);
        counted.job_failed = false;
        totals_ += counted;
    }

    // Why the job was refused before it touched anything (another job holds the tree), if it was.
    const std::optional<std::string>& refusal() const { return refusal_; }

  private:
    // The fields shared by every file object of this printer, built in one place so that results,
    // failures and notes can be read by the same consumer code.
    Json file_object(const fs::path& path, const char* status) const {
        Json r;
        r["type"] = "file";
        r["command"] = command_name(o_.command);
        put_path(r, "path", path);
        r["status"] = status;
        return r;
    }
    Json note_object(const FileNote& note) const {
        // The std::string makes a terminated copy of the outcome text; as a temporary it lives
        // until the call has returned, which is as long as the pointer is needed.
        Json r = file_object(note.path, std::string(outcome_text(note.what)).c_str());
        if (note.original_name) {
            put_text(r, "original_name", *note.original_name);
        }
        if (note.output) {
            put_path(r, "output", *note.output);
        }
        put_text(r, "reason", note.reason);
        put_text(r, "detail", note.technical);
        return r;
    }
    // A skipped, kept, renamed or warned entry: on standard error always, as a JSON object with --json.
    void noted(const FileNote& note) {
        const std::string what(outcome_text(note.what));
        if (o_.json) {
            print_json_line(note_object(note));
        }
        // Accumulated with "or", so that a later warning about the same file does not erase an
        // earlier kept or renamed note. Skipped and warned notes do not set it: a file that was
        // warned about and then finishes gets its warning object and an "ok" object as well.
        noted_apart_ = noted_apart_ || note.what == FileOutcome::KEPT || note.what == FileOutcome::RENAMED;
        // A renamed file is known by two names, neither of them its container's: both are said.
        const std::string names =
            note.what == FileOutcome::RENAMED ? " (" + printable(note.technical) + ")" : "";
        progress_.message("quillvane-cli: " + printable(path_utf8(note.path)) + ": " + what + ": " +
                          printable(note.reason) + names);
    }

    std::optional<std::string> job_failure_;
    std::optional<std::string> refusal_;
    bool noted_apart_ = false;  // the current file was printed as kept or renamed
    // The references point to variables of run_job and its caller. The printer lives for one turn
    // of the loop there, while the totals, the index and the counts outlast it and carry the state
    // from one PATH to the next.
    const CliOptions& o_;
    const Target& target_;
    ProgressDisplay& progress_;
    Totals& totals_;
    int& index_;
    std::size_t& shown_total_;
    std::size_t& count_;
};

// Set-up runs from the cheapest check to the first change: selection, then credentials, then the
// log, then the workers. A PATH that cannot be used is thus reported before any secret is
// obtained, and a failure over the secret comes before the log is set up.
int run_job(const CliOptions& o, const std::vector<Target>& targets, const ExtFilter& exts,
            InterruptWatch& watch) {
    const Job job = o.command == Command::ENCRYPT ? Job::ENCRYPT : Job::DECRYPT;
    // The same checks as the core's selection, made first, so that a PATH no job would take is a
    // set-up error rather than a silent no-op.
    const std::optional<fs::path> key_path =
        o.key_file ? std::optional(path_from_utf8(*o.key_file)) : std::nullopt;
    // Runs parallel to targets: counts[k] is the share of targets[k] in grand_total. Each
    // JobPrinter gets references to both and corrects them, so the vector must not grow once the
    // loop below has begun.
    std::vector<std::size_t> counts;
    std::size_t grand_total = 0;
    for (const Target& t : targets) {
        if (t.is_folder) {
            counts.push_back(collect_files(job, t.path, exts, key_path).size());
        } else if (select_single_file(job, t.path, exts, key_path)) {
            counts.push_back(1);
        } else {
            throw SetupError(printable(t.given) + ": not a file that " + command_name(o.command) +
                             " takes (containers, links, hard-linked files, the key file and the run log are "
                             "left alone" +
                             (job == Job::DECRYPT ? "; containers end in .enc" : "") + ")");
        }
        grand_total += counts.back();
    }

    const Credentials credentials = obtain_credentials(o, job == Job::ENCRYPT);
    set_up_logging(o, targets);

    ProgressDisplay progress(progress_mode(o));
    Totals totals;
    // Every PATH runs its worker even when nothing is selected: the start of a job finishes what an
    // interrupted one left.
    int index = 0;
    for (std::size_t k = 0; k < targets.size() && !totals.cancelled; ++k) {
        // Between two PATHs no worker is there to be cancelled, so the interrupt is polled here
        // before the next one is built. Marking the totals makes the summary report the run as
        // aborted.
        if (InterruptWatch::interrupted()) {
            totals.cancelled = true;
            break;
        }
        Worker worker(job_settings(o, targets[k], exts, credentials));
        JobPrinter printer(o, targets[k], progress, totals, index, grand_total, counts[k]);
        // The handler holds a reference to the worker of this turn, so it is installed only once
        // the worker exists and taken away after run returns. Left in place, it would call cancel
        // on an object that is destroyed at the end of the turn.
        watch.on_interrupt([&worker] { worker.cancel(); });
        worker.run(printer);
        watch.on_interrupt(nullptr);
        // A refusal ends the whole command: later PATHs are not tried and no summary is printed.
        // The display is finished first so that the error starts on a line of its own.
        if (printer.refusal()) {
            // Refused before it touched anything: a set-up problem, like a folder that is not there.
            progress.finish();
            throw SetupError(printable(*printer.refusal()));
        }
    }
    // By now job_started has replaced the early counts with those of the workers, so zero means
    // that no job selected anything, not merely that the first look found nothing.
    if (grand_total == 0 && !totals.cancelled && !o.quiet) {
        progress.message(nothing_selected_text(exts.has_value()));
    }
    print_summary(o, totals, progress);
    return exit_status(totals);
}

// These words are the values of the "part" field in the JSON output of verify, so changing one
// changes what scripts read. Both passes over the frames share the word "frame". The return after
// the switch covers values outside the enumeration.
std::string part_name(StreamPart part) {
    switch (part) {
        case StreamPart::HEADER:
            return "header";
        case StreamPart::PREAMBLE:
            return "preamble";
        case StreamPart::PRESCAN:
        case StreamPart::FRAMES:
            return "frame";
        case StreamPart::FOOTER:
            return "footer";
        case StreamPart::END:
            return "end";
    }
    return "header";
}

// "frame 2 at byte 4242", "footer at byte 9000", "preamble at byte 77", or "header".
std::string where_text(const StreamCursor& at) {
    // A position in the header is given without an offset, matching the JSON object in run_verify,
    // which leaves "offset" out in that case.
    if (at.part == StreamPart::HEADER) {
        return "header";
    }
    std::string text = part_name(at.part);
    if (at.part == StreamPart::PRESCAN || at.part == StreamPart::FRAMES) {
        text += " " + std::to_string(at.frame);
    }
    return text + " at byte " + std::to_string(at.offset);
}

// Gathers all containers first, then obtains the secret, tries it on the first container and only
// then checks them one after another. A container that fails is counted and the loop goes on; a
// wrong secret or an interrupt ends it early, still with a summary.
int run_verify(const CliOptions& o, const std::vector<Target>& targets, const ExtFilter& exts) {
    // Everything is reported here, the findings of the inspection below included.
    apply_logging(false);
    const std::optional<fs::path> key_path =
        o.key_file ? std::optional(path_from_utf8(*o.key_file)) : std::nullopt;
    std::vector<fs::path> containers;
    for (const Target& t : targets) {
        if (!t.is_folder) {
            // A file named on the command line is checked whatever its name: reading it changes nothing.
            containers.push_back(t.path);
            continue;
        }
        // What the next job's start would finish or forget, told without changing anything.
        const JobStartReport pending = inspect_job_tree(t.path);
        // Written straight to standard error because the progress display is only created after
        // the credentials have been obtained.
        for (const std::string& text : pending.actions) {
            std::fprintf(stderr, "quillvane-cli: %s\n", printable(text).c_str());
        }
        for (const std::string& text : pending.warnings) {
            std::fprintf(stderr, "quillvane-cli: warning: %s\n", printable(text).c_str());
        }
        // The extension filter and the key file path matter only for folders; a file named
        // directly was already taken above without either.
        const std::vector<fs::path> found = collect_files(Job::DECRYPT, t.path, exts, key_path);
        // One folder without containers stops the command before anything is verified, even if
        // other PATHs have some, so a wrong folder cannot pass as a successful check.
        if (found.empty()) {
            throw SetupError(printable(t.given) + ": no containers to verify");
        }
        containers.insert(containers.end(), found.begin(), found.end());
    }
    const Credentials credentials = obtain_credentials(o, false);

    ProgressDisplay progress(progress_mode(o));
    Totals totals;
    const auto cancel_cb = [] { return InterruptWatch::interrupted(); };
    const auto on_bytes = [&](std::uint64_t done, std::uint64_t total) { progress.bytes(done, total); };
    // These pointers lead into credentials, and null stands for a secret that was not given.
    // credentials is declared before the cache and the loop that use them and so outlives both.
    const SecretBytes* password = credentials.password ? &*credentials.password : nullptr;
    const SecretBytes* filekey = credentials.filekey ? &*credentials.filekey : nullptr;
    // The master keys of this run only, so that containers sharing one derivation are checked at
    // key-file speed; a wrong secret is told after one derivation, before the first container.
    KeyCache keys(password, filekey, o.max_kdf_mib);
    if (!containers.empty()) {
        std::optional<std::string> refusal;
        // An interrupt during the derivation is not a refusal: it marks the totals cancelled, the
        // loop below then makes no turn, and the usual summary follows.
        try {
            refusal = precheck_first_container(containers.front(), keys, cancel_cb);
        } catch (const CancelledError&) {
            totals.cancelled = true;
        }
        // A refused secret counts as one failure however many containers there are: with 500 of
        // them the summary says 0 done and 1 failed, and no file objects are printed.
        if (refusal) {
            progress.message("quillvane-cli: " + printable(*refusal));
            totals.failed = 1;
            print_summary(o, totals, progress);
            return exit_status(totals);
        }
    }
    for (std::size_t i = 0; i < containers.size() && !totals.cancelled; ++i) {
        if (InterruptWatch::interrupted()) {
            totals.cancelled = true;
            break;
        }
        const fs::path& c = containers[i];
        progress.file_started(static_cast<int>(i + 1), static_cast<int>(containers.size()), path_utf8(c));
        // A fresh cursor for each container, declared outside the try so that the handler can
        // still read how far verify_file had come when it threw.
        StreamCursor at;
        Json r;
        r["type"] = "file";
        r["command"] = "verify";
        put_path(r, "path", c);
        try {
            const VerifyReport report = verify_file(c, password, filekey, cancel_cb, on_bytes, &at, &keys);
            // Counted only after verify_file has returned, so a container that throws is never in
            // both done and failed.
            ++totals.done;
            r["status"] = "ok";
            r["frames"] = report.frames;
            r["plaintext_bytes"] = report.plaintext_bytes;
            r["trailing_bytes"] = report.trailing_bytes;
            put_text(r, "name", report.name + report.ext);
            // Trailing bytes leave the container "ok" and do not touch the totals, so they do not
            // change the exit status. For a file of 1000 bytes with 24 trailing ones the text
            // names byte 976, the first one after the footer.
            if (report.trailing_bytes > 0) {
                const std::string warning = std::to_string(report.trailing_bytes) +
                                            " bytes after the footer at byte " +
                                            std::to_string(report.container_bytes - report.trailing_bytes) +
                                            " (not part of the container, never read)";
                r["warnings"] = Json::array({warning});
                progress.message("quillvane-cli: " + printable(path_utf8(c)) + ": warning: " + warning);
            }
            // The verdict goes to standard output as plain text only without --json, which keeps
            // that stream purely JSON otherwise. finish() comes first so that the verdict does not
            // land on an open progress line.
            if (!o.json) {
                progress.finish();
                write_stdout("OK      " + printable(path_utf8(c)));
            }
        } catch (const CancelledError&) {
            // Leaving the loop here skips the printing of r, so the container that was being read
            // is neither counted nor listed.
            totals.cancelled = true;
            break;
        } catch (const Error& e) {
            ++totals.failed;
            r["status"] = "failed";
            r["kind"] = e.kind();
            FailureDescription failure = describe_file_failure(e, c);
            // Only damage found in the frame pass gets its reason rebuilt with a frame number; in
            // other parts the reason from describe_file_failure stands.
            if (failure.cause == FailureCause::DAMAGED && at.part == StreamPart::FRAMES) {
                // The reason is given at.frame + 1, while where_text and the "frame" field use
                // at.frame itself: for a cursor at frame 2 the reason carries 3 and the other two
                // say 2.
                ReasonDetail where;
                where.frame = at.frame + 1;
                failure.reason = plain_reason(failure.cause, where);
            }
            put_text(r, "message", failure.message);
            put_text(r, "reason", failure.reason);
            put_text(r, "detail", failure.technical);
            r["part"] = part_name(at.part);
            if (at.part != StreamPart::HEADER) {
                r["offset"] = at.offset;
            }
            // The footer has a frame number in the object too, although where_text leaves it out
            // of the message. For the remaining parts the field is absent rather than zero.
            if (at.part == StreamPart::PRESCAN || at.part == StreamPart::FRAMES ||
                at.part == StreamPart::FOOTER) {
                r["frame"] = at.frame;
            }
            // An exception without text gives just its kind, with no colon left hanging after it.
            const std::string detail =
                std::string(e.kind()) + (e.what()[0] != '\0' ? ": " + std::string(e.what()) : "");
            progress.message("quillvane-cli: " + printable(path_utf8(c)) + ": " + detail + " (" +
                             where_text(at) + ")");
            if (!o.json) {
                progress.finish();
                write_stdout("FAILED  " + printable(path_utf8(c)));
            }
        }
        // Both outcomes meet here, so each container that was not cancelled yields exactly one
        // object, printed before the next one begins.
        if (o.json) {
            print_json_line(r);
        }
    }
    print_summary(o, totals, progress);
    return exit_status(totals);
}

// The containers that info shows: a file as given, a folder's containers in the order a job takes them.
std::vector<Target> info_targets(const std::vector<Target>& given) {
    std::vector<Target> out;
    for (const Target& t : given) {
        if (!t.is_folder) {
            out.push_back(t);
            continue;
        }
        // info applies neither an extension filter nor a key file path, so it lists what a plain
        // decrypt selection finds in the folder.
        const std::vector<fs::path> found = collect_files(Job::DECRYPT, t.path, std::nullopt, std::nullopt);
        if (found.empty()) {
            throw SetupError(printable(t.given) + ": no containers in this folder");
        }
        for (const fs::path& c : found) {
            // The container's own path takes the place of the typed text, so that later messages
            // name the container and not the folder it was found in.
            out.push_back(Target{path_utf8(c), c, false});
        }
    }
    return out;
}

// Needs no secret, since it shows only what can be read without one. Each target is handled on its
// own: an unreadable container is counted and reported, and the next one follows.
int run_info(const CliOptions& o, const std::vector<Target>& given) {
    const std::vector<Target> targets = info_targets(given);
    apply_logging(false);
    Totals totals;
    // With the mode OFF it shows no progress; it is here to carry the failure messages and because
    // print_summary expects one.
    ProgressDisplay progress(ProgressMode::OFF);
    for (const Target& t : targets) {
        Json r;
        r["type"] = "file";
        r["command"] = "info";
        put_path(r, "path", t.path);
        try {
            const ContainerInfo info = read_container_info(t.path);
            const EncHeader& h = info.header;
            ++totals.done;
            r["status"] = "ok";
            r["key_mode"] = h.mode == MODE_PASSWORD ? "password" : "key file";
            r["hidden_metadata"] = h.has_inner_meta;
            r["t"] = h.t;
            r["m"] = h.m;
            r["p"] = h.p;
            put_text(r, "name", h.name);
            put_text(r, "ext", h.ext);
            r["header_bytes"] = h.data_offset;
            r["container_bytes"] = info.container_bytes;
            // Figures that could not be read become null instead of being left out, so each
            // successful object has the same fields and a consumer can tell "unknown" from zero.
            r["chunk_bytes"] = info.chunk_bytes ? Json(*info.chunk_bytes) : Json(nullptr);
            r["frames"] = info.frames ? Json(*info.frames) : Json(nullptr);
            r["plaintext_bytes"] = info.plaintext_bytes ? Json(*info.plaintext_bytes) : Json(nullptr);
            // The object is complete at this point and the text form below is skipped, which keeps
            // standard output to JSON alone.
            if (o.json) {
                print_json_line(r);
                continue;
            }
            std::string text = printable(t.given) + "\n";
            text +=
                "  key mode:     " + std::string(h.mode == MODE_PASSWORD ? "password" : "key file") + "\n";
            text += "  Argon2id:     t " + std::to_string(h.t) + ", m " + std::to_string(h.m) + " KiB, p " +
                    std::to_string(h.p) +
                    (h.mode == MODE_PASSWORD ? "" : " (stored, unused with a key file)") + "\n";
            // The hidden wording appears only if the header is marked and both name and extension
            // are empty; a marked header that still carries either one has it shown.
            text += "  name:         " +
                    (h.has_inner_meta && h.name.empty() && h.ext.empty()
                         ? std::string("hidden inside the encrypted data")
                         : printable(h.name + h.ext)) +
                    "\n";
            text += "  chunk size:   " + (info.chunk_bytes ? human_bytes(*info.chunk_bytes) : "unreadable") +
                    "\n";
            text +=
                "  frames:       " + (info.frames ? std::to_string(*info.frames) : "no footer at the end") +
                "\n";
            text += "  plaintext:    " +
                    (info.plaintext_bytes ? std::to_string(*info.plaintext_bytes) + " bytes" +
                                                (h.has_inner_meta ? " (with the hidden name record)" : "")
                                          : "no footer at the end") +
                    "\n";
            text += "  container:    " + std::to_string(info.container_bytes) + " bytes\n";
            text += "  (the footer's figures are unverified without the secret: use verify)";
            write_stdout(text);
        } catch (const Error& e) {
            ++totals.failed;
            // The message is given with and without --json, while the object is added only with
            // it. It reuses r, so it keeps the type, command and path set before the read.
            progress.message("quillvane-cli: " + printable(t.given) + ": " + e.kind() + ": " + e.what());
            if (o.json) {
                r["status"] = "failed";
                r["kind"] = e.kind();
                put_text(r, "message", e.what());
                print_json_line(r);
            }
        }
    }
    // Without --json the blocks of text speak for themselves and no closing line is printed;
    // failures then show in their messages and in the exit status.
    if (o.json) {
        print_summary(o, totals, progress);
    }
    return exit_status(totals);
}

}  // namespace

int run_command(const CliOptions& o) {
    // Created outside the try so that it exists for the whole command and is still there while the
    // handlers below run.
    InterruptWatch watch;
    try {
        // Key generation is dealt with before check_paths, so its arguments are not held to the
        // rule that each PATH must already exist.
        if (o.command == Command::KEYGEN) {
            return run_keygen(o);
        }
        const std::vector<Target> targets = check_paths(o);
        switch (o.command) {
            case Command::ENCRYPT:
            case Command::DECRYPT:
                // filter_of runs only for the commands that use a filter, so an unusable --filter
                // is an error for encrypt, decrypt and verify but is not looked at for info.
                return run_job(o, targets, filter_of(o), watch);
            case Command::VERIFY:
                return run_verify(o, targets, filter_of(o));
            case Command::INFO:
                return run_info(o, targets);
            default:
                return EXIT_USAGE;
        }
    } catch (const SetupError& e) {
        std::fprintf(stderr, "quillvane-cli: %s\n", e.what());
        return EXIT_USAGE;
    } catch (const SetupInterrupted&) {
        std::fprintf(stderr, "quillvane-cli: interrupted\n");
        return EXIT_INTERRUPTED;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillvane-cli: %s\n", printable(e.what()).c_str());
        return EXIT_USAGE;
    }
}

}  // namespace quillvane::cli
