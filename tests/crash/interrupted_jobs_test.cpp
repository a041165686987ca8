// Whole jobs killed or failed at every file-system call they make, then run again.
//
// The job runs in its own process (job_driver) with the fault library preloaded. After each
// interruption every original must be present with its content or be inside exactly one container
// (checked by decrypting copies, name and content); a failed call must never be counted as a done
// file; and a second, undisturbed job must finish the tree completely: each file exactly once in its
// target form, nothing else in the user's folders, and no working folder left (so no plaintext in one).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/decrypt_file.h"
#include "engine/secret.h"
#include "support/temp_dir.h"
#include "support/tree_census.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using test::Census;
using test::describe;
using test::read_file;
using test::small_tree;
using test::take_census;
using test::TempDir;
using test::Tree;
using test::write_file;

struct Job {
    bool encrypt = true;
    bool hide = false;
    std::uint64_t chunk = 4096;
    bool link_fallback = false;  // publish by link + unlink, as without renameat2
    // Small files the worker runs at once. One at a time, a job makes the same calls in the same order
    // on every run, which the enumeration of every call needs; the random kills run several at once.
    int files_in_flight = 1;
};

struct Run {
    bool killed = false;
    int ok = -1;
    int err = -1;
    std::string stderr_text;
};

std::vector<std::uint8_t> key_bytes() {
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return key;
}

// Starts the driver; `fault` holds the fault library's settings (empty: not loaded).
pid_t spawn_driver(const Job& job, const fs::path& root, const fs::path& key,
                   const std::map<std::string, std::string>& fault, int out_fd, int err_fd) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::setenv("QUILLVANE_FILES_IN_FLIGHT", std::to_string(job.files_in_flight).c_str(), 1);
    if (!fault.empty() || job.link_fallback) {
        ::setenv("LD_PRELOAD", QV_FAULT_LIB, 1);
        if (job.link_fallback) {
            ::setenv("QV_FAULT_NO_RENAMEAT2", "1", 1);
        }
        // A sanitized driver accepts a library loaded before its runtime.
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        for (const auto& [k, v] : fault) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
    }
    const std::string chunk = std::to_string(job.chunk);
    ::execl(QV_JOB_DRIVER, QV_JOB_DRIVER, job.encrypt ? "encrypt" : "decrypt", root.c_str(), key.c_str(),
            job.hide ? "1" : "0", chunk.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

Run finish_driver(pid_t pid, const fs::path& out_file, const fs::path& err_file) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Run r;
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    const std::string out = read_file(out_file);
    r.stderr_text = read_file(err_file);
    std::sscanf(out.c_str(), "ok=%d err=%d", &r.ok, &r.err);
    return r;
}

