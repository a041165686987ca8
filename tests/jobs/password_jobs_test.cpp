// Password jobs at scale: one derivation per job, the job's key cache, the wrong secret caught before
// anything changes, the estimate, and a cancel while a key is derived.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/support_pipeline.h"
#include "jobs/eta.h"
#include "jobs/support_worker.h"
#include "jobs/worker.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Kind, permission bits and content of everything below `dir`.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        const std::string mode = std::to_string(st.st_mode & 07777);
        out[path_utf8(fs::relative(it->path(), dir))] =
            S_ISDIR(st.st_mode) ? "folder " + mode : "file " + mode + " " + read_file(it->path());
    }
    return out;
}

// A password job with fast Argon2id parameters.
JobSettings password_config(Job job, const fs::path& folder, const SecretBytes& password, bool derive_once,
                            int files_in_flight = 8) {
    JobSettings c = keyfile_config(job, folder, files_in_flight);
    c.filekey.reset();
    c.password = password;
    c.derive_once = derive_once;
    return c;
}

// Counts the estimates a job reports and keeps its account and the kind of failure that ended it.
struct JobTap final : JobEvents {
    int estimates = 0;
    JobAccount account;
    std::string failure_kind;
    void job_remaining(double seconds) override {
        EXPECT_GE(seconds, 0.0);
        ++estimates;
    }
    void job_failed(const FailureDescription& failure) override { failure_kind = failure.kind; }
    void job_finished(const JobAccount& a) override { account = a; }
};

// Runs one job to its end and returns its events.
std::vector<std::string> run_job(JobSettings config, JobTap* tap = nullptr) {
    return run_on_thread(std::move(config), {}, {}, tap);
}

