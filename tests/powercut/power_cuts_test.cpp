// Whole jobs cut off by a power cut at every durability point, on the power-cut file system
// (powercut_fs.h): every change that was not durable is lost, not only the process.
//
// The jobs are the real command-line program over a tree mounted from that file system. A first run
// counts the durability points of the job; then, for each point k, the job runs again and the power
// is cut right after its k-th point. What survives must hold every original (in plain form or inside a
// container that decrypts to it), no incomplete or foreign container under a final name, and no
// duplicate; a second, undisturbed job must then finish the tree with exact counts and leave no
// working folder (so no plaintext in one).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "powercut_fs.h"
#include "support/temp_dir.h"
#include "support/tree_census.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using test::Census;
using test::describe;
using test::PowercutFs;
using test::read_file;
using test::take_census;
using test::TempDir;
using test::Tree;

constexpr auto JOB_TIME_LIMIT = std::chrono::seconds(120);

// Cut points taken: every one, or (in sanitized builds) every STRIDE-th and the last.
#ifdef QUILLVANE_POWERCUT_STRIDE
constexpr long STRIDE = QUILLVANE_POWERCUT_STRIDE;
#else
constexpr long STRIDE = 1;
#endif

struct JobRun {
    bool exited = false;  // on its own, not killed
    int ok = -1;
    int failed = -1;
    std::string stderr_text;
};

struct Job {
    bool encrypt = true;
    bool hide = false;
    bool verify = false;  // --verify-before-remove
};

// Runs the command-line program over `root`. The child waits on a pipe until the file system knows its
// process (the one a cut kills), so that no call of it goes uncounted.
JobRun run_cli(const char* binary, const Job& job, const fs::path& root, const fs::path& key,
               const fs::path& scratch, PowercutFs& mount) {
    std::vector<std::string> args{
        binary, job.encrypt ? "encrypt" : "decrypt", "--key", key.string(), "--json", "--quiet"};
    if (job.encrypt) {
        // Large enough for the output to leave the cache on its way to the disk, where it can.
        args.insert(args.end(), {"--chunk-mib", "1"});
        if (job.hide) {
            args.emplace_back("--hide-metadata");
        }
        if (job.verify) {
            args.emplace_back("--verify-before-remove");
        }
    }
    args.push_back(root.string());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const fs::path out_file = scratch / "job.out";
    const fs::path err_file = scratch / "job.err";
    const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) {
        std::abort();
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        char go = 0;
        while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
        }
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execv(binary, argv.data());
        ::_exit(127);
    }
    ::close(gate[0]);
    ::close(out_fd);
    ::close(err_fd);
    mount.set_victim(pid);
    const char go = 1;
    if (::write(gate[1], &go, 1) != 1) {
        std::abort();
    }
    ::close(gate[1]);

    // Never waits for ever: a job that hangs is killed and reported.
    const auto deadline = std::chrono::steady_clock::now() + JOB_TIME_LIMIT;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "job did not end within the time limit";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    JobRun r;
    r.exited = WIFEXITED(status);
    r.stderr_text = read_file(err_file);
    const std::string out = read_file(out_file);
    const std::string::size_type summary = out.rfind("\"summary\"");
    if (summary != std::string::npos) {
        const std::string::size_type begin = out.rfind('\n', summary);
        const std::string line = out.substr(begin == std::string::npos ? 0 : begin);
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"re("ok":(\d+))re"))) {
            r.ok = std::stoi(m[1]);
        }
        if (std::regex_search(line, m, std::regex(R"re("failed":(\d+))re"))) {
            r.failed = std::stoi(m[1]);
        }
    }
    return r;
}

struct Row {
    const char* name;
    Job job;
    bool link_fallback = false;  // the file system refuses RENAME_NOREPLACE: link + unlink
};

struct Outcome {
    long points = 0;
    long cuts = 0;           // points cut at
    long direct_writes = 0;  // in the counting run
    long direct_reads = 0;
    std::map<std::string, int> kinds;  // durability points by kind
    int violations = 0;
    std::string first_violation;
};

