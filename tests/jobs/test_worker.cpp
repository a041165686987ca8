// The job worker on a real QThread, as the window runs it: the exact order of its signals, the counts,
// cancellation at every point, the per-file failure messages and log lines, the critical path, and
// the folder tree it leaves behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "engine/support_pipeline.h"
#include "fs/intent_journal.h"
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
        fs::create_directory(dir / ".tmp_secure");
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
                                          password ? nullptr : &FILEKEY, test::fast_options());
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
    // "@k" stands for the name of the k-th selected file.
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

const std::string KCV = "status(Error: invalid password/key (KCV).)";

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
    {"decrypt with the wrong password",
     Job::DECRYPT,
     Setup::PasswordOnly,
     {},
     {"started(3)", "progress(0,3,@1)", "failed(@1,invalid password/key (KCV))", KCV, "progress(1,3,@1)",
      "progress(1,3,@2)", "failed(@2,invalid password/key (KCV))", KCV, "progress(2,3,@2)",
      "progress(2,3,@3)", "failed(@3,invalid password/key (KCV))", KCV, "progress(3,3,@3)",
      "finished(0,3,false)"},
     "EEE"},
    {"tampered container in the middle",
     Job::DECRYPT,
     Setup::TamperedMiddle,
     {},
     cat({{"started(3)"},
          file_ok(1, 3),
          {"progress(1,3,@2)", "B", "failed(@2,integrity check failed)",
           "status(Error: integrity/authentication failed (GCM/HMAC).)", "progress(2,3,@2)"},
          file_ok(3, 3),
          {"finished(2,1,false)"}}),
     "PEP"},
    {"truncated container: the pipeline's message with a second period",
     Job::DECRYPT,
     Setup::TruncatedMiddle,
     {},
     cat({{"started(3)"},
          file_ok(1, 3),
          {"progress(1,3,@2)", "failed(@2,Corrupted stream: chunk size.)",
           "status(Error: Corrupted stream: chunk size..)", "progress(2,3,@2)"},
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
     cat({{"started(3)"}, file_ok(1, 3), file_ok(2, 3), {"progress(2,3,@3)", "B", "finished(2,0,true)"}}),
     "EEE"},
    {"decrypt, cancel after the last poll of the last file",
     Job::DECRYPT,
     Setup::Containers,
     {Hook::CancelAfterLastPollOf, 3},
     cat({{"started(3)"}, file_ok(1, 3), file_ok(2, 3), {"progress(2,3,@3)", "B", "finished(2,0,true)"}}),
     "PPP"},
    {"cancel after the last file has returned is not noticed",
     Job::DECRYPT,
     Setup::Containers,
     {Hook::CancelOnProgress, 3},
     cat({{"started(3)"}, file_ok(1, 3), file_ok(2, 3), file_ok(3, 3), {"finished(3,0,false)"}}),
     "PPP"},
    {"a failed file, then a cancel",
     Job::DECRYPT,
     Setup::PasswordOnly,
     {Hook::CancelOnStatus},
     {"started(3)", "progress(0,3,@1)", "failed(@1,invalid password/key (KCV))", KCV, "progress(1,3,@1)",
      "finished(0,1,true)"},
     "EEE"},
};

class WorkerSequence : public ::testing::TestWithParam<SequenceRow> {};

TEST_P(WorkerSequence, SignalsAndFolder) {
    const SequenceRow& row = GetParam();
    TempDir dir;
    const Prepared prep = prepare(row.setup, dir.path());
    test::LogCapture log;

    WorkerConfig config = keyfile_config(row.job, dir.path());
    if (row.setup == Setup::PasswordOnly) {
        config.filekey.reset();
        config.password = WRONG_PASSWORD;
    }
    const std::vector<std::string> got = run_on_thread(new Worker(std::move(config)), row.hook);

    const std::vector<std::string>& names = row.job == Job::ENCRYPT ? prep.plain : prep.containers;
    std::vector<std::string> expected;
    for (std::string e : row.expected) {
        const std::size_t at = e.find('@');
        if (at != std::string::npos) {
            e.replace(at, 2, names.at(static_cast<std::size_t>(e[at + 1] - '1')));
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

    // One warning line per container refused for its key, and nothing else at that level.
    if (row.setup == Setup::PasswordOnly) {
        std::size_t warnings = 0;
        for (const std::string& line : log.lines()) {
            if (line.starts_with("WARNING")) {
                EXPECT_EQ(line, "WARNING: Error: invalid password/key (KCV).");
                ++warnings;
            }
        }
        const bool stopped_early = row.hook.kind == Hook::CancelOnStatus;
        EXPECT_EQ(warnings, stopped_early ? 1U : 3U);
    }
    if (row.setup == Setup::TamperedMiddle) {
        EXPECT_TRUE(log.contains("ERROR: Error: integrity/authentication failed (GCM/HMAC)."));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerSequence, ::testing::ValuesIn(SEQUENCE_ROWS), [](const auto& row_info) {
    std::string n;
    for (const char c : std::string(row_info.param.name)) {
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return n;
});

// ---------------------------------------------------------------------------------------------------
// Failure messages

TEST(FormatWorkerError, MapsEveryKind) {
    struct Row {
        const char* name;
        std::exception_ptr failure;
        std::string level;
        std::string message;
        std::string reason;  // what groups alike failures in the window's report
    };
    const std::vector<Row> rows = {
        {"wrong key", std::make_exception_ptr(KCVError("Invalid password/key (KCV)")), "warning",
         "Error: invalid password/key (KCV).", "invalid password/key (KCV)"},
        {"integrity, own text ignored", std::make_exception_ptr(IntegrityError("Stream digest mismatch.")),
         "error", "Error: integrity/authentication failed (GCM/HMAC).", "integrity check failed"},
        {"integrity without text", std::make_exception_ptr(IntegrityError()), "error",
         "Error: integrity/authentication failed (GCM/HMAC).", "integrity check failed"},
        {"message ending in a period", std::make_exception_ptr(FormatError("Corrupted stream: chunk size.")),
         "error", "Error: Corrupted stream: chunk size..", "Corrupted stream: chunk size."},
        {"empty message", std::make_exception_ptr(FormatError("")), "error", "Error: .", ""},
        {"file system", std::make_exception_ptr(IoError("[Errno 13] Permission denied: 'a.txt'")), "error",
         "Error: [Errno 13] Permission denied: 'a.txt'.", "[Errno 13] Permission denied: 'a.txt'"},
        {"metadata too large", std::make_exception_ptr(MetaHeaderTooLargeError("too long")), "error",
         "Error: too long.", "too long"},
        {"internal", std::make_exception_ptr(InternalError("Argon2id failed")), "error",
         "Error: Argon2id failed.", "Argon2id failed"},
        {"any other failure", std::make_exception_ptr(std::runtime_error("odd")), "error", "Error: odd.",
         "odd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            std::rethrow_exception(row.failure);
        } catch (const std::exception& e) {
            EXPECT_EQ(_format_worker_error(e), std::make_pair(row.level, row.message));
            EXPECT_EQ(_failure_reason(e), row.reason);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Critical path

// A worker whose selection or per-file step fails in a way the per-file handling does not take.
class FailingWorker : public Worker {
  public:
    enum class Where { Selection, SecondFile };
    FailingWorker(WorkerConfig c, Where where, std::exception_ptr failure)
        : Worker(std::move(c)), where_(where), failure_(std::move(failure)) {}
    std::vector<fs::path> _collect_files() const override {
        if (where_ == Where::Selection) {
            std::rethrow_exception(failure_);
        }
        return Worker::_collect_files();
    }
    void _process_one_file(const fs::path& f) override {
        if (where_ == Where::SecondFile && f.filename() == "b.txt") {
            std::rethrow_exception(failure_);
        }
        Worker::_process_one_file(f);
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
         {"status(Critical error: [Errno 5] Input/output error: 'x')", "finished(0,1,false)"}},
        {"selection fails with FormatError",
         Where::Selection,
         std::make_exception_ptr(FormatError("'Encrypt' is not a valid Job")),
         {"status(Critical error: 'Encrypt' is not a valid Job)", "finished(0,1,false)"}},
        {"out of memory in the second file",
         Where::SecondFile,
         std::make_exception_ptr(std::bad_alloc()),
         {"started(3)", "progress(0,3,a.txt)", "B", "progress(1,3,a.txt)", "progress(1,3,b.txt)",
          "status(Critical error: std::bad_alloc)", "finished(0,1,false)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        prepare(Setup::Plain, dir.path());
        test::LogCapture log;
        const std::vector<std::string> got = run_on_thread(
            new FailingWorker(keyfile_config(Job::ENCRYPT, dir.path()), row.where, row.failure));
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
    worker.run();
    logger_detach_outputs();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].message, "Critical error in worker");
    EXPECT_EQ(records[0].failure, describe_failure(IoError("disk gone")));
}

// ---------------------------------------------------------------------------------------------------
// Whole jobs on disk

struct RoundTripRow {
    const char* name;
    bool password;
    bool hide_metadata;
    bool backup;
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
    fs::create_directory(dir / ".tmp_secure");
    test::write_file(dir / ".tmp_secure" / "stale.tmp", "left by a crash");

    auto config_for = [&](Job job) {
        WorkerConfig c = keyfile_config(job, dir.path());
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

    std::vector<std::string> got = run_on_thread(new Worker(config_for(Job::ENCRYPT)));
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

    got = run_on_thread(new Worker(config_for(Job::DECRYPT)));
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
                                           RoundTripRow{"keyfile_backups", false, false, true}),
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
    const fs::path enc = encrypt_file(dir / "other" / "note.txt", nullptr, &FILEKEY, test::fast_options());

    const std::vector<std::string> got = run_on_thread(new Worker(keyfile_config(Job::DECRYPT, dir.path())));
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
    fs::create_directories(deep / ".tmp_secure");
    fs::create_directories(dir / ".tmp_secure");
    test::write_file(deep / ".tmp_secure" / "0f0f.tmp", "partial plaintext");
    test::write_file(dir / ".tmp_secure" / "1e1e.tmp", "a stale container");
    // An encryption interrupted after its rename: the container is there, and so is the input.
    test::write_file(deep / "left.txt", "both are here");
    const fs::path enc = encrypt_file(deep / "left.txt", nullptr, &FILEKEY, test::fast_options());
    test::write_file(deep / "left.txt", "both are here");
    fs::copy_file(deep / "left.txt", dir / "kept.txt");
    const auto in_id = os::link_status(deep / "left.txt")->identity;
    write_intent(Intent{deep, "left.txt", enc.filename(), in_id, os::link_status(enc)->identity});

    test::LogCapture log;
    const std::vector<std::string> got = run_on_thread(new Worker(keyfile_config(Job::ENCRYPT, dir.path())));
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
    EXPECT_TRUE(_extra_links_are_ours(dir / "sub" / "ours.txt", dir.path()));
    EXPECT_FALSE(_extra_links_are_ours(dir / "sub" / "users.txt", dir.path()));
    const auto selected = collect_files(Job::ENCRYPT, dir.path(), std::nullopt, std::nullopt);
    EXPECT_EQ(selected, std::vector<fs::path>{dir / "sub" / "ours.txt"});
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
        WorkerConfig c = keyfile_config(Job::ENCRYPT, dir.path());
        c.loaded_key_path = row.given;
        const Worker worker(std::move(c));
        EXPECT_EQ(worker.config().loaded_key_path, row.stored);
        EXPECT_FALSE(worker.cancel_requested());
        // The job folder is kept exactly as given.
        EXPECT_EQ(worker.config().folder, dir.path());
    }
    // Construction touched nothing: no working folder was made.
    EXPECT_FALSE(fs::exists(dir / ".tmp_secure"));
}

TEST(WorkerLifecycle, WipesTheSecretsWhenTheRunEnds) {
    TempDir dir;
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "password" : "key file");
        WorkerConfig c = keyfile_config(Job::ENCRYPT, dir.path());
        if (password) {
            c.filekey.reset();
            c.password = PASSWORD;
        }
        Worker worker(std::move(c));
        worker.run();
        EXPECT_FALSE(worker.config().password.has_value());
        EXPECT_FALSE(worker.config().filekey.has_value());
    }
}

// A newer version saved while the job reads the old one is the user's latest work: it stays beside the
// container of the version that was read, with a warning, and the file still counts as done.
TEST(WorkerChangedInput, AFileRewrittenDuringItsEncryptionIsKept) {
    TempDir dir;
    const std::string first(3 * 16384 + 7, 'a');
    test::write_file(dir / "draft.txt", first);
    test::LogCapture log;
    WorkerConfig config = keyfile_config(Job::ENCRYPT, dir.path());
    config.chunk_bytes = 16384;  // several frames, so the save lands in the middle of the reading
    auto* worker = new Worker(std::move(config));
    auto saved = std::make_shared<bool>(false);
    const fs::path draft = dir / "draft.txt";
    QObject::connect(
        worker, &Worker::byte_progress, worker,
        [saved, draft](quint64 done, quint64) {
            if (!*saved && done > 0) {
                *saved = true;
                test::write_file(draft.parent_path() / "newer", "second version, saved during the job");
                fs::rename(draft.parent_path() / "newer", draft);
            }
        },
        Qt::DirectConnection);
    const std::vector<std::string> got = run_on_thread(worker);

    ASSERT_TRUE(*saved);
    EXPECT_EQ(got.back(), "finished(1,0,false)");
    EXPECT_EQ(test::read_file(draft), "second version, saved during the job");
    EXPECT_TRUE(log.contains("WARNING: Input changed while it was processed; kept: " + draft.string()));
    EXPECT_TRUE(working_folder_leftovers(dir.path()).empty());

    // The container holds the version that was read.
    fs::remove(draft);
    EXPECT_EQ(run_on_thread(new Worker(keyfile_config(Job::DECRYPT, dir.path()))).back(),
              "finished(1,0,false)");
    EXPECT_EQ(test::read_file(draft), first);
}

}  // namespace
}  // namespace quillvane