std::vector<fs::path> containers_below(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().extension() == ".enc") {
            out.push_back(e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Files named name0.txt, name1.txt, ... in `dir`, with their contents.
std::map<std::string, std::string> make_files(const fs::path& dir, const std::string& name, int n) {
    fs::create_directories(dir);
    std::map<std::string, std::string> made;
    for (int i = 0; i < n; ++i) {
        const std::string file = name + std::to_string(i) + ".txt";
        made[file] = pattern_content(100 + static_cast<std::size_t>(i), static_cast<unsigned>(i) + 1);
        write_file(dir / file, made[file]);
    }
    return made;
}

TEST(PasswordJobs, OneDerivationJobMakesContainersThatEachOpenAlone) {
    TempDir dir;
    const auto made = make_files(dir.path(), "f", 5);
    JobTap tap;
    const auto got = run_job(password_config(Job::ENCRYPT, dir.path(), PASSWORD, true), &tap);
    ASSERT_EQ(got.back(), "finished(5,0,false)");
    EXPECT_GT(tap.estimates, 0);

    const auto containers = containers_below(dir.path());
    ASSERT_EQ(containers.size(), 5U);
    std::set<std::array<std::uint8_t, SALT_LEN>> salts;
    std::set<std::string> prefixes;
    for (const fs::path& c : containers) {
        const EncHeader hdr = parse_header(c);
        salts.insert(hdr.salt);
        EXPECT_EQ(std::tie(hdr.t, hdr.m, hdr.p), std::make_tuple(1U, 32768U, 1U));
        prefixes.insert(read_file(c).substr(static_cast<std::size_t>(hdr.data_offset) + 9, NONCE_PREFIX_LEN));
        // The reference path: this container alone, no cache, its own derivation.
        const fs::path out = decrypt_file(c, &PASSWORD, nullptr, {}).output;
        EXPECT_EQ(read_file(out), made.at(path_utf8(out.filename())));
    }
    EXPECT_EQ(salts.size(), 1U);
    EXPECT_EQ(prefixes.size(), 5U);
}

// The default stays one derivation per file: every container has a salt of its own.
TEST(PasswordJobs, WithoutTheSwitchEveryContainerHasItsOwnSalt) {
    TempDir dir;
    make_files(dir.path(), "f", 3);
    ASSERT_EQ(run_job(password_config(Job::ENCRYPT, dir.path(), PASSWORD, false)).back(),
              "finished(3,0,false)");
    std::set<std::array<std::uint8_t, SALT_LEN>> salts;
    for (const fs::path& c : containers_below(dir.path())) {
        salts.insert(parse_header(c).salt);
    }
    EXPECT_EQ(salts.size(), 3U);
}

TEST(PasswordJobs, AWrongPasswordStopsTheJobWithTheTreeUnchanged) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden name" : "name in the header");
        TempDir dir;
        make_files(dir.path(), "f", 4);
        JobSettings enc = password_config(Job::ENCRYPT, dir.path(), PASSWORD, true);
        enc.hide_metadata = hidden;
        ASSERT_EQ(run_job(std::move(enc)).back(), "finished(4,0,false)");
        const auto first = containers_below(dir.path()).front();
        const auto before = snapshot(dir.path());

        JobTap tap;
        const auto got = run_job(password_config(Job::DECRYPT, dir.path(), WRONG_PASSWORD, false), &tap);
        const std::string shown = hidden ? path_display(first) : parse_header(first).name + ".txt";
        EXPECT_EQ(got, (std::vector<std::string>{
                           "started(4)",
                           "status(The password or key does not open " + shown + ". Nothing was changed.)",
                           "finished(0,0,false)"}));
        // A failure of the job, told apart from another job's lock (a set-up error at the command line).
        EXPECT_TRUE(tap.account.wrong_secret);
        EXPECT_TRUE(tap.account.job_failed);
        EXPECT_FALSE(tap.account.refused);
        EXPECT_EQ(tap.account.not_processed, 4);
        EXPECT_EQ(tap.failure_kind, "KCVError");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// Renames the containers below `dir` to `first_digit` followed by 31 digits of their own, so that a
// test knows which the selection takes first (it orders containers by name, whatever their folder).
void rename_containers(const fs::path& dir, char first_digit) {
    for (const fs::path& c : containers_below(dir)) {
        fs::rename(c, c.parent_path() / (first_digit + c.filename().string().substr(1)));
    }
}

// The first container opens, so the job runs; the containers of the other password fail one by one.
TEST(PasswordJobs, AMixedTreeDecryptsWhatThePasswordOpens) {
    TempDir dir;
    const auto ours = make_files(dir / "a", "ours", 3);
    make_files(dir / "b", "theirs", 2);
    ASSERT_EQ(run_job(password_config(Job::ENCRYPT, dir / "a", PASSWORD, true)).back(),
              "finished(3,0,false)");
    ASSERT_EQ(run_job(password_config(Job::ENCRYPT, dir / "b", WRONG_PASSWORD, true)).back(),
              "finished(2,0,false)");
    rename_containers(dir / "a", '0');
    rename_containers(dir / "b", 'f');

    const auto got = run_job(password_config(Job::DECRYPT, dir.path(), PASSWORD, false));
    EXPECT_EQ(got.back(), "finished(3,2,false)");
    EXPECT_EQ(std::count(got.begin(), got.end(), "status(Error: invalid password/key (KCV).)"), 2);
    for (const auto& [name, content] : ours) {
        EXPECT_EQ(read_file(dir / "a" / name), content);
    }
    EXPECT_EQ(containers_below(dir / "b").size(), 2U);
    EXPECT_TRUE(containers_below(dir / "a").empty());
}

// Argon2id cannot be interrupted; a cancel that comes while it runs is noticed as soon as it returns,
// before any file is touched. The cancel here comes with the started signal, right before the job
// derives (encryption) or runs its key check (decryption).
TEST(PasswordJobs, ACancelDuringTheDerivationEndsTheJobBeforeAnyFile) {
    for (const Job job : {Job::ENCRYPT, Job::DECRYPT}) {
        SCOPED_TRACE(job == Job::ENCRYPT ? "encrypt" : "decrypt");
        TempDir dir;
        make_files(dir.path(), "f", 3);
        if (job == Job::DECRYPT) {
            ASSERT_EQ(run_job(password_config(Job::ENCRYPT, dir.path(), PASSWORD, true)).back(),
                      "finished(3,0,false)");
        }
        const auto before = snapshot(dir.path());
        Worker worker(password_config(job, dir.path(), PASSWORD, true));
        struct CancelOnStart final : JobEvents {
            Worker& w;
            explicit CancelOnStart(Worker& worker) : w(worker) {}
            void job_started(int) override { w.cancel(); }
        } cancel_on_start(worker);
        EXPECT_EQ(run_on_thread(worker, {}, {}, &cancel_on_start),
                  (std::vector<std::string>{"started(3)", "finished(0,0,true)"}));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(PasswordJobs, AHeaderAskingForMoreThanTheCapFailsThatFileOnly) {
    TempDir dir;
    make_files(dir / "a", "small", 1);
    make_files(dir / "b", "big", 1);
    ASSERT_EQ(run_job(password_config(Job::ENCRYPT, dir / "a", PASSWORD, true)).back(),
              "finished(1,0,false)");
    JobSettings big = password_config(Job::ENCRYPT, dir / "b", PASSWORD, true);
    big.m = 65536;
    ASSERT_EQ(run_job(std::move(big)).back(), "finished(1,0,false)");

    JobSettings dec = password_config(Job::DECRYPT, dir.path(), PASSWORD, false);
    dec.max_kdf_mib = 48;
    const auto got = run_job(std::move(dec));
    EXPECT_EQ(got.back(), "finished(1,1,false)");
    EXPECT_NE(
        std::find(got.begin(), got.end(), "status(Error: Needs 64 MiB to derive its key; 48 MiB available.)"),
        got.end());
    EXPECT_EQ(containers_below(dir / "b").size(), 1U);
}

TEST(Eta, CountsDerivationsApartFromTheRest) {
    struct Row {
        const char* what;
        EtaFigures f;
        std::optional<double> expected;
    };
    const std::vector<Row> rows = {
        {"nothing measured", {10, 0, 0, 0, 0, 1.0}, std::nullopt},
        {"nothing left", {4, 4, 4, 4, 5, 1.0}, std::nullopt},
        // 1 s per derivation, 0.25 s of other work per file, 6 files left.
        {"one per file", {10, 4, 4, 4.0, 5.0, 1.0}, 6 * 1.25},
        {"derived once", {10, 4, 1, 1.0, 2.0, 0.0}, 6 * 0.25},
        {"decryption: rate seen so far", {10, 4, 2, 2.0, 3.0, std::nullopt}, 6 * (0.5 * 1.0 + 0.25)},
        {"before the first file", {10, 0, 1, 2.0, 2.0, 1.0}, 10 * 2.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto got = remaining_seconds(row.f);
        ASSERT_EQ(got.has_value(), row.expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *row.expected);
        }
    }
    EXPECT_EQ(remaining_text(7.4), "about 0:07 left");
    EXPECT_EQ(remaining_text(3723), "about 1:02:03 left");
}

}  // namespace
}  // namespace quillvane
