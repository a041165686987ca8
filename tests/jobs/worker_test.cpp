// The job core on a thread of its own, as the window runs it: the exact order of its events, the counts,
// cancellation at every point, the per-file failure descriptions and log lines, the critical path, and
// the folder tree it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "engine/support_pipeline.h"
#include "fs/intent_journal.h"
#include "jobs/failure.h"
#include "jobs/selection.h"
#include "jobs/support_worker.h"
#include "jobs/worker.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using test::FILEKEY;
using test::Hook;
using test::keyfile_config;
using test::PASSWORD;
using test::run_on_thread;
using test::TempDir;
using test::working_folder_leftovers;
using test::WRONG_PASSWORD;

// ---------------------------------------------------------------------------------------------------
// Signal sequences

// What the folder holds before the run.
enum class Setup {
    Empty,            // nothing but a stale temporary file in the working folder
    Plain,            // a.txt, b.txt, c.txt
    Containers,       // the same, encrypted with the key file
    PasswordOnly,     // the same, encrypted with a password (decrypted here with the wrong one)
    TamperedMiddle,   // Containers, with one ciphertext byte of the second container flipped
    TruncatedMiddle,  // Containers, the second cut inside the stream's chunk-size field
};

struct Prepared {
    std::vector<std::string> plain;       // plaintext names in selection order
    std::vector<std::string> containers;  // their container names, same order (decrypt setups only)
};

// The content of a.txt, b.txt or c.txt.
std::string content_of(const std::string& name) {
    return test::pattern_content(4096, static_cast<unsigned>(name[0] - 'a' + 1));
}

Prepared prepare(Setup setup, const fs::path& dir) {
    Prepared out;
    if (setup == Setup::Empty) {
        test::make_working_folder(dir);
        test::write_file(dir / ".tmp_secure" / "stale.tmp", "left by a crash");
        return out;
    }
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
    std::vector<std::pair<std::string, std::string>> pairs;  // (container, plaintext)
    for (std::size_t i = 0; i < names.size(); ++i) {
        test::write_file(dir / names[i], content_of(names[i]));
        if (setup == Setup::Plain) {
            out.plain.push_back(names[i]);
            continue;
        }
        const bool password = setup == Setup::PasswordOnly;
        const fs::path enc = encrypt_file(dir / names[i], password ? &PASSWORD : nullptr,
                                          password ? nullptr : &FILEKEY, test::fast_options())
                                 .container;
        pairs.emplace_back(file_name_utf8(enc), names[i]);
    }
    if (setup == Setup::Plain) {
        return out;
    }
    std::sort(pairs.begin(), pairs.end());  // hex names: the selection's order
    for (const auto& [enc, plain] : pairs) {
        out.containers.push_back(enc);
        out.plain.push_back(plain);
    }
    const fs::path middle = dir / out.containers[1];
    std::string bytes = test::read_file(middle);
    if (setup == Setup::TamperedMiddle) {
        bytes[bytes.size() - 200] = static_cast<char>(bytes[bytes.size() - 200] ^ 0x01);
    } else if (setup == Setup::TruncatedMiddle) {
        bytes.resize(static_cast<std::size_t>(parse_header(middle).data_offset) + STREAM_MAGIC.size() + 2);
    }
    test::write_file(middle, bytes);
    return out;
}

struct SequenceRow {
    const char* name;
    Job job;
    Setup setup;
    Hook hook;
    // "@k" stands for the name of the k-th selected file, "%k" for the plaintext name it holds.
    std::vector<std::string> expected;
    // Per selected file after the run: 'E' encrypted (container only), 'P' plaintext only.
    std::string after;
};

void PrintTo(const SequenceRow& row, std::ostream* os) {
    *os << row.name;
}

std::vector<std::string> file_ok(int i, int n) {
    const std::string at = "@" + std::to_string(i);
    return {"progress(" + std::to_string(i - 1) + "," + std::to_string(n) + "," + at + ")", "B",
            "progress(" + std::to_string(i) + "," + std::to_string(n) + "," + at + ")"};
}

std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

const std::vector<SequenceRow> SEQUENCE_ROWS = {
    {"nothing selected", Job::ENCRYPT, Setup::Empty, {}, {"started(0)", "finished(0,0,false)"}, ""},
    {"cancel with nothing selected is ignored",
     Job::DECRYPT,
     Setup::Empty,
     {Hook::CancelBeforeStart},
     {"started(0)", "finished(0,0,false)"},
     ""},
    {"encrypt, all succeed",
     Job::ENCRYPT,
     Setup::Plain,
     {},
     cat({{"started(3)"}, file_ok(1, 3), file_ok(2, 3), file_ok(3, 3), {"finished(3,0,false)"}}),
     "EEE"},
    {"decrypt, all succeed",
     Job::DECRYPT,
     Setup::Containers,
     {},
     cat({{"started(3)"}, file_ok(1, 3), file_ok(2, 3), file_ok(3, 3), {"finished(3,0,false)"}}),
     "PPP"},
    {"decrypt with the wrong password: the key check of the first container ends the job",
     Job::DECRYPT,
     Setup::PasswordOnly,
     {},
     {"started(3)", "status(The password or key does not open %1. Nothing was changed.)",
      "finished(0,0,false)"},
     "EEE"},
    {"tampered container in the middle",
     Job::DECRYPT,
     Setup::TamperedMiddle,
     {},
     cat({{"started(3)"},
          file_ok(1, 3),
          {"progress(1,3,@2)", "B", "failed(@2,Damaged or altered)",
           "status(Error: integrity/authentication failed (GCM/HMAC).)", "progress(2,3,@2)"},
          file_ok(3, 3),
          {"finished(2,1,false)"}}),
     "PEP"},
    {"truncated container: the pipeline's message with its one period",
     Job::DECRYPT,
     Setup::TruncatedMiddle,
     {},
     cat({{"started(3)"},
          file_ok(1, 3),
          {"progress(1,3,@2)", "failed(@2,Corrupted stream: chunk size)",
           "status(Error: Corrupted stream: chunk size.)", "progress(2,3,@2)"},
          file_ok(3, 3),
          {"finished(2,1,false)"}}),
     "PEP"},
    {"encrypt, cancel before the selection: it stops at its first entry",
     Job::ENCRYPT,
     Setup::Plain,
     {Hook::CancelBeforeStart},
     {"finished(0,0,true)"},
     "PPP"},
    {"decrypt, cancel before the selection: it stops at its first entry",
     Job::DECRYPT,
     Setup::Containers,
     {Hook::CancelBeforeStart},
     {"finished(0,0,true)"},
     "EEE"},
    {"encrypt, cancel during the second file",
     Job::ENCRYPT,
     Setup::Plain,
     {Hook::CancelOnFirstBytesOf, 2},
     cat({{"started(3)"}, file_ok(1, 3), {"progress(1,3,@2)", "B", "finished(1,0,true)"}}),
     "EPP"},
    {"decrypt, cancel during the second file",
     Job::DECRYPT,
     Setup::Containers,
     {Hook::CancelOnFirstBytesOf, 2},
     cat({{"started(3)"}, file_ok(1, 3), {"progress(1,3,@2)", "B", "finished(1,0,true)"}}),
     "PEE"},
    {"encrypt, cancel after the last poll of the last file",
     Job::ENCRYPT,
     Setup::Plain,
     {Hook::CancelAfterLastPollOf, 3},
     // The last file was published before the cancel was noticed: it counts as done.
     cat({{"started(3)"}, file_ok(1, 3), file_ok(2, 3), file_ok(3, 3), {"finished(3,0,true)"}}),
     "EEE"},
    {"decrypt, cancel after the last poll of the last file",
     Job::DECRYPT,
     Setup::Containers,
     {Hook::CancelAfterLastPollOf, 3},
     cat({{"started(3)"}, file_ok(1, 3), file_ok(2, 3), file_ok(3, 3), {"finished(3,0,true)"}}),
     "PPP"},
    {"cancel after the last file has returned is not noticed",
     Job::DECRYPT,
     Setup::Containers,
     {Hook::CancelOnProgress, 3},
     cat({{"started(3)"}, file_ok(1, 3), file_ok(2, 3), file_ok(3, 3), {"finished(3,0,false)"}}),
     "PPP"},
    {"a failed file, then a cancel",
     Job::DECRYPT,
     Setup::TamperedMiddle,
     {Hook::CancelOnStatus},
     cat({{"started(3)"},
          file_ok(1, 3),
          {"progress(1,3,@2)", "B", "failed(@2,Damaged or altered)",
           "status(Error: integrity/authentication failed (GCM/HMAC).)", "progress(2,3,@2)",
           "finished(1,1,true)"}}),
     "PEE"},
};