class PowerCutTest : public ::testing::TestWithParam<Row> {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        mount_ = std::make_unique<PowercutFs>(dir_->path() / "mnt");
        fs::create_directories(dir_->path() / "scratch");
        key_ = std::make_unique<SecretBytes>(std::span<const std::uint8_t>(key_bytes()));
        test::write_file(key_file(), key_bytes());
        originals_ = test::small_tree();
        // One file of several frames, large enough for the direct-write path of the output, beside
        // another in the root: two hand-overs in one folder.
        std::string big((4u << 20) + (512u << 10), '\0');
        std::mt19937_64 rng(11);
        for (char& ch : big) {
            ch = static_cast<char>(rng());
        }
        originals_["frames.bin"] = std::move(big);
    }

    static void TearDownTestSuite() {
        mount_.reset();
        key_.reset();
        dir_.reset();
    }

    void SetUp() override {
        if (!mount_->available()) {
            GTEST_SKIP() << "power-cut file system unavailable: " << mount_->unavailable_reason();
        }
    }

    static std::vector<std::uint8_t> key_bytes() {
        std::vector<std::uint8_t> key(32);
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<std::uint8_t>(i * 5 + 1);
        }
        return key;
    }
    static fs::path key_file() { return dir_->path() / "job.key"; }
    static fs::path scratch() { return dir_->path() / "scratch"; }

    static JobRun run(const char* binary, const Job& job) {
        return run_cli(binary, job, mount_->mountpoint(), key_file(), scratch(), *mount_);
    }

    // The originals encrypted by an undisturbed job, with or without hidden names.
    static const Tree& sealed(bool hide) {
        static std::map<bool, Tree> made;
        if (made.count(hide) == 0) {
            mount_->set_no_rename_noreplace(false);
            mount_->reset(originals_);
            const JobRun r = run(QUILLVANE_CLI_BINARY, Job{true, hide});
            EXPECT_EQ(r.ok, static_cast<int>(originals_.size())) << r.stderr_text;
            made[hide] = mount_->files();
        }
        return made.at(hide);
    }

    // Counts the points of `row`'s job, then cuts it at each in turn; stops at the first violation when
    // asked.
    static Outcome enumerate(const Row& row, const char* binary, bool stop_at_first, long stride) {
        const Tree start = row.job.encrypt ? originals_ : sealed(row.job.hide);
        mount_->set_no_rename_noreplace(row.link_fallback);
        const int total = static_cast<int>(originals_.size());
        const fs::path root = mount_->mountpoint();

        Outcome out;
        mount_->reset(start);
        const JobRun counted = run(binary, row.job);
        EXPECT_EQ(counted.ok, total) << counted.stderr_text;
        EXPECT_EQ(counted.failed, 0) << counted.stderr_text;
        out.points = mount_->points();
        out.direct_writes = mount_->direct_writes();
        out.direct_reads = mount_->direct_reads();
        const std::vector<std::string> log = mount_->point_log();
        for (const std::string& line : log) {
            out.kinds[line.substr(0, line.find(' '))] += 1;
        }
        for (long k = 1; k <= out.points; ++k) {
            if ((k - 1) % stride != 0 && k != out.points) {
                continue;
            }
            out.cuts += 1;
            SCOPED_TRACE("cut after point " + std::to_string(k) + ": " +
                         log[static_cast<std::size_t>(k - 1)]);
            mount_->reset(start);
            mount_->arm(k);
            const JobRun first = run(binary, row.job);
            std::string trouble;
            if (!mount_->cut_happened()) {
                trouble +=
                    "the job ended before the point (" + std::to_string(mount_->points()) + " points)\n";
            }
            mount_->restore();
            const Census mid = take_census(root, originals_, *key_, scratch());
            if (mid.lost != 0 || mid.duplicates != 0 || !mid.strays.empty()) {
                trouble += "after the cut: " + describe(mid) + "\n";
            }
            mount_->arm(0);
            const JobRun second = run(binary, row.job);
            const Census end = take_census(root, originals_, *key_, scratch());
            const int done = row.job.encrypt ? end.done_encrypted : end.done_decrypted;
            const int left = row.job.encrypt ? mid.unsealed : mid.unplain;
            if (!second.exited || second.failed != 0 || second.ok != left || done != total || end.lost != 0 ||
                end.duplicates != 0 || !end.strays.empty() || !end.working.empty()) {
                trouble += "after the next job (ok=" + std::to_string(second.ok) +
                           " failed=" + std::to_string(second.failed) + ", " + std::to_string(left) +
                           " expected, " + std::to_string(done) + " done): " + describe(end) + "\n" +
                           second.stderr_text;
            }
            if (!trouble.empty()) {
                out.violations += 1;
                const std::string text = std::string(row.name) + ", cut after point " + std::to_string(k) +
                                         " (" + log[static_cast<std::size_t>(k - 1)] + "):\n" + trouble;
                if (out.first_violation.empty()) {
                    out.first_violation = text;
                }
                if (stop_at_first) {
                    break;
                }
                ADD_FAILURE() << text << "first job stderr:\n" << first.stderr_text;
            }
        }
        return out;
    }

    static std::string kinds_text(const Outcome& o) {
        std::string text;
        for (const auto& [kind, n] : o.kinds) {
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
        }
        return text;
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<PowercutFs> mount_;
    static inline std::unique_ptr<SecretBytes> key_;
    static inline Tree originals_;
};

TEST_P(PowerCutTest, CutAtEveryDurabilityPointLosesNothingAndTheNextJobFinishes) {
    const Row row = GetParam();
    const Outcome o = enumerate(row, QUILLVANE_CLI_BINARY, false, STRIDE);
    std::cout << "[ power cut ] " << row.name << ": " << o.points << " cut points (" << kinds_text(o) << "), "
              << (STRIDE > 1 ? "cut at " + std::to_string(o.cuts) + " of them (sanitized build), " : "")
              << o.violations << " violations; " << o.direct_writes << " writes and " << o.direct_reads
              << " reads past the cache\n";
    EXPECT_GT(o.points, 10);
    EXPECT_EQ(o.violations, 0);
}

INSTANTIATE_TEST_SUITE_P(SmallTreeAndFrames, PowerCutTest,
                         ::testing::Values(Row{"encrypt", {true, false}},
                                           Row{"encrypt_hidden_names", {true, true}},
                                           Row{"decrypt", {false, false}},
                                           Row{"decrypt_hidden_names", {false, true}},
                                           Row{"encrypt_by_link_and_unlink", {true, false}, true},
                                           Row{"decrypt_by_link_and_unlink", {false, true}, true},
                                           Row{"encrypt_verified_from_disk", {true, false, true}}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// The same program built with the folder sync after the removal of the original left out: the
// enumeration must notice.
TEST_F(PowerCutTest, APlantedMissingFolderSyncIsCaught) {
    if (STRIDE > 1) {
        GTEST_SKIP() << "not in the sanitized build, which cuts at every " << STRIDE << "th point only";
    }
    for (const Row& row : {Row{"encrypt", {true, false}}, Row{"decrypt", {false, false}}}) {
        SCOPED_TRACE(row.name);
        const Outcome o = enumerate(row, QUILLVANE_CLI_PLANTED_BINARY, true, 1);
        std::cout << "[ power cut ] planted fault, " << row.name << ": caught at\n" << o.first_violation;
        EXPECT_GT(o.violations, 0);
    }
}

}  // namespace
}  // namespace quillvane
