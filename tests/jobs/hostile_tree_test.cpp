// Whole jobs over the kinds of trees real users have: names that are not text, links where outputs,
// backups and working folders go, and special files swapped in for inputs. Each row builds its tree,
// runs the job through the worker under a deadline, and checks the end state on disk: every original
// recoverable, nothing outside the job folder changed, the exact counts, messages and log lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/support_pipeline.h"
#include "jobs/support_worker.h"
#include "jobs/worker.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using test::FILEKEY;
using test::keyfile_config;
using test::read_file;
using test::run_on_thread;
using test::TempDir;
using test::working_folder_leftovers;
using test::write_file;

// Everything below `dir` as the test can compare it: kind, permission bits, content or link target.
// Links are described, never followed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        struct stat st {};
        ::lstat(p.c_str(), &st);
        const std::string mode = std::to_string(st.st_mode & 07777);
        std::string what;
        if (S_ISLNK(st.st_mode)) {
            what = "link to " + fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            what = "folder " + mode;
        } else if (S_ISREG(st.st_mode)) {
            what = "file " + mode + " " + read_file(p);
        } else {
            what = "special " + mode;
        }
        out[path_utf8(fs::relative(p, dir))] = what;
    }
    return out;
}

void make_fifo(const fs::path& p) {
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
}

// A container of `rel`'s current content, made beside it with the test key; the plaintext goes.
void encrypt_in_place(const fs::path& file) {
    encrypt_file(file, nullptr, &FILEKEY, test::fast_options());
    fs::remove(file);
}

struct Paths {
    fs::path job;      // the folder the job runs on
    fs::path outside;  // a sibling folder that no job may touch
    fs::path scratch;  // the test's own notes
};

struct HostileRow {
    const char* name;
    Job job;
    bool hide_metadata = false;
    bool backup = false;
    // Builds the tree before the job (the outside folder exists, with a few entries of its own).
    std::function<void(const Paths&)> build;
    // Runs on the worker thread just before the file `name` (the `current`-th, from 0) is processed:
    // the moment to swap an entry for something else.
    std::function<void(const Paths&, int current, const std::string& name)> before_file;
    std::string finished;
    std::function<std::vector<std::string>(const Paths&)> statuses;
    // "LEVEL: message" lines that must be in the log, in any order.
    std::function<std::vector<std::string>(const Paths&)> log_lines;
    // Row-specific checks of the tree after the job.
    std::function<void(const Paths&)> check;
    // Relative path -> content of every original that must be readable once the tree is decrypted
    // (after the job itself for a decryption, after a following decryption job otherwise).
    std::map<std::string, std::string> originals;
};

void PrintTo(const HostileRow& row, std::ostream* os) {
    *os << row.name;
}

const std::string A = test::pattern_content(3000, 1);
const std::string B = test::pattern_content(5000, 2);
const std::string LATIN1_NAME = "caf\xe9.txt";

std::vector<std::string> none(const Paths&) {
    return {};
}

std::string text(const fs::path& p) {
    return path_display(p);
}