// Runs the row's job with up to `files_in_flight` files at once and checks its signals, the folder it
// leaves and its log.
void check_sequence(const SequenceRow& row, int files_in_flight) {
    TempDir dir;
    const Prepared prep = prepare(row.setup, dir.path());
    test::LogCapture log;

    JobSettings config = keyfile_config(row.job, dir.path(), files_in_flight);
    if (row.setup == Setup::PasswordOnly) {
        config.filekey.reset();
        config.password = WRONG_PASSWORD;
    }
    const std::vector<std::string> got = run_on_thread(std::move(config), row.hook);

    const std::vector<std::string>& names = row.job == Job::ENCRYPT ? prep.plain : prep.containers;
    std::vector<std::string> expected;
    for (std::string e : row.expected) {
        const std::size_t at = e.find('@');
        if (at != std::string::npos) {
            e.replace(at, 2, names.at(static_cast<std::size_t>(e[at + 1] - '1')));
        }
        const std::size_t plain_at = e.find('%');
        if (plain_at != std::string::npos) {
            e.replace(plain_at, 2, prep.plain.at(static_cast<std::size_t>(e[plain_at + 1] - '1')));
        }
        expected.push_back(e);
    }
    EXPECT_EQ(got, expected);

    // The folder: each file either encrypted or not, never both, never half; nothing left behind.
    ASSERT_EQ(row.after.size(), prep.plain.size());
    std::size_t encrypted = 0;
    for (std::size_t k = 0; k < row.after.size(); ++k) {
        SCOPED_TRACE(prep.plain[k]);
        const bool is_encrypted = row.after[k] == 'E';
        encrypted += is_encrypted ? 1 : 0;
        EXPECT_EQ(fs::exists(dir / prep.plain[k]), !is_encrypted);
        if (!is_encrypted) {
            EXPECT_EQ(test::read_file(dir / prep.plain[k]), content_of(prep.plain[k]));
        }
        if (!prep.containers.empty()) {
            EXPECT_EQ(fs::exists(dir / prep.containers[k]), is_encrypted);
        }
    }
    EXPECT_EQ(test::containers_in(dir.path()).size(), encrypted);
    EXPECT_EQ(working_folder_leftovers(dir.path()), std::vector<std::string>());

    // One warning line for the job refused for its key, and nothing else at that level.
    if (row.setup == Setup::PasswordOnly) {
        std::size_t warnings = 0;
        for (const std::string& line : log.lines()) {
            if (line.starts_with("WARNING")) {
                EXPECT_EQ(line, "WARNING: The password or key does not open " + prep.plain[0] +
                                    ". Nothing was changed.");
                ++warnings;
            }
        }
        EXPECT_EQ(warnings, 1U);
    }
    if (row.setup == Setup::TamperedMiddle) {
        EXPECT_TRUE(log.contains("ERROR: Error: integrity/authentication failed (GCM/HMAC)."));
    }
}