Run run_driver(const Job& job, const fs::path& root, const fs::path& key, const fs::path& scratch,
               const std::map<std::string, std::string>& fault = {}) {
    const fs::path out_file = scratch / "driver.out";
    const fs::path err_file = scratch / "driver.err";
    const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = spawn_driver(job, root, key, fault, out_fd, err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return finish_driver(pid, out_file, err_file);
}

struct Tally {
    int points = 0;
    int kills = 0;
    int faults = 0;
    int violations = 0;
};

// The checks after one interrupted or failed job, and after the undisturbed job that follows it.
class Scenario {
  public:
    Scenario(Tree originals, fs::path key_file)
        : originals_(std::move(originals)),
          key_file_(std::move(key_file)),
          key_(std::span<const std::uint8_t>(key_bytes())) {}

    // Lays the originals out below `root`.
    void plant(const fs::path& root) const {
        for (const auto& [rel, content] : originals_) {
            fs::create_directories((root / rel).parent_path());
            write_file(root / rel, content);
        }
    }

    // Runs `job` with `fault`, checks, runs it again, checks; counts violations into `tally`.
    void interrupt_and_resume(const Job& job, const fs::path& start, const fs::path& work,
                              const fs::path& scratch, const std::map<std::string, std::string>& fault,
                              Tally& tally, const std::function<Run()>& interrupted = {}) const {
        fs::remove_all(work);
        fs::copy(start, work, fs::copy_options::recursive);
        std::map<std::string, std::string> env = fault;
        env["QV_FAULT_ROOT"] = work.string();
        const bool listing_fault = fault.count("QV_TEST_LISTING") != 0;
        const Run first = interrupted ? interrupted() : run_driver(job, work, key_file_, scratch, env);
        const Census mid = take_census(work, originals_, key_, scratch);
        std::string trouble;
        if (mid.lost != 0 || mid.duplicates != 0 || !mid.strays.empty()) {
            trouble += "after the interruption: " + describe(mid) + "\n";
        }
        if (!first.killed) {
            // Every file counted as done is done (the job starts with none in its target form), and
            // every selected file is counted once; a failure outside the files counts as one error.
            const int done = job.encrypt ? mid.done_encrypted : mid.done_decrypted;
            const int total = static_cast<int>(originals_.size());
            if (first.ok < 0 || done != first.ok) {
                trouble += "counts ok=" + std::to_string(first.ok) + " err=" + std::to_string(first.err) +
                           " but " + std::to_string(done) + " done\n";
            }
            // A folder the selection could not list is left out with its files (the job folder itself
            // with a WARNING, a sub-folder with a DEBUG line); any other shortfall would be a file that
            // vanished from the counts.
            const bool short_selection =
                listing_fault || first.stderr_text.find("Skipped scanning folder") != std::string::npos;
            if (first.ok + first.err > total ||
                (first.ok + first.err < total && !short_selection && !(first.ok == 0 && first.err == 1))) {
                trouble += "counts ok=" + std::to_string(first.ok) + " err=" + std::to_string(first.err) +
                           " do not add up\n";
            }
        }
        const Census before_second = mid;
        const Run second = run_driver(job, work, key_file_, scratch);
        const Census end = take_census(work, originals_, key_, scratch);
        const int done = job.encrypt ? end.done_encrypted : end.done_decrypted;
        const int left = job.encrypt ? before_second.unsealed : before_second.unplain;
        if (second.killed || second.err != 0 || done != static_cast<int>(originals_.size()) ||
            end.lost != 0 || end.duplicates != 0 || !end.strays.empty() || !end.working.empty() ||
            second.ok != left) {
            trouble += "after the second job (ok=" + std::to_string(second.ok) +
                       " err=" + std::to_string(second.err) + ", " + std::to_string(done) + " done, " +
                       std::to_string(left) + " expected): " + describe(end) + "\n" + second.stderr_text;
        }
        if (!trouble.empty()) {
            tally.violations += 1;
            std::string where;
            for (const auto& [k, v] : fault) {
                where += k + "=" + v + " ";
            }
            ADD_FAILURE() << (job.encrypt ? "encrypt" : "decrypt") << " hide=" << job.hide << " " << where
                          << "\n"
                          << trouble << "first job stderr:\n"
                          << first.stderr_text;
        }
    }

    const Tree& originals() const { return originals_; }
    const fs::path& key_file() const { return key_file_; }
    const SecretBytes& key() const { return key_; }

  private:
    Tree originals_;
    fs::path key_file_;
    SecretBytes key_;
};

// The calls a job makes, as the fault library counts them.
std::vector<std::string> trace_calls(const Job& job, const fs::path& start, const fs::path& work,
                                     const fs::path& key, const fs::path& scratch) {
    fs::remove_all(work);
    fs::copy(start, work, fs::copy_options::recursive);
    const fs::path trace = scratch / "trace.txt";
    const Run r = run_driver(job, work, key, scratch,
                             {{"QV_FAULT_ROOT", work.string()}, {"QV_FAULT_TRACE", trace.string()}});
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.err, 0) << r.stderr_text;
    std::vector<std::string> lines;
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether a traced call ("<n> open <path>") opens a folder of the tree: a listing.
bool opens_a_folder(const std::string& call, const fs::path& work, const fs::path& start) {
    const std::string::size_type at = call.find(" open ");
    if (at == std::string::npos) {
        return false;
    }
    const fs::path path = call.substr(at + 6);
    return fs::is_directory(start / fs::relative(path, work));
}

struct Workspace {
    TempDir dir;
    fs::path key_file;
    fs::path plain;   // the originals
    fs::path sealed;  // the same tree encrypted (by an undisturbed job)
    fs::path work;
    fs::path scratch;
};

void prepare(Workspace& s, const Scenario& scenario, const Job& enc) {
    s.scratch = s.dir / "scratch";
    s.plain = s.dir / "plain";
    s.sealed = s.dir / "sealed";
    s.work = s.dir / "work";
    fs::create_directories(s.scratch);
    scenario.plant(s.plain);
    fs::copy(s.plain, s.sealed, fs::copy_options::recursive);
    const Run r = run_driver(enc, s.sealed, s.key_file, s.scratch);
    ASSERT_EQ(r.ok, static_cast<int>(scenario.originals().size())) << r.stderr_text;
}

fs::path write_key(const TempDir& dir) {
    const fs::path key = dir / "job.key";
    write_file(key, key_bytes());
    return key;
}

struct EnumerationRow {
    const char* name;
    bool encrypt;
    bool hide;
    bool link_fallback = false;
};

class EveryCallTest : public ::testing::TestWithParam<EnumerationRow> {};

TEST_P(EveryCallTest, KilledOrFailedAtEachCallTheTreeIsWholeAndASecondJobFinishesIt) {
    const EnumerationRow row = GetParam();
    Workspace s;
    s.key_file = write_key(s.dir);
    const Scenario scenario(small_tree(), s.key_file);
    const Job enc{true, row.hide, 4096};
    prepare(s, scenario, enc);
    const Job job{row.encrypt, row.hide, 4096, row.link_fallback};
    const fs::path& start = row.encrypt ? s.plain : s.sealed;

    const std::vector<std::string> calls = trace_calls(job, start, s.work, s.key_file, s.scratch);
    ASSERT_GT(calls.size(), 20u);
    const std::vector<std::string> errnos{"ENOSPC", "EIO", "EPERM"};
    Tally tally;
    for (std::size_t i = 1; i <= calls.size(); ++i) {
        SCOPED_TRACE(calls[i - 1]);
        tally.points += 1;
        const std::string at = std::to_string(i);
        // A kill after one call leaves what a kill before the next one leaves: only the last call
        // needs both.
        for (const char* kill : {"kill-before", "kill-after"}) {
            if (std::string(kill) == "kill-after" && i != calls.size()) {
                continue;
            }
            scenario.interrupt_and_resume(job, start, s.work, s.scratch,
                                          {{"QV_FAULT_AT", at}, {"QV_FAULT_ACTION", kill}}, tally);
            tally.kills += 1;
        }
        std::map<std::string, std::string> fail{{"QV_FAULT_AT", at},
                                                {"QV_FAULT_ACTION", errnos[i % errnos.size()]}};
        if (opens_a_folder(calls[i - 1], s.work, start)) {
            fail["QV_TEST_LISTING"] = "1";
        }
        scenario.interrupt_and_resume(job, start, s.work, s.scratch, fail, tally);
        tally.faults += 1;
    }
    std::cout << "[ crash ] " << row.name << ": " << calls.size() << " calls, " << tally.kills
              << " kill points, " << tally.faults << " fault points, " << tally.violations << " violations\n";
    EXPECT_EQ(tally.violations, 0);
}

INSTANTIATE_TEST_SUITE_P(SmallTree, EveryCallTest,
                         ::testing::Values(EnumerationRow{"encrypt", true, false},
                                           EnumerationRow{"encrypt_hidden_names", true, true},
                                           EnumerationRow{"decrypt", false, false},
                                           EnumerationRow{"decrypt_hidden_names", false, true},
                                           EnumerationRow{"encrypt_by_link_and_unlink", true, false, true},
                                           EnumerationRow{"decrypt_by_link_and_unlink", false, true, true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// Larger files, killed at random moments (a fixed seed, printed, so that a failure can be repeated),
// for a bounded time.
TEST(RandomKillTest, KilledAtRandomMomentsTheTreeIsWholeAndASecondJobFinishesIt) {
    Workspace s;
    s.key_file = write_key(s.dir);
    Tree tree = small_tree();
    std::mt19937_64 bytes_rng(7);
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
             {"big/one.bin", 3u << 20}, {"big/two.dat", 1536u << 10}, {"three.iso", 700u << 10}}) {
        std::string content(size, '\0');
        for (char& ch : content) {
            ch = static_cast<char>(bytes_rng());
        }
        tree[name] = std::move(content);
    }
    const Scenario scenario(tree, s.key_file);
    const Job enc{true, false, 64 << 10};
    prepare(s, scenario, enc);

    unsigned seed = 20261215;
    if (const char* env = std::getenv("QV_CRASH_SEED")) {
        seed = static_cast<unsigned>(std::strtoul(env, nullptr, 10));
    }
    std::cout << "[ crash ] random kills, seed " << seed << "\n";
    std::mt19937 rng(seed);
    Tally tally;
    const auto budget = std::chrono::seconds(40);
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 60 && std::chrono::steady_clock::now() - begin < budget; ++i) {
        const Job job{i % 2 == 0, i % 4 >= 2, 64 << 10, false, 4};
        const fs::path& start = job.encrypt ? s.plain : s.sealed;
        // How long an undisturbed job takes, measured once per direction and hiding.
        const auto t0 = std::chrono::steady_clock::now();
        fs::remove_all(s.work);
        fs::copy(start, s.work, fs::copy_options::recursive);
        run_driver(job, s.work, s.key_file, s.scratch);
        const auto full =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        const auto delay = std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, static_cast<long>(full.count()))(rng));
        const fs::path work = s.work;
        const fs::path scratch = s.scratch;
        const fs::path key = s.key_file;
        scenario.interrupt_and_resume(
            job, start, s.work, s.scratch, {{"delay_us", std::to_string(delay.count())}}, tally, [&] {
                const fs::path out_file = scratch / "driver.out";
                const fs::path err_file = scratch / "driver.err";
                const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const pid_t pid = spawn_driver(job, work, key, {}, out_fd, err_fd);
                ::close(out_fd);
                ::close(err_fd);
                std::this_thread::sleep_for(delay);
                ::kill(pid, SIGKILL);
                return finish_driver(pid, out_file, err_file);
            });
        tally.kills += 1;
    }
    std::cout << "[ crash ] random kills: " << tally.kills << " kill points, " << tally.violations
              << " violations\n";
    EXPECT_GT(tally.kills, 0);
    EXPECT_EQ(tally.violations, 0);
}

}  // namespace
}  // namespace quillvane