std::vector<HostileRow> rows() {
    std::vector<HostileRow> out;
    for (const bool hide : {false, true}) {
        out.push_back(HostileRow{
            hide ? "name_not_utf8_hidden_metadata" : "name_not_utf8",
            Job::ENCRYPT,
            hide,
            false,
            [](const Paths& p) {
                write_file(p.job / LATIN1_NAME, B);
                write_file(p.job / "a.txt", A);
            },
            {},
            "finished(1,1,false)",
            [](const Paths&) {
                return std::vector<std::string>{"status(Error: File name is not valid UTF-8: caf\\xE9.txt.)"};
            },
            [](const Paths&) {
                return std::vector<std::string>{"ERROR: Error: File name is not valid UTF-8: caf\\xE9.txt."};
            },
            [](const Paths& p) {
                // Refused before anything was written: the original is as it was, and alone.
                EXPECT_EQ(read_file(p.job / LATIN1_NAME), B);
                EXPECT_EQ(test::containers_in(p.job).size(), 1U);
            },
            {{LATIN1_NAME, B}, {"a.txt", A}},
        });
    }
    const std::vector<std::pair<const char*, std::function<void(const Paths&)>>> links_at_output = {
        {"dangling_link_at_output_name",
         [](const Paths& p) { fs::create_symlink(p.outside / "nowhere", p.job / "a.txt"); }},
        {"link_loop_at_output_name", [](const Paths& p) { fs::create_symlink("a.txt", p.job / "a.txt"); }},
        {"link_to_outside_file_at_output_name",
         [](const Paths& p) { fs::create_symlink(p.outside / "victim", p.job / "a.txt"); }},
    };
    for (const auto& [name, plant] : links_at_output) {
        out.push_back(HostileRow{
            name,
            Job::DECRYPT,
            false,
            false,
            [plant = plant](const Paths& p) {
                write_file(p.job / "a.txt", A);
                encrypt_in_place(p.job / "a.txt");
                plant(p);
            },
            {},
            "finished(1,0,false)",
            none,
            none,
            [](const Paths& p) {
                // The link is left as it was; the output takes the next free name.
                EXPECT_TRUE(fs::is_symlink(p.job / "a.txt"));
                EXPECT_TRUE(test::containers_in(p.job).empty());
            },
            {{"a (1).txt", A}},
        });
    }
    out.push_back(HostileRow{
        "linked_folder_inside_backup",
        Job::ENCRYPT,
        false,
        true,
        [](const Paths& p) {
            fs::create_directories(p.job / "sub");
            write_file(p.job / "sub" / "x.txt", B);
            write_file(p.job / "a.txt", A);
            fs::create_directory(p.job / "backup");
            fs::create_directory_symlink(p.outside, p.job / "backup" / "sub");
        },
        {},
        "finished(2,0,false)",
        none,
        [](const Paths& p) {
            return std::vector<std::string>{
                "WARNING: Failed to create backup of original file: " + text(p.job / "sub" / "x.txt") +
                " -> " + text(p.job / "backup" / "sub" / "x.txt") +
                " (Backup folder is a link or not a folder: " + text(p.job / "backup" / "sub") + ")"};
        },
        [](const Paths& p) { EXPECT_EQ(read_file(p.job / "backup" / "a.txt"), A); },
        {{"sub/x.txt", B}, {"a.txt", A}},
    });
    out.push_back(HostileRow{
        "links_planted_inside_backup",
        Job::ENCRYPT,
        false,
        true,
        [](const Paths& p) {
            write_file(p.job / "a.txt", A);
            write_file(p.job / "b.txt", B);
            fs::create_directory(p.job / "backup");
            // Where a copy's temporary used to be named, and the copy's own name.
            fs::create_symlink(p.outside / "victim", p.job / "backup" / "a.txt.tmp");
            fs::create_symlink(p.outside / "victim", p.job / "backup" / "b.txt");
        },
        {},
        "finished(2,0,false)",
        none,
        none,
        [](const Paths& p) {
            EXPECT_EQ(read_file(p.job / "backup" / "a.txt"), A);
            EXPECT_TRUE(fs::is_symlink(p.job / "backup" / "a.txt.tmp"));
            // The link at the copy's name is replaced by the copy, never written through.
            EXPECT_FALSE(fs::is_symlink(p.job / "backup" / "b.txt"));
            EXPECT_EQ(read_file(p.job / "backup" / "b.txt"), B);
        },
        {{"a.txt", A}, {"b.txt", B}},
    });
    for (const Job job : {Job::ENCRYPT, Job::DECRYPT}) {
        const bool enc = job == Job::ENCRYPT;
        out.push_back(HostileRow{
            enc ? "working_folder_is_a_link_encrypt" : "working_folder_is_a_link_decrypt",
            job,
            false,
            false,
            [enc](const Paths& p) {
                write_file(p.job / "a.txt", A);
                if (!enc) {
                    encrypt_in_place(p.job / "a.txt");
                    fs::remove(p.job / ".tmp_secure");  // empty: the encryption's own, left as it was
                }
                fs::create_directory_symlink(p.outside, p.job / ".tmp_secure");
            },
            {},
            "finished(0,0,false)",
            [](const Paths& p) {
                // The job's own working folder is where its lock goes: without it the job does
                // not start, and touches nothing.
                return std::vector<std::string>{
                    "status(Working folder not ours, left alone: " + text(p.job / ".tmp_secure") + ")"};
            },
            none,
            [enc](const Paths& p) {
                EXPECT_TRUE(fs::is_symlink(p.job / ".tmp_secure"));
                if (enc) {
                    EXPECT_EQ(read_file(p.job / "a.txt"), A);
                } else {
                    // The container stays; once the link is gone it gives the original back.
                    const auto containers = test::containers_in(p.job);
                    ASSERT_EQ(containers.size(), 1U);
                    fs::remove(p.job / ".tmp_secure");
                    const fs::path plain =
                        decrypt_file(containers[0], nullptr, &FILEKEY, DecryptOptions{}).output;
                    EXPECT_EQ(read_file(plain), A);
                }
            },
            {},
        });
    }
    for (const Job job : {Job::ENCRYPT, Job::DECRYPT}) {
        const bool enc = job == Job::ENCRYPT;
        out.push_back(HostileRow{
            enc ? "fifo_swapped_in_for_an_input" : "fifo_swapped_in_for_a_container",
            job,
            false,
            false,
            [enc](const Paths& p) {
                write_file(p.job / "a.txt", A);
                write_file(p.job / "b.txt", B);
                make_fifo(p.job / "pipe");  // there from the start: never selected
                if (!enc) {
                    encrypt_in_place(p.job / "a.txt");
                    encrypt_in_place(p.job / "b.txt");
                }
            },
            // The second file of the selection becomes a FIFO just before it is processed.
            [](const Paths& p, int current, const std::string& name) {
                if (current == 1) {
                    write_file(p.scratch / "swapped", name);
                    fs::remove(p.job / name);
                    make_fifo(p.job / name);
                }
            },
            "finished(1,1,false)",
            [](const Paths& p) {
                const std::string victim = read_file(p.scratch / "swapped");
                return std::vector<std::string>{"status(Error: Not a regular file: " + text(p.job / victim) +
                                                ".)"};
            },
            none,
            [](const Paths& p) {
                const std::string victim = read_file(p.scratch / "swapped");
                struct stat st {};
                ASSERT_EQ(::lstat((p.job / victim).c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                ASSERT_EQ(::lstat((p.job / "pipe").c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            },
            {},
        });
    }
    return out;
}

class HostileTree : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileTree, EndStateOnDisk) {
    const HostileRow& row = GetParam();
    TempDir dir;
    const Paths p{dir / "job", dir / "outside", dir / "scratch"};
    fs::create_directories(p.job);
    fs::create_directories(p.scratch);
    fs::create_directories(p.outside / "folder");
    write_file(p.outside / "victim", "outside the job");
    write_file(p.outside / "old.tmp", "a temporary of someone else's");
    fs::permissions(p.outside, fs::perms(0755));
    row.build(p);
    const auto outside_before = snapshot(p.outside);

    test::LogCapture log;
    JobSettings config = keyfile_config(row.job, p.job);
    config.hide_metadata = row.hide_metadata;
    config.backup_enabled = row.backup;
    // The first sight of a file, before its pipeline runs: the moment for the row to change the tree.
    struct BeforeFile final : JobEvents {
        const HostileRow* row;
        Paths paths;
        void file_started(const FileStart& f) override {
            if (row->before_file) {
                row->before_file(paths, f.index - 1, file_name_utf8(f.path));
            }
        }
    } before;
    before.row = &row;
    before.paths = p;
    // A worker blocked in an open of a FIFO is released by opening every FIFO of the tree for
    // reading and writing, so that a hang fails this row instead of the whole suite.
    std::vector<int> released;
    const test::Deadline deadline{
        60000, [&] {
            for (const auto& e : fs::recursive_directory_iterator(p.job)) {
                if (e.is_fifo()) {
                    released.push_back(::open(e.path().c_str(), O_RDWR | O_NONBLOCK));
                }
            }
        }};
    const std::vector<std::string> got = run_on_thread(std::move(config), {}, deadline, &before);
    for (const int fd : released) {
        ::close(fd);
    }

    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), row.finished);
    std::vector<std::string> statuses;
    for (const std::string& s : got) {
        if (s.starts_with("status(")) {
            statuses.push_back(s);
        }
    }
    EXPECT_EQ(statuses, row.statuses(p));
    for (const std::string& line : row.log_lines(p)) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    row.check(p);
    EXPECT_EQ(snapshot(p.outside), outside_before);
    EXPECT_EQ(working_folder_leftovers(p.job), std::vector<std::string>());

    // Every original can still be had: a decryption of the tree gives each back.
    if (row.job == Job::ENCRYPT) {
        const std::vector<std::string> again = run_on_thread(keyfile_config(Job::DECRYPT, p.job));
        EXPECT_EQ(again.back().substr(0, 9), "finished(");
    }
    for (const auto& [rel, content] : row.originals) {
        EXPECT_EQ(read_file(p.job / rel), content) << rel;
    }
    EXPECT_EQ(snapshot(p.outside), outside_before);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileTree, ::testing::ValuesIn(rows()),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace
}  // namespace quillvane