std::string row_test_name(const ::testing::TestParamInfo<SequenceRow>& row_info) {
    std::string n;
    for (const char c : std::string(row_info.param.name)) {
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return n;
}

class WorkerSequence : public ::testing::TestWithParam<SequenceRow> {};

TEST_P(WorkerSequence, SignalsAndFolder) {
    check_sequence(GetParam(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerSequence, ::testing::ValuesIn(SEQUENCE_ROWS), row_test_name);

// With several files in flight, every row whose outcome does not hang on the moment of a cancel sends
// the same signals and leaves the same folder as one file at a time.
std::vector<SequenceRow> rows_without_timed_cancel() {
    std::vector<SequenceRow> out;
    for (const SequenceRow& row : SEQUENCE_ROWS) {
        if (row.hook.kind == Hook::None || row.hook.kind == Hook::CancelBeforeStart) {
            out.push_back(row);
        }
    }
    return out;
}

class WorkerSequenceOverlapped : public ::testing::TestWithParam<SequenceRow> {};

TEST_P(WorkerSequenceOverlapped, SameSignalsAndFolderAsOneAtATime) {
    for (const int width : {4, 8}) {
        SCOPED_TRACE("files in flight: " + std::to_string(width));
        check_sequence(GetParam(), width);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerSequenceOverlapped, ::testing::ValuesIn(rows_without_timed_cancel()),
                         row_test_name);

// ---------------------------------------------------------------------------------------------------
// Failure messages

TEST(FailureDescription, DescribesEveryKind) {
    struct Row {
        const char* name;
        std::exception_ptr failure;
        std::string kind;
        bool warning;
        std::string message;  // the status line
        std::string reason;   // plain words
    };
    const fs::path file = "/job/sub/a.txt";
    const std::vector<Row> rows = {
        {"wrong key", std::make_exception_ptr(KCVError("Invalid password/key (KCV)")), "KCVError", true,
         "Error: invalid password/key (KCV).", "Wrong password or key"},
        {"the other kind of secret",
         std::make_exception_ptr(KeyModeError("File requires a password (password mode).")), "FormatError",
         false, "Error: File requires a password (password mode).", "Wrong password or key"},
        {"integrity, own text ignored", std::make_exception_ptr(IntegrityError("Stream digest mismatch.")),
         "IntegrityError", false, "Error: integrity/authentication failed (GCM/HMAC).", "Damaged or altered"},
        {"integrity without text", std::make_exception_ptr(IntegrityError()), "IntegrityError", false,
         "Error: integrity/authentication failed (GCM/HMAC).", "Damaged or altered"},
        {"cut short",
         std::make_exception_ptr(CutShortError("Corrupted stream: missing terminator and footer.")),
         "FormatError", false, "Error: Corrupted stream: missing terminator and footer.", "Cut short"},
        {"message ending in a period keeps one",
         std::make_exception_ptr(FormatError("Corrupted stream: chunk size.")), "FormatError", false,
         "Error: Corrupted stream: chunk size.", "Corrupted stream: chunk size"},
        {"empty message", std::make_exception_ptr(FormatError("")), "FormatError", false, "Error: .", ""},
        {"file system, text only", std::make_exception_ptr(IoError("[Errno 5] Input/output error: 'a.txt'")),
         "IoError", false, "Error: [Errno 5] Input/output error: 'a.txt'.",
         "[Errno 5] Input/output error: 'a.txt'"},
        {"no permission to read the file", std::make_exception_ptr(io_error_from_errno(EACCES, file)),
         "IoError", false, "Error: [Errno 13] Permission denied: '/job/sub/a.txt'.",
         "No permission to read /job/sub/a.txt"},
        {"no permission in its folder",
         std::make_exception_ptr(io_error_from_errno(EPERM, "/job/sub/.tmp_secure/x.tmp")), "IoError", false,
         "Error: [Errno 1] Operation not permitted: '/job/sub/.tmp_secure/x.tmp'.",
         "No permission to write in /job/sub"},
        {"disk full", std::make_exception_ptr(io_error_from_errno(ENOSPC, "/job/sub/.tmp_secure/x.tmp")),
         "IoError", false, "Error: [Errno 28] No space left on device: '/job/sub/.tmp_secure/x.tmp'.",
         "Disk full"},
        {"metadata too large", std::make_exception_ptr(MetaHeaderTooLargeError("too long")),
         "MetaHeaderTooLargeError", false, "Error: too long.", "too long"},
        {"internal", std::make_exception_ptr(InternalError("Argon2id failed")), "InternalError", false,
         "Error: Argon2id failed.", "Argon2id failed"},
        {"any other failure", std::make_exception_ptr(std::runtime_error("odd")), "Exception", false,
         "Error: odd.", "odd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            std::rethrow_exception(row.failure);
        } catch (const std::exception& e) {
            const FailureDescription d = describe_file_failure(e, file);
            EXPECT_EQ(d.kind, row.kind);
            EXPECT_EQ(d.warning, row.warning);
            EXPECT_EQ(d.message, row.message);
            EXPECT_EQ(d.reason, row.reason);
            EXPECT_EQ(d.technical, e.what());
        }
    }
}

TEST(FailureDescription, PlainReasonsOfEveryCause) {
    struct Row {
        FailureCause cause;
        ReasonDetail detail;
        std::string reason;
    };
    const auto frame = [](std::optional<std::uint64_t> f, std::optional<std::uint64_t> n) {
        ReasonDetail d;
        d.frame = f;
        d.frames = n;
        return d;
    };
    ReasonDetail own;
    own.own_words = "Name or extension too long.";
    ReasonDetail refused;
    refused.path = "/a/b.txt";
    const std::vector<Row> rows = {
        {FailureCause::WRONG_SECRET, {}, "Wrong password or key"},
        {FailureCause::DAMAGED, {}, "Damaged or altered"},
        {FailureCause::DAMAGED, frame(12, 40), "Damaged or altered (frame 12 of 40 fails its check)"},
        {FailureCause::DAMAGED, frame(3, std::nullopt), "Damaged or altered (frame 3 fails its check)"},
        {FailureCause::CUT_SHORT, {}, "Cut short"},
        {FailureCause::NO_PERMISSION, refused, "No permission to read /a/b.txt"},
        {FailureCause::DISK_FULL, {}, "Disk full"},
        {FailureCause::CHANGED_KEPT, {}, "Changed while it was being encrypted: both kept"},
        {FailureCause::NAME_NOT_ALLOWED, {}, "Name changed: not allowed on this system"},
        {FailureCause::OTHER, own, "Name or extension too long"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(plain_reason(row.cause, row.detail), row.reason);
    }
}

// A failed job: its message names the failure, whatever its kind.
TEST(FailureDescription, OfAWholeJob) {
    const IoError io("[Errno 5] Input/output error: 'x'");
    EXPECT_EQ(describe_job_failure(&io).message, "Critical error: [Errno 5] Input/output error: 'x'");
    EXPECT_EQ(describe_job_failure(nullptr).message, "Critical error: unknown failure");
}

// ---------------------------------------------------------------------------------------------------
// Critical path

// A worker whose selection or per-file step fails in a way the per-file handling does not take.
class FailingWorker : public Worker {
  public:
    enum class Where { Selection, SecondFile };
    FailingWorker(JobSettings c, Where where, std::exception_ptr failure)
        : Worker(std::move(c)), where_(where), failure_(std::move(failure)) {}
    JobSelection select_files() const override {
        if (where_ == Where::Selection) {
            std::rethrow_exception(failure_);
        }
        return Worker::select_files();
    }
    FileResult process_file(const fs::path& f, const BytesCallback& on_bytes) override {
        if (where_ == Where::SecondFile && f.filename() == "b.txt") {
            std::rethrow_exception(failure_);
        }
        return Worker::process_file(f, on_bytes);
    }

  private:
    Where where_;
    std::exception_ptr failure_;
};

TEST(WorkerCritical, EndsTheRunWithOneFinished) {
    using Where = FailingWorker::Where;
    struct Row {
        const char* name;
        Where where;
        std::exception_ptr failure;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"selection fails with IoError",
         Where::Selection,
         std::make_exception_ptr(IoError("[Errno 5] Input/output error: 'x'")),
         {"critical(Critical error: [Errno 5] Input/output error: 'x')", "finished(0,0,false)"}},
        {"selection fails with FormatError",
         Where::Selection,
         std::make_exception_ptr(FormatError("'Encrypt' is not a valid Job")),
         {"critical(Critical error: 'Encrypt' is not a valid Job)", "finished(0,0,false)"}},
        {"out of memory in the second file: the first still counts",
         Where::SecondFile,
         std::make_exception_ptr(std::bad_alloc()),
         {"started(3)", "progress(0,3,a.txt)", "B", "progress(1,3,a.txt)", "progress(1,3,b.txt)",
          "critical(Critical error: std::bad_alloc)", "finished(1,0,false)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        prepare(Setup::Plain, dir.path());
        test::LogCapture log;
        FailingWorker worker(keyfile_config(Job::ENCRYPT, dir.path()), row.where, row.failure);
        const std::vector<std::string> got = run_on_thread(worker);
        EXPECT_EQ(got, row.expected);
        EXPECT_TRUE(log.contains("ERROR: Critical error in worker"));
        // The files after the failure are left alone.
        EXPECT_TRUE(fs::exists(dir / "b.txt"));
        EXPECT_TRUE(fs::exists(dir / "c.txt"));
    }
}

// The line after "Critical error in worker" describes the failure.
TEST(WorkerCritical, LogsTheFailureDescription) {
    class Capture final : public LogSink {
      public:
        explicit Capture(std::vector<LogRecord>* out) : out_(out) {}
        void write(const LogRecord& r) override { out_->push_back(r); }

      private:
        std::vector<LogRecord>* out_;
    };
    std::vector<LogRecord> records;
    logger_detach_outputs();
    logger_set_suppressed(false);
    logger_attach(std::make_unique<Capture>(&records), LogLevel::Debug);
    TempDir dir;
    FailingWorker worker(keyfile_config(Job::ENCRYPT, dir.path()), FailingWorker::Where::Selection,
                         std::make_exception_ptr(IoError("disk gone")));
    JobEvents nobody;
    worker.run(nobody);
    logger_detach_outputs();
    // The failure, then the account the user is shown.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].message, "Critical error in worker");
    EXPECT_EQ(records[0].failure, describe_failure(IoError("disk gone")));
    EXPECT_EQ(records[1].level, LogLevel::Info);
    EXPECT_EQ(records[1].message, "Completed: 0 encrypted \u00b7 1 failed");
}

// ---------------------------------------------------------------------------------------------------
// Whole jobs on disk

struct RoundTripRow {
    const char* name;
    bool password;
    bool hide_metadata;
    bool backup;
    int files_in_flight = 1;
};

void PrintTo(const RoundTripRow& row, std::ostream* os) {
    *os << row.name;
}

class WorkerRoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

TEST_P(WorkerRoundTrip, EncryptsThenDecryptsTheTree) {
    const RoundTripRow& row = GetParam();
    TempDir dir;
    fs::create_directories(dir / "sub" / "deeper");
    const std::vector<std::pair<std::string, std::string>> originals = {
        {"a.txt", test::pattern_content(4096, 1)},
        {"notes.md", ""},
        {"sub/report.pdf", test::pattern_content(70000, 2)},
        {"sub/deeper/.bashrc", "export X=1\n"},
    };
    for (const auto& [rel, content] : originals) {
        test::write_file(dir / rel, content);
    }
    test::make_working_folder(dir.path());
    test::write_file(dir / ".tmp_secure" / "stale.tmp", "left by a crash");

    auto config_for = [&](Job job) {
        JobSettings c = keyfile_config(job, dir.path(), row.files_in_flight);
        if (row.password) {
            c.filekey.reset();
            c.password = PASSWORD;
        }
        c.hide_metadata = row.hide_metadata;
        c.backup_enabled = row.backup;
        c.chunk_bytes = 16384;  // several frames for the larger file
        return c;
    };
    // Every container below the job folder, backups aside.
    auto containers_below = [&] {
        std::vector<fs::path> out;
        for (const std::string& e : test::files(dir.path())) {
            if (e.ends_with(".enc") && !e.starts_with("backup/")) {
                out.push_back(dir / e);
            }
        }
        return out;
    };

    std::vector<std::string> got = run_on_thread(config_for(Job::ENCRYPT));
    EXPECT_EQ(got.back(), "finished(4,0,false)");
    // Only containers remain, one beside each input; no plaintext, nothing in a working folder.
    for (const std::string& e : test::files(dir.path())) {
        if (!e.ends_with("/") && !e.starts_with("backup/")) {
            EXPECT_TRUE(e.ends_with(".enc")) << e;
        }
    }
    const std::vector<fs::path> containers = containers_below();
    EXPECT_EQ(containers.size(), originals.size());
    EXPECT_EQ(test::containers_in(dir / "sub" / "deeper").size(), 1U);
    EXPECT_EQ(working_folder_leftovers(dir.path()), std::vector<std::string>());
    // The job's settings reached the pipeline: parameters and where the names are kept.
    for (const fs::path& c : containers) {
        const EncHeader h = parse_header(c);
        EXPECT_EQ(h.mode, row.password ? MODE_PASSWORD : MODE_FILEKEY);
        EXPECT_EQ(h.has_inner_meta, row.hide_metadata);
        EXPECT_EQ(h.name.empty(), row.hide_metadata);
        if (row.password) {
            EXPECT_EQ(std::make_tuple(h.t, h.m, h.p), std::make_tuple(1U, 32768U, 1U));
        }
    }
    // Backups repeat the relative paths below the job folder.
    for (const auto& [rel, content] : originals) {
        EXPECT_EQ(fs::exists(dir / "backup" / rel), row.backup) << rel;
        if (row.backup) {
            EXPECT_EQ(test::read_file(dir / "backup" / rel), content) << rel;
        }
    }

    got = run_on_thread(config_for(Job::DECRYPT));
    EXPECT_EQ(got.back(), "finished(4,0,false)");
    std::set<std::string> expected = {"sub/", "sub/deeper/"};
    for (const auto& [rel, content] : originals) {
        expected.insert(rel);
        EXPECT_EQ(test::read_file(dir / rel), content) << rel;
    }
    // The containers went through the job folder's working folder and are gone; with backups on, a
    // copy of each sits in the backup tree.
    std::set<std::string> left;
    for (const std::string& e : test::files(dir.path())) {
        if (!e.starts_with("backup/")) {
            left.insert(e);
        }
    }
    EXPECT_EQ(left, expected);
    for (const fs::path& c : containers) {
        EXPECT_EQ(fs::exists(dir / "backup" / fs::relative(c, dir.path())), row.backup) << c;
    }
    EXPECT_EQ(working_folder_leftovers(dir.path()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Modes, WorkerRoundTrip,
                         ::testing::Values(RoundTripRow{"keyfile", false, false, false},
                                           RoundTripRow{"password_hidden_metadata", true, true, false},
                                           RoundTripRow{"keyfile_backups", false, false, true},
                                           RoundTripRow{"keyfile_four_in_flight", false, false, false, 4},
                                           RoundTripRow{"hidden_metadata_backups_eight_in_flight", false,
                                                        true, true, 8}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// A container on another volume than the job folder cannot be moved into the job folder's working
// folder after decryption: it stays beside its output, and the file still counts as done.
// The container goes through the working folder of its own folder, on its own volume, and every
// working folder of the tree is gone at the end.
TEST(WorkerDiscard, ContainerOnAnotherVolumeGoesThroughItsOwnWorkingFolder) {
    TempDir dir;
    test::TmpfsMount other(dir / "other", 1 << 20);
    if (!other.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    test::write_file(dir / "other" / "note.txt", "on the second volume");
    const fs::path enc =
        encrypt_file(dir / "other" / "note.txt", nullptr, &FILEKEY, test::fast_options()).container;

    const std::vector<std::string> got = run_on_thread(keyfile_config(Job::DECRYPT, dir.path()));
    EXPECT_EQ(got.back(), "finished(1,0,false)");
    EXPECT_EQ(test::read_file(dir / "other" / "note.txt"), "on the second volume");
    EXPECT_FALSE(fs::exists(enc));
    EXPECT_FALSE(fs::exists(dir / "other" / ".tmp_secure"));
    EXPECT_FALSE(fs::exists(dir / ".tmp_secure"));
}

// Leftovers of an interrupted job in working folders at every depth: the job recovers the record,
// deletes every temporary (a partial plaintext among them) and removes the emptied working folders.
TEST(WorkerRecovery, EveryWorkingFolderOfTheTreeIsRecoveredAndTidied) {
    TempDir dir;
    const fs::path deep = dir / "a" / "b";
    test::make_working_folder(deep);
    test::make_working_folder(dir.path());
    test::write_file(deep / ".tmp_secure" / "0f0f.tmp", "partial plaintext");
    test::write_file(dir / ".tmp_secure" / "1e1e.tmp", "a stale container");
    // An encryption interrupted after its rename: the container is there, and so is the input.
    test::write_file(deep / "left.txt", "both are here");
    const fs::path enc = encrypt_file(deep / "left.txt", nullptr, &FILEKEY, test::fast_options()).container;
    test::write_file(deep / "left.txt", "both are here");
    fs::copy_file(deep / "left.txt", dir / "kept.txt");
    const auto in_id = os::link_status(deep / "left.txt")->identity;
    write_intent(Intent{deep, "left.txt", enc.filename(), in_id, os::link_status(enc)->identity});

    test::LogCapture log;
    const std::vector<std::string> got = run_on_thread(keyfile_config(Job::ENCRYPT, dir.path()));
    // kept.txt is the only file left to encrypt; left.txt was finished by the recovery, not again.
    EXPECT_EQ(got.back(), "finished(1,0,false)");
    EXPECT_FALSE(fs::exists(deep / "left.txt"));
    EXPECT_TRUE(fs::exists(enc));
    EXPECT_EQ(working_folder_leftovers(dir.path()), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(deep / ".tmp_secure"));
    EXPECT_FALSE(fs::exists(dir / ".tmp_secure"));
    const std::string line = "INFO: Recovered an interrupted job: removed " + (deep / "left.txt").string() +
                             ", replaced by " + enc.string();
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
}

// A publish by link + unlink interrupted between the two leaves a second link in a working folder:
// that file is still the user's only copy and is selected, unlike a hard link of the user's.
TEST(WorkerSelection, ASecondLinkInOurWorkingFolderIsOurs) {
    TempDir dir;
    fs::create_directories(dir / "sub" / ".tmp_secure");
    test::write_file(dir / "sub" / "ours.txt", "x");
    fs::create_hard_link(dir / "sub" / "ours.txt", dir / "sub" / ".tmp_secure" / "abc.tmp");
    test::write_file(dir / "sub" / "users.txt", "y");
    fs::create_hard_link(dir / "sub" / "users.txt", dir / "sub" / "users-link.txt");
    EXPECT_TRUE(extra_links_are_ours(dir / "sub" / "ours.txt", dir.path()));
    EXPECT_FALSE(extra_links_are_ours(dir / "sub" / "users.txt", dir.path()));
    const auto selected = collect_files(Job::ENCRYPT, dir.path(), std::nullopt, std::nullopt);
    EXPECT_EQ(selected, std::vector<fs::path>{dir / "sub" / "ours.txt"});
}

// ---------------------------------------------------------------------------------------------------
// Several small files at once

// What a worker's helpers did, kept apart from the worker, which is deleted when its thread ends.
struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> started;  // file names, in the order their runs began
    std::set<std::string> ended;       // returned or failed
    std::map<std::string, std::thread::id> thread_of;
    std::atomic<int> active{0};
    std::atomic<int> most_at_once{0};
    std::thread::id worker_thread;  // where started() was sent
    std::atomic<bool> signal_elsewhere{false};
    int active_at_finish = -1;
    // Every signal as sent: "p <current> <name>", "b <done> <total>", "f", "s", "end".
    std::vector<std::string> events;

    // Waits (10 s at most) until `ready` holds; false when it never did.
    bool wait_for(const std::function<bool()>& ready) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), ready);
    }
};

// Notes into a Watch every event as it is delivered, and on which thread.
class WatchTap final : public JobEvents {
  public:
    explicit WatchTap(std::shared_ptr<Watch> watch) : w_(std::move(watch)) {}
    void job_started(int) override { w_->worker_thread = std::this_thread::get_id(); }
    void file_started(const FileStart& f) override {
        note("p " + std::to_string(f.index - 1) + " " + file_name_utf8(f.path));
    }
    void file_bytes(std::uint64_t done, std::uint64_t total) override {
        note("b " + std::to_string(done) + " " + std::to_string(total));
    }
    void file_finished(const FileDone& f) override {
        note("p " + std::to_string(f.index) + " " + file_name_utf8(f.path));
    }
    void file_failed(const FileFailed& f) override {
        note("f");
        note("s");
        note("p " + std::to_string(f.index) + " " + file_name_utf8(f.path));
    }
    void job_finished(const JobAccount&) override {
        note("end");
        w_->active_at_finish = w_->active.load();
    }

  private:
    void note(std::string event) {
        if (std::this_thread::get_id() != w_->worker_thread) {
            w_->signal_elsewhere = true;
        }
        w_->events.push_back(std::move(event));
    }
    std::shared_ptr<Watch> w_;
};

// A worker that runs chosen files its own way before (or instead of) their real pipeline; its helpers
// note into a Watch what they did.
class ScriptedWorker : public Worker {
  public:
    struct Script {
        std::function<void(ScriptedWorker&)> before;  // on the file's thread, before its pipeline
        std::exception_ptr failure;                   // raised instead of running the pipeline
    };

    ScriptedWorker(JobSettings c, std::shared_ptr<Watch> watch, std::map<std::string, Script> scripts)
        : Worker(std::move(c)), watch_(std::move(watch)), scripts_(std::move(scripts)) {}

    FileResult process_file(const fs::path& f, const BytesCallback& on_bytes) override {
        const std::string name = file_name_utf8(f);
        // Counted as running before it is seen as started, so that a file that waits for the others
        // to start finds them all counted.
        const int now = ++watch_->active;
        int most = watch_->most_at_once.load();
        while (now > most && !watch_->most_at_once.compare_exchange_weak(most, now)) {
        }
        {
            std::lock_guard guard(watch_->lock);
            watch_->started.push_back(name);
            watch_->thread_of[name] = std::this_thread::get_id();
        }
        watch_->changed.notify_all();
        struct Leave {
            Watch& w;
            std::string name;
            ~Leave() {
                --w.active;
                {
                    std::lock_guard guard(w.lock);
                    w.ended.insert(name);
                }
                w.changed.notify_all();
            }
        } leave{*watch_, name};
        const auto it = scripts_.find(name);
        if (it != scripts_.end()) {
            if (it->second.before) {
                it->second.before(*this);
            }
            if (it->second.failure) {
                std::rethrow_exception(it->second.failure);
            }
        }
        return Worker::process_file(f, on_bytes);
    }

    Watch& watch() { return *watch_; }

  private:
    std::shared_ptr<Watch> watch_;
    std::map<std::string, Script> scripts_;
};

// Runs a scripted worker as the window runs a job, its events noted into `watch` too.
std::vector<std::string> run_scripted(JobSettings c, const std::shared_ptr<Watch>& watch,
                                      std::map<std::string, ScriptedWorker::Script> scripts) {
    ScriptedWorker worker(std::move(c), watch, std::move(scripts));
    WatchTap tap(watch);
    return run_on_thread(worker, {}, {}, &tap);
}

// Scripts that wait on other files or on the cancel; a wait that times out fails the test.
ScriptedWorker::Script after_ended(std::vector<std::string> names, bool then_cancel = false) {
    return {[names, then_cancel](ScriptedWorker& w) {
                const bool ok = w.watch().wait_for([&] {
                    return std::all_of(names.begin(), names.end(),
                                       [&](const std::string& n) { return w.watch().ended.count(n) != 0; });
                });
                EXPECT_TRUE(ok) << "the files waited for never ended";
                if (then_cancel) {
                    w.cancel();
                }
            },
            nullptr};
}

ScriptedWorker::Script after_cancel() {
    return {[](ScriptedWorker& w) {
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!w.cancel_requested() && std::chrono::steady_clock::now() < give_up) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                EXPECT_TRUE(w.cancel_requested());
            },
            nullptr};
}

ScriptedWorker::Script sleeping(int ms) {
    return {[ms](ScriptedWorker&) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }, nullptr};
}

ScriptedWorker::Script failing(std::exception_ptr failure) {
    return {nullptr, std::move(failure)};
}

// `count` plaintext files f0, f1, ... in `dir`, file k of `size(k)` bytes; for a decryption, each
// encrypted with the key file. Returns the selected names in selection order and the plaintext of
// each name.
struct Batch {
    std::vector<std::string> names;
    std::map<std::string, std::string> plain_of;  // selected name -> plaintext
    std::map<std::string, std::string> plain_name_of;
};

Batch make_batch(Job job, const fs::path& dir, int count, const std::function<std::size_t(int)>& size) {
    Batch b;
    for (int k = 0; k < count; ++k) {
        const std::string name = "f" + std::to_string(k) + ".bin";
        const std::string content = test::pattern_content(size(k), static_cast<unsigned>(k + 1));
        test::write_file(dir / name, content);
        std::string selected = name;
        if (job == Job::DECRYPT) {
            selected =
                file_name_utf8(encrypt_file(dir / name, nullptr, &FILEKEY, test::fast_options()).container);
        }
        b.plain_of[selected] = content;
        b.plain_name_of[selected] = name;
    }
    for (const fs::path& f : collect_files(job, dir, std::nullopt, std::nullopt)) {
        b.names.push_back(file_name_utf8(f));
    }
    return b;
}

// The signals of file `i` (1-based) of `n` that succeeded, as run_on_thread reports them.
std::vector<std::string> ok_signals(int i, int n, const std::string& name) {
    return {"progress(" + std::to_string(i - 1) + "," + std::to_string(n) + "," + name + ")", "B",
            "progress(" + std::to_string(i) + "," + std::to_string(n) + "," + name + ")"};
}

// Every byte figure sent between the two progress signals of a file is that file's: its total is the
// file's size.
void expect_bytes_of_their_own_file(const Watch& watch, const std::map<std::string, std::size_t>& size_of) {
    std::string current;
    for (const std::string& e : watch.events) {
        if (e.starts_with("p ")) {
            current = e.substr(e.find(' ', 2) + 1);
        } else if (e.starts_with("b ")) {
            const std::size_t total = std::stoull(e.substr(e.find(' ', 2) + 1));
            EXPECT_EQ(total, size_of.at(current)) << e << " during " << current;
        }
    }
}

struct OverlapRow {
    const char* name;
    Job job;
    int files_in_flight;
};

// Eight files of distinct sizes in one folder; the first is slow, so the ones after it end first, and
// the third fails. The signals still come from the worker's thread, file after file, each file's
// bytes between its own progress signals; the failure is that file's alone.
TEST(WorkerOverlap, SignalsInFileOrderFromTheWorkerThread) {
    const std::vector<OverlapRow> rows = {
        {"encrypt, four in flight", Job::ENCRYPT, 4},
        {"encrypt, eight in flight", Job::ENCRYPT, 8},
        {"decrypt, four in flight", Job::DECRYPT, 4},
    };
    for (const OverlapRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const auto size = [](int k) { return static_cast<std::size_t>(1000 * (k + 1) + k); };
        const Batch b = make_batch(row.job, dir.path(), 8, size);
        const int n = static_cast<int>(b.names.size());
        ASSERT_EQ(n, 8);
        auto watch = std::make_shared<Watch>();
        std::map<std::string, ScriptedWorker::Script> scripts;
        scripts[b.names[0]] = sleeping(150);
        scripts[b.names[2]] = failing(std::make_exception_ptr(IoError("[Errno 5] Input/output error: 'x'")));
        test::LogCapture log;
        const std::vector<std::string> got =
            run_scripted(keyfile_config(row.job, dir.path(), row.files_in_flight), watch, scripts);

        std::vector<std::string> expected = {"started(8)"};
        for (int i = 1; i <= n; ++i) {
            const std::string& name = b.names[static_cast<std::size_t>(i - 1)];
            if (i == 3) {
                expected.insert(
                    expected.end(),
                    {"progress(2,8," + name + ")", "failed(" + name + ",[Errno 5] Input/output error: 'x')",
                     "status(Error: [Errno 5] Input/output error: 'x'.)", "progress(3,8," + name + ")"});
                continue;
            }
            const std::vector<std::string> ok = ok_signals(i, n, name);
            expected.insert(expected.end(), ok.begin(), ok.end());
        }
        expected.push_back("finished(7,1,false)");
        EXPECT_EQ(got, expected);

        EXPECT_FALSE(watch->signal_elsewhere);
        EXPECT_GT(watch->most_at_once.load(), 1);
        EXPECT_LE(watch->most_at_once.load(), row.files_in_flight);
        EXPECT_EQ(watch->active_at_finish, 0);
        for (const auto& [name, thread] : watch->thread_of) {
            EXPECT_NE(thread, watch->worker_thread) << name;
        }
        std::map<std::string, std::size_t> size_of;
        for (const auto& [name, plain] : b.plain_of) {
            size_of[name] = plain.size();
        }
        expect_bytes_of_their_own_file(*watch, size_of);

        // Every file but the failed one is in its target form; the failed one is untouched.
        for (std::size_t k = 0; k < b.names.size(); ++k) {
            const std::string& name = b.names[k];
            const bool done = k != 2;
            const std::string& plain_name = b.plain_name_of.at(name);
            EXPECT_EQ(fs::exists(dir / plain_name), row.job == Job::ENCRYPT ? !done : done) << plain_name;
            if (fs::exists(dir / plain_name)) {
                EXPECT_EQ(test::read_file(dir / plain_name), b.plain_of.at(name));
            }
        }
        EXPECT_EQ(test::containers_in(dir.path()).size(), row.job == Job::ENCRYPT ? 7U : 1U);
        EXPECT_EQ(working_folder_leftovers(dir.path()), std::vector<std::string>());
        EXPECT_TRUE(log.contains("ERROR: Error: [Errno 5] Input/output error: 'x'."));
    }
}

// A large file waits until the small ones before it are done, runs alone on the worker's thread and
// reports its bytes as they come; the small ones after it run beside each other again.
TEST(WorkerOverlap, ALargeFileRunsAloneOnTheWorkerThread) {
    TempDir dir;
    const auto size = [](int k) { return k == 2 ? std::size_t{SMALL_FILE_BYTES + 4096} : std::size_t{5000}; };
    const Batch b = make_batch(Job::ENCRYPT, dir.path(), 6, size);
    const std::string large = "f2.bin";
    auto watch = std::make_shared<Watch>();
    auto alone = std::make_shared<int>(-1);
    std::map<std::string, ScriptedWorker::Script> scripts;
    scripts[large] = {[alone](ScriptedWorker& w) { *alone = w.watch().active.load(); }, nullptr};
    scripts["f4.bin"] = after_ended({"f5.bin"});  // f4 and f5 overlap: f5 ends first
    JobSettings config = keyfile_config(Job::ENCRYPT, dir.path(), 4);
    config.chunk_bytes = 65536;
    const std::vector<std::string> got = run_scripted(std::move(config), watch, scripts);

    EXPECT_EQ(got.back(), "finished(6,0,false)");
    EXPECT_EQ(*alone, 1);
    EXPECT_FALSE(watch->signal_elsewhere);
    EXPECT_EQ(watch->active_at_finish, 0);
    for (const auto& [name, thread] : watch->thread_of) {
        EXPECT_EQ(thread == watch->worker_thread, name == large) << name;
    }
    // Live figures for the large file: several between its progress signals.
    int large_figures = 0;
    bool in_large = false;
    for (const std::string& e : watch->events) {
        if (e.starts_with("p ")) {
            in_large = e.ends_with(" " + large) && e.starts_with("p 2 ");
        } else if (e.starts_with("b ") && in_large) {
            ++large_figures;
        }
    }
    EXPECT_GT(large_figures, 2);
    std::map<std::string, std::size_t> size_of;
    for (const auto& [name, plain] : b.plain_of) {
        size_of[name] = plain.size();
    }
    expect_bytes_of_their_own_file(*watch, size_of);
    EXPECT_EQ(test::containers_in(dir.path()).size(), 6U);
}

// A password job derives a key with much memory for each file: it runs one file at a time on the
// worker's thread, whatever the number of files in flight.
TEST(WorkerOverlap, APasswordJobRunsOneFileAtATime) {
    TempDir dir;
    make_batch(Job::ENCRYPT, dir.path(), 3, [](int) { return std::size_t{100}; });
    JobSettings config = keyfile_config(Job::ENCRYPT, dir.path(), 8);
    config.filekey.reset();
    config.password = PASSWORD;
    auto watch = std::make_shared<Watch>();
    const std::vector<std::string> got = run_scripted(std::move(config), watch, {});
    EXPECT_EQ(got.back(), "finished(3,0,false)");
    EXPECT_EQ(watch->most_at_once.load(), 1);
    for (const auto& [name, thread] : watch->thread_of) {
        EXPECT_EQ(thread, watch->worker_thread) << name;
    }
}

// A cancel while files are in flight: nothing starts after it, the files in flight finish and are
// reported in turn, and the account holds exactly what was published: a file whose output was published
// before the cancel counts as done, even when an earlier one was cancelled.
TEST(WorkerOverlap, CancelCountsExactlyWhatWasPublished) {
    struct Row {
        const char* name;
        Job job;
        std::map<int, ScriptedWorker::Script> scripts;  // by position in the selection
        std::string after;                              // per file: 'D' in its target form, '-' untouched
    };
    const std::vector<Row> rows = {
        {"encrypt: the files in flight beside the cancelled one see the cancel",
         Job::ENCRYPT,
         {{1, after_ended({"f0.bin"}, true)}, {2, after_cancel()}, {3, after_cancel()}, {4, after_cancel()}},
         "D-----"},
        {"encrypt: a later file published before the cancel is counted",
         Job::ENCRYPT,
         {{1, after_ended({"f0.bin", "f2.bin"}, true)}, {3, after_cancel()}, {4, after_cancel()}},
         "D-D---"},
        {"decrypt: the files in flight beside the cancelled one see the cancel",
         Job::DECRYPT,
         {{2, after_cancel()}, {3, after_cancel()}, {4, after_cancel()}},
         "D-----"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const Batch b = make_batch(row.job, dir.path(), 6, [](int) { return std::size_t{3000}; });
        std::map<std::string, ScriptedWorker::Script> scripts;
        for (const auto& [k, script] : row.scripts) {
            scripts[b.names[static_cast<std::size_t>(k)]] = script;
        }
        if (row.job == Job::DECRYPT) {
            // Container names are random: wait for whichever is first.
            scripts[b.names[1]] = after_ended({b.names[0]}, true);
        }
        auto watch = std::make_shared<Watch>();
        const std::vector<std::string> got =
            run_scripted(keyfile_config(row.job, dir.path(), 4), watch, scripts);

        // The first file is reported done; every file that ran is reported in turn; the account counts
        // the published ones.
        std::vector<std::string> expected = {"started(6)"};
        const std::vector<std::string> first = ok_signals(1, 6, b.names[0]);
        expected.insert(expected.end(), first.begin(), first.end());
        ASSERT_GE(got.size(), expected.size());
        EXPECT_EQ(
            std::vector<std::string>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
        const auto published = std::count(row.after.begin(), row.after.end(), 'D');
        EXPECT_EQ(got.back(), "finished(" + std::to_string(published) + ",0,true)");
        for (const std::string& event : got) {
            EXPECT_NE(event, "progress(5,6," + b.names[5] + ")") << "the sixth file started after the cancel";
        }

        // Four files started at once. The fifth may start when the first is reported, just before the
        // cancel (it then waits for the cancel and sees it); the sixth would start only after the
        // cancelled second was reported, and never does.
        std::set<std::string> started(watch->started.begin(), watch->started.end());
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(started.count(b.names[k]), 1U) << b.names[k];
        }
        EXPECT_EQ(started.count(b.names[5]), 0U);
        EXPECT_EQ(watch->active_at_finish, 0);
        EXPECT_FALSE(watch->signal_elsewhere);

        for (std::size_t k = 0; k < b.names.size(); ++k) {
            const std::string& name = b.names[k];
            const bool done = row.after[k] == 'D';
            const std::string& plain_name = b.plain_name_of.at(name);
            SCOPED_TRACE(plain_name);
            EXPECT_EQ(fs::exists(dir / plain_name), row.job == Job::ENCRYPT ? !done : done);
            if (row.job == Job::DECRYPT) {
                EXPECT_EQ(fs::exists(dir / name), !done);
            }
        }
        EXPECT_EQ(working_folder_leftovers(dir.path()), std::vector<std::string>());
    }
}

// Out of memory, or a failure that is no exception, in a file that runs beside others ends the run
// as it does one file at a time: the critical report and one finished(), sent only once every
// helper has ended.
TEST(WorkerOverlap, AFailureOutsideTheFileEndsTheRunAfterEveryHelper) {
    struct Row {
        const char* name;
        std::exception_ptr failure;
        std::string status;
    };
    const std::vector<Row> rows = {
        {"out of memory", std::make_exception_ptr(std::bad_alloc()),
         "critical(Critical error: std::bad_alloc)"},
        {"not an exception", std::make_exception_ptr(42), "critical(Critical error: unknown failure)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const Batch b = make_batch(Job::ENCRYPT, dir.path(), 4, [](int) { return std::size_t{2000}; });
        auto watch = std::make_shared<Watch>();
        std::map<std::string, ScriptedWorker::Script> scripts;
        scripts["f1.bin"] = failing(row.failure);
        scripts["f2.bin"] = sleeping(200);  // still running when the failure is reported
        test::LogCapture log;
        const std::vector<std::string> got =
            run_scripted(keyfile_config(Job::ENCRYPT, dir.path(), 4), watch, scripts);
        std::vector<std::string> expected = {"started(4)"};
        const std::vector<std::string> first = ok_signals(1, 4, "f0.bin");
        expected.insert(expected.end(), first.begin(), first.end());
        expected.insert(expected.end(), {"progress(1,4,f1.bin)", row.status, "finished(1,0,false)"});
        EXPECT_EQ(got, expected);
        EXPECT_EQ(watch->active_at_finish, 0);
        EXPECT_EQ(watch->ended.size(), 4U);
        EXPECT_TRUE(log.contains("ERROR: Critical error in worker"));
        EXPECT_TRUE(fs::exists(dir / "f1.bin"));
        EXPECT_EQ(working_folder_leftovers(dir.path()), std::vector<std::string>());
    }
}

// Containers of one folder that all carry the same original name, decrypted together (all started
// before any goes on): every plaintext arrives, under the name and its numbered forms, none lost.
TEST(WorkerOverlap, ContainersOfOneNameInOneFolderAllArrive) {
    constexpr int COUNT = 6;
    for (const bool hide : {false, true}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(hide ? "hidden names" : "clear names") + ", round " +
                         std::to_string(round));
            TempDir dir;
            std::multiset<std::string> originals;
            for (int k = 0; k < COUNT; ++k) {
                const std::string content =
                    test::pattern_content(2000 + static_cast<std::size_t>(k), static_cast<unsigned>(k + 1));
                test::write_file(dir / "a.txt", content);
                EncryptOptions o = test::fast_options();
                o.hide_metadata = hide;
                encrypt_file(dir / "a.txt", nullptr, &FILEKEY, o);
                originals.insert(content);
            }
            ASSERT_EQ(test::containers_in(dir.path()).size(), static_cast<std::size_t>(COUNT));
            // Every file waits until all have started, so that all look for a free name together.
            ScriptedWorker::Script together = {
                [](ScriptedWorker& w) {
                    EXPECT_TRUE(w.watch().wait_for([&] { return w.watch().started.size() == COUNT; }));
                },
                nullptr};
            std::map<std::string, ScriptedWorker::Script> scripts;
            for (const fs::path& c : test::containers_in(dir.path())) {
                scripts[file_name_utf8(c)] = together;
            }
            auto watch = std::make_shared<Watch>();
            JobSettings config = keyfile_config(Job::DECRYPT, dir.path(), 8);
            const std::vector<std::string> got = run_scripted(std::move(config), watch, scripts);
            EXPECT_EQ(got.back(), "finished(" + std::to_string(COUNT) + ",0,false)");
            EXPECT_EQ(watch->most_at_once.load(), COUNT);

            std::set<std::string> names;
            std::multiset<std::string> contents;
            for (const std::string& e : test::files(dir.path())) {
                names.insert(e);
                contents.insert(test::read_file(dir / e));
            }
            EXPECT_EQ(names, (std::set<std::string>{"a.txt", "a (1).txt", "a (2).txt", "a (3).txt",
                                                    "a (4).txt", "a (5).txt"}));
            EXPECT_EQ(contents, originals);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Construction and the end of a run

TEST(WorkerConstruction, ResolvesTheLoadedKeyPath) {
    TempDir dir;
    const fs::path real = fs::canonical(dir.path()) / "real";
    fs::create_directory(real);
    test::write_file(real / "k.key", std::string(32, 'k'));
    fs::create_directory_symlink(real, dir / "link");

    struct CwdGuard {
        fs::path saved = fs::current_path();
        ~CwdGuard() { fs::current_path(saved); }
    } guard;
    fs::current_path(dir.path());

    struct Row {
        const char* name;
        std::optional<fs::path> given;
        std::optional<fs::path> stored;
    };
    const std::vector<Row> rows = {
        {"none", std::nullopt, std::nullopt},
        {"through a link", dir / "link" / "k.key", real / "k.key"},
        {"relative, through a link", fs::path("link") / "k.key", real / "k.key"},
        {"missing tail kept", dir / "link" / "gone" / "k.key", real / "gone" / "k.key"},
        {"dot segments", dir / "link" / "." / ".." / "real" / "k.key", real / "k.key"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JobSettings c = keyfile_config(Job::ENCRYPT, dir.path());
        c.loaded_key_path = row.given;
        const Worker worker(std::move(c));
        EXPECT_EQ(worker.settings().loaded_key_path, row.stored);
        EXPECT_FALSE(worker.cancel_requested());
        // The job folder is kept exactly as given.
        EXPECT_EQ(worker.settings().folder, dir.path());
    }
    // Construction touched nothing: no working folder was made.
    EXPECT_FALSE(fs::exists(dir / ".tmp_secure"));
}

TEST(WorkerLifecycle, WipesTheSecretsWhenTheRunEnds) {
    TempDir dir;
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "password" : "key file");
        JobSettings c = keyfile_config(Job::ENCRYPT, dir.path());
        if (password) {
            c.filekey.reset();
            c.password = PASSWORD;
        }
        Worker worker(std::move(c));
        JobEvents nobody;
        worker.run(nobody);
        EXPECT_FALSE(worker.settings().password.has_value());
        EXPECT_FALSE(worker.settings().filekey.has_value());
    }
}

// The settings are checked once, when the job is made: nothing runs with a setting out of range.
TEST(WorkerConstruction, RefusesSettingsOutOfRange) {
    struct Row {
        const char* name;
        std::function<void(JobSettings&)> change;
        std::string message;  // empty: accepted
    };
    const std::vector<Row> rows = {
        {"as given", [](JobSettings&) {}, ""},
        {"no folder", [](JobSettings& s) { s.folder.clear(); }, "No job folder given."},
        {"no secret", [](JobSettings& s) { s.filekey.reset(); },
         "Password not provided \u2014 cannot derive a key."},
        {"empty password",
         [](JobSettings& s) {
             s.filekey.reset();
             s.password = SecretBytes(std::string());
         },
         "Password not provided \u2014 cannot derive a key."},
        {"short key", [](JobSettings& s) { s.filekey = SecretBytes(std::string(31, 'k')); },
         "Invalid file key: exactly 32 bytes required."},
        {"passes out of range", [](JobSettings& s) { s.t = 11; }, "argon2.t"},
        {"passes unused by a decryption",
         [](JobSettings& s) {
             s.job = Job::DECRYPT;
             s.t = 11;
         },
         ""},
        {"no chunk", [](JobSettings& s) { s.chunk_bytes = 0; }, "Invalid chunk size: 0."},
        {"chunk too large", [](JobSettings& s) { s.chunk_bytes = MAX_CHUNK_BYTES + 1ULL; },
         "Invalid chunk size: 268435457."},
        {"no file in flight", [](JobSettings& s) { s.files_in_flight = 0; },
         "Files in flight out of range (1..64): 0."},
        {"too many in flight", [](JobSettings& s) { s.files_in_flight = 65; },
         "Files in flight out of range (1..64): 65."},
        {"one derivation with a key file", [](JobSettings& s) { s.derive_once = true; },
         "One derivation per job applies to a password only"},
        {"one derivation with a password",
         [](JobSettings& s) {
             s.filekey.reset();
             s.password = SecretBytes(std::string("pw"));
             s.derive_once = true;
         },
         ""},
        {"no memory for a derivation", [](JobSettings& s) { s.max_kdf_mib = 0; },
         "The memory cap of a key derivation must be at least 1 MiB."},
        {"the least memory cap", [](JobSettings& s) { s.max_kdf_mib = 1; }, ""},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JobSettings s = keyfile_config(Job::ENCRYPT, dir.path());
        row.change(s);
        if (row.message.empty()) {
            EXPECT_NO_THROW(Worker{std::move(s)});
            continue;
        }
        try {
            Worker worker(std::move(s));
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(row.message)) << e.what();
        }
    }
}

// A worker whose selection leaves an entry out and whose files come back kept or renamed, as the
// engine and the selection report them: every outcome reaches the receiver, in file order, and the
// account counts each.
class NotingWorker : public Worker {
  public:
    using Worker::Worker;
    JobSelection select_files() const override {
        JobSelection s = Worker::select_files();
        s.skipped.push_back(FileNote{settings().folder / "link", std::nullopt, FileOutcome::SKIPPED,
                                     FailureCause::OTHER, "a link", "Skipped (symlink)", std::nullopt});
        return s;
    }
    FileResult process_file(const fs::path& f, const BytesCallback& on_bytes) override {
        FileResult r = Worker::process_file(f, on_bytes);
        const std::string name = file_name_utf8(f);
        if (name == "a.txt") {
            r.notes.push_back(FileNote{f, name, FileOutcome::KEPT, FailureCause::CHANGED_KEPT,
                                       plain_reason(FailureCause::CHANGED_KEPT), "Input changed", f});
        } else if (name == "b.txt") {
            r.notes.push_back(FileNote{f, name, FileOutcome::RENAMED, FailureCause::NAME_NOT_ALLOWED,
                                       plain_reason(FailureCause::NAME_NOT_ALLOWED), "", r.output});
        }
        return r;
    }
};

TEST(WorkerAccount, EveryOutcomeIsDeliveredAndCounted) {
    for (const int width : {1, 4}) {
        SCOPED_TRACE("files in flight: " + std::to_string(width));
        TempDir dir;
        prepare(Setup::Plain, dir.path());
        test::write_file(dir / "d.md", "outside the filter");
        struct Tap final : JobEvents {
            std::vector<std::string> seen;
            JobAccount account;
            void file_skipped(const FileNote& n) override {
                seen.push_back("skipped " + file_name_utf8(n.path) + ": " + n.reason);
            }
            void file_kept(const FileNote& n) override {
                seen.push_back("kept " + *n.original_name + ": " + n.reason);
            }
            void file_renamed(const FileNote& n) override {
                seen.push_back("renamed " + *n.original_name + ": " + n.reason);
            }
            void file_finished(const FileDone& f) override {
                // The output is the published container, and the figures are the file's.
                EXPECT_TRUE(fs::exists(f.output)) << f.output;
                EXPECT_EQ(f.output.extension(), ".enc");
                EXPECT_EQ(f.bytes, content_of(file_name_utf8(f.path)).size());
                EXPECT_GE(f.seconds, 0.0);
                seen.push_back("done " + file_name_utf8(f.path));
            }
            void file_failed(const FileFailed& f) override {
                EXPECT_EQ(f.failure.original_name, file_name_utf8(f.path));
                seen.push_back("failed " + file_name_utf8(f.path) + ": " + f.failure.reason);
            }
            void job_finished(const JobAccount& a) override { account = a; }
        } tap;
        JobSettings settings = keyfile_config(Job::ENCRYPT, dir.path(), width);
        settings.exts = ExtSet{".txt"};
        NotingWorker worker(std::move(settings));
        // d.md is outside the filter: only the three .txt files are selected.
        const std::vector<std::string> got = run_on_thread(worker, {}, {}, &tap);
        EXPECT_EQ(got.front(), "started(3)");
        EXPECT_EQ(tap.seen,
                  (std::vector<std::string>{
                      "skipped link: a link", "kept a.txt: Changed while it was being encrypted: both kept",
                      "done a.txt", "renamed b.txt: Name changed: not allowed on this system", "done b.txt",
                      "done c.txt"}));
        EXPECT_EQ(tap.account.selected, 3);
        EXPECT_EQ(tap.account.done, 3);
        EXPECT_EQ(tap.account.failed, 0);
        EXPECT_EQ(tap.account.skipped, 1);
        EXPECT_EQ(tap.account.kept, 1);
        EXPECT_EQ(tap.account.renamed, 1);
        EXPECT_EQ(tap.account.not_processed, 0);
        EXPECT_FALSE(tap.account.cancelled);
        EXPECT_FALSE(tap.account.job_failed);
    }
}

// After a cancel, the files never reached are counted as not processed.
TEST(WorkerAccount, ACancelLeavesTheRestNotProcessed) {
    TempDir dir;
    prepare(Setup::Plain, dir.path());
    struct Tap final : JobEvents {
        JobAccount account;
        std::vector<std::string> left;
        void file_not_processed(const FileNote& n) override {
            EXPECT_EQ(n.what, FileOutcome::NOT_PROCESSED);
            left.push_back(file_name_utf8(n.path) + ": " + n.reason);
        }
        void job_finished(const JobAccount& a) override { account = a; }
    } tap;
    const std::vector<std::string> got =
        run_on_thread(keyfile_config(Job::ENCRYPT, dir.path()), {Hook::CancelOnProgress, 1}, {}, &tap);
    EXPECT_EQ(got.back(), "finished(1,0,true)");
    EXPECT_EQ(tap.account.selected, 3);
    EXPECT_EQ(tap.account.done, 1);
    EXPECT_EQ(tap.account.not_processed, 2);
    EXPECT_TRUE(tap.account.cancelled);
    EXPECT_EQ(tap.left, (std::vector<std::string>{"b.txt: Not reached: the job was cancelled",
                                                  "c.txt: Not reached: the job was cancelled"}));
}

// A cancel that one file raises while the files after it, started beside it, go on to publish their
// outputs: those are counted as done, and only the cancelled file is left not processed.
TEST(WorkerAccount, FilesPublishedBesideACancelledOneCountAsDone) {
    TempDir dir;
    prepare(Setup::Plain, dir.path());
    class CancelledFirst final : public Worker {
      public:
        using Worker::Worker;
        FileResult process_file(const fs::path& f, const BytesCallback& on_bytes) override {
            if (file_name_utf8(f) != "a.txt") {
                // Published after its last poll of the cancel flag.
                FileResult r = Worker::process_file(f, on_bytes);
                ++published;
                return r;
            }
            // The first file waits until the others are done, then is cancelled in its stream.
            for (int i = 0; i < 2000 && published.load() < 2; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            cancel();
            throw CancelledError();
        }
        std::atomic<int> published{0};
    };
    struct Tap final : JobEvents {
        JobAccount account;
        std::vector<std::string> seen;
        void file_finished(const FileDone& f) override { seen.push_back("done " + file_name_utf8(f.path)); }
        void file_not_processed(const FileNote& n) override {
            seen.push_back("not processed " + file_name_utf8(n.path) + ": " + n.reason);
        }
        void job_finished(const JobAccount& a) override { account = a; }
    } tap;
    CancelledFirst worker(keyfile_config(Job::ENCRYPT, dir.path(), 4));
    const std::vector<std::string> got = run_on_thread(worker, {}, {}, &tap);
    ASSERT_EQ(worker.published.load(), 2);
    EXPECT_EQ(got.back(), "finished(2,0,true)");
    EXPECT_EQ(tap.seen,
              (std::vector<std::string>{"done b.txt", "done c.txt",
                                        "not processed a.txt: Not reached: the job was cancelled"}));
    EXPECT_EQ(tap.account.done, 2);
    EXPECT_EQ(tap.account.not_processed, 1);
    EXPECT_TRUE(fs::exists(dir / "a.txt"));
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
    EXPECT_FALSE(fs::exists(dir / "c.txt"));
}

// A newer version saved while the job reads the old one is the user's latest work: it stays beside the
// container of the version that was read, with a warning, and the file still counts as done.
TEST(WorkerChangedInput, AFileRewrittenDuringItsEncryptionIsKept) {
    TempDir dir;
    const std::string first(3 * 16384 + 7, 'a');
    test::write_file(dir / "draft.txt", first);
    test::LogCapture log;
    JobSettings config = keyfile_config(Job::ENCRYPT, dir.path());
    config.chunk_bytes = 16384;  // several frames, so the save lands in the middle of the reading
    // The save lands at the first byte figures of the file, on the job's thread.
    struct SaveDuringTheJob final : JobEvents {
        fs::path draft;
        bool saved = false;
        void file_bytes(std::uint64_t done, std::uint64_t) override {
            if (!saved && done > 0) {
                saved = true;
                test::write_file(draft.parent_path() / "newer", "second version, saved during the job");
                fs::rename(draft.parent_path() / "newer", draft);
            }
        }
    } save;
    const fs::path draft = dir / "draft.txt";
    save.draft = draft;
    const std::vector<std::string> got = run_on_thread(std::move(config), {}, {}, &save);

    ASSERT_TRUE(save.saved);
    EXPECT_EQ(got.back(), "finished(1,0,false)");
    EXPECT_EQ(test::read_file(draft), "second version, saved during the job");
    EXPECT_TRUE(log.contains("WARNING: Input changed while it was processed; kept: " + draft.string()));
    EXPECT_TRUE(working_folder_leftovers(dir.path()).empty());

    // The container holds the version that was read.
    fs::remove(draft);
    EXPECT_EQ(run_on_thread(keyfile_config(Job::DECRYPT, dir.path())).back(), "finished(1,0,false)");
    EXPECT_EQ(test::read_file(draft), first);
}

}  // namespace
}  // namespace quillvane
