// Jobs on trees that other users and other jobs share: journal records planted or damaged, working
// folders that are not ours, an interrupted job followed by one that selects nothing, two jobs on
// overlapping trees, a second file system below the job folder, stored names too long for the file
// system. Each row runs the real worker and checks the end state on disk: nothing removed on a
// record's word, no plaintext left, every original recoverable, the exact signals and messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "engine/decrypt_file.h"
#include "engine/encrypt_file.h"
#include "engine/support_pipeline.h"
#include "fs/intent_journal.h"
#include "fs/output_names.h"
#include "fs/platform.h"
#include "jobs/job_start.h"
#include "jobs/support_worker.h"
#include "jobs/worker.h"
#include "support/inode_flags.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using test::FILEKEY;
using test::keyfile_config;
using test::read_file;
using test::run_on_thread;
using test::set_append_only;
using test::set_immutable;
using test::TempDir;
using test::write_file;

constexpr uid_t OTHER_USER = 4242;

// Calls `on_done` with the position of each file as the job reports it finished, on the job's thread.
class OnFileDone final : public JobEvents {
  public:
    explicit OnFileDone(std::function<void(int)> on_done) : on_done_(std::move(on_done)) {}
    void file_finished(const FileDone& file) override { on_done_(file.index); }

  private:
    std::function<void(int)> on_done_;
};

bool is_root() {
    return ::geteuid() == 0;
}

void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i)));
    }
}

void put_name(std::string& out, const std::string& name) {
    const auto n = static_cast<std::uint32_t>(name.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(n >> (8 * i)));
    }
    out += name;
}

std::string identity_bytes(const fs::path& p) {
    std::string out;
    const os::FileIdentity id = os::link_status(p)->identity;
    put_u64(out, id.device);
    put_u64(out, id.inode);
    put_u64(out, id.size);
    put_u64(out, static_cast<std::uint64_t>(id.mtime_ns));
    return out;
}

// A journal record as anyone could write it: the identities of the entries `in` and `out` (as they are
// now) under the names `in_name` and `out_name`.
std::string record_bytes(const fs::path& in, const fs::path& out, const std::string& in_name,
                         const std::string& out_name) {
    std::string r = "QVINTENT";
    r.push_back('\x01');
    r += identity_bytes(in);
    r += identity_bytes(out);
    put_name(r, in_name);
    put_name(r, out_name);
    return r;
}

const std::string RECORD_NAME = "0123456789abcdef0123456789abcdef.intent";
const std::string MINE = "the owner's own file";
const std::string A = test::pattern_content(3000, 1);

std::vector<std::string> statuses_of(const std::vector<std::string>& sent) {
    std::vector<std::string> out;
    for (const std::string& s : sent) {
        if (s.starts_with("status(")) {
            out.push_back(s);
        }
    }
    return out;
}

// Every original comes back from a decryption of the whole tree.
void expect_recoverable(const fs::path& job,
                        const std::vector<std::pair<std::string, std::string>>& originals) {
    run_on_thread(keyfile_config(Job::DECRYPT, job));
    for (const auto& [rel, content] : originals) {
        EXPECT_EQ(read_file(job / rel), content) << rel;
    }
}

// ---------------------------------------------------------------------------------------------------
// Planted and damaged records, working folders that are not ours

struct PlantRow {
    const char* name;
    bool needs_root;
    // Builds job/shared (holding mine.txt) and its working folder with a record in it; the job folder
    // also holds a.txt, encrypted in every row.
    std::function<void(const fs::path& shared, const fs::path& outside)> plant;
    std::string finished;
    // Exact status texts, "{wf}" standing for the working folder of job/shared and "{rec}" for the record.
    std::vector<std::string> statuses;
    bool mine_encrypted;  // mine.txt was processed (otherwise it is exactly as it was)
};

// A working folder made by the test: `mode`, and owned by `owner` when that is not us.
fs::path working_folder(const fs::path& folder, mode_t mode) {
    const fs::path wf = folder / ".tmp_secure";
    fs::create_directory(wf);
    ::chmod(wf.c_str(), mode);
    return wf;
}

void give_away(const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), OTHER_USER, OTHER_USER), 0) << p;
}

// The reproducer: the record names mine.txt as input and as output, so that a recovery taking it at
// its word finds the output "published" and deletes the input.
void plant_same_name(const fs::path& wf, const fs::path& shared) {
    write_file(wf / RECORD_NAME,
               record_bytes(shared / "mine.txt", shared / "mine.txt", "mine.txt", "mine.txt"));
}

std::vector<PlantRow> plant_rows() {
    const std::string not_ours = "status(Working folder not ours, left alone: {wf})";
    const std::string file_fails = "status(Error: Working folder not ours, left alone: {wf}.)";
    const auto left = [](const std::string& why) {
        return "status(Journal record left in place: {rec} (" + why + "))";
    };
    return {
        {"other_users_open_folder_in_a_sticky_folder",
         true,
         [](const fs::path& shared, const fs::path&) {
             ::chmod(shared.c_str(), 01777);
             const fs::path wf = working_folder(shared, 0777);
             plant_same_name(wf, shared);
             give_away(wf / RECORD_NAME);
             give_away(wf);
         },
         "finished(1,1,false)",
         {not_ours, file_fails},
         false},
        {"our_folder_open_to_everyone",
         false,
         [](const fs::path& shared, const fs::path&) {
             plant_same_name(working_folder(shared, 0777), shared);
         },
         "finished(1,1,false)",
         {not_ours, file_fails},
         false},
        {"other_users_private_folder",
         true,
         [](const fs::path& shared, const fs::path&) {
             const fs::path wf = working_folder(shared, 0700);
             write_file(wf / "stale.tmp", "someone else's temporary");
             plant_same_name(wf, shared);
             give_away(wf);
         },
         "finished(1,1,false)",
         {not_ours, file_fails},
         false},
        {"same_entry_twice",
         false,
         [](const fs::path& shared, const fs::path&) {
             plant_same_name(working_folder(shared, 0700), shared);
         },
         "finished(2,0,false)",
         {left("input and output are the same entry")},
         true},
        {"second_hard_link_as_output",
         false,
         [](const fs::path& shared, const fs::path&) {
             fs::create_hard_link(shared / "mine.txt", shared / "x.enc");
             write_file(working_folder(shared, 0700) / RECORD_NAME,
                        record_bytes(shared / "mine.txt", shared / "x.enc", "mine.txt", "x.enc"));
         },
         // mine.txt has a second link now, and is never selected.
         "finished(1,0,false)",
         {left("input and output are the same entry")},
         false},
        {"folder_as_input",
         false,
         [](const fs::path& shared, const fs::path&) {
             fs::create_directory(shared / "sub");
             write_file(shared / "x.enc", "an output");
             write_file(working_folder(shared, 0700) / RECORD_NAME,
                        record_bytes(shared / "sub", shared / "x.enc", "sub", "x.enc"));
         },
         "finished(2,0,false)",
         {left("the input is not a regular file")},
         true},
        {"link_as_input",
         false,
         [](const fs::path& shared, const fs::path& outside) {
             fs::create_symlink(outside / "victim", shared / "link.txt");
             write_file(shared / "x.enc", "an output");
             write_file(working_folder(shared, 0700) / RECORD_NAME,
                        record_bytes(shared / "link.txt", shared / "x.enc", "link.txt", "x.enc"));
         },
         "finished(2,0,false)",
         {left("the input is not a regular file")},
         true},
        {"input_of_another_user",
         true,
         [](const fs::path& shared, const fs::path&) {
             write_file(shared / "theirs.txt", "another user's");
             give_away(shared / "theirs.txt");
             write_file(shared / "x.enc", "an output");
             write_file(working_folder(shared, 0700) / RECORD_NAME,
                        record_bytes(shared / "theirs.txt", shared / "x.enc", "theirs.txt", "x.enc"));
         },
         // theirs.txt is encrypted like any file of the tree; the record had no part in it.
         "finished(3,0,false)",
         {left("the input belongs to another user")},
         true},
        {"record_of_another_user",
         true,
         [](const fs::path& shared, const fs::path&) {
             write_file(shared / "x.enc", "an output");
             const fs::path wf = working_folder(shared, 0700);
             write_file(wf / RECORD_NAME,
                        record_bytes(shared / "mine.txt", shared / "x.enc", "mine.txt", "x.enc"));
             give_away(wf / RECORD_NAME);
         },
         "finished(2,0,false)",
         {left("the record is not a regular file of this user's")},
         true},
        {"name_outside_the_folder",
         false,
         [](const fs::path& shared, const fs::path& outside) {
             write_file(shared / "x.enc", "an output");
             write_file(working_folder(shared, 0700) / RECORD_NAME,
                        record_bytes(outside / "victim", shared / "x.enc", "../outside/victim", "x.enc"));
         },
         "finished(2,0,false)",
         {"status(Unreadable journal record kept: {rec})"},
         true},
    };
}

void PrintTo(const PlantRow& row, std::ostream* os) {
    *os << row.name;
}

class PlantedRecord : public ::testing::TestWithParam<PlantRow> {};

TEST_P(PlantedRecord, NothingIsRemovedOnItsWord) {
    const PlantRow& row = GetParam();
    if (row.needs_root && !is_root()) {
        GTEST_SKIP() << "files of another user need root";
    }
    TempDir dir;
    const fs::path job = dir / "job";
    const fs::path shared = job / "shared";
    const fs::path outside = dir / "outside";
    fs::create_directories(shared);
    fs::create_directories(outside);
    write_file(outside / "victim", "outside the job");
    write_file(job / "a.txt", A);
    write_file(shared / "mine.txt", MINE);
    row.plant(shared, outside);
    const fs::path wf = shared / ".tmp_secure";
    const std::string record_before = read_file(wf / RECORD_NAME);
    struct stat wf_before {};
    ::lstat(wf.c_str(), &wf_before);

    test::LogCapture log;
    const std::vector<std::string> got = run_on_thread(keyfile_config(Job::ENCRYPT, job));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), row.finished);
    std::vector<std::string> expected;
    for (std::string s : row.statuses) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{wf}", wf.string()},
              std::pair<std::string, std::string>{"{rec}", (wf / RECORD_NAME).string()}}) {
            if (const auto at = s.find(key); at != std::string::npos) {
                s.replace(at, key.size(), value);
            }
        }
        expected.push_back(s);
    }
    EXPECT_EQ(statuses_of(got), expected);
    // Each warning is in the log too.
    for (const std::string& s : expected) {
        const std::string text = s.substr(7, s.size() - 8);
        if (!text.starts_with("Error: ")) {
            EXPECT_TRUE(log.contains("WARNING: " + text)) << text;
        }
    }

    // The record and its working folder are exactly as they were; so is everything it named.
    EXPECT_EQ(read_file(wf / RECORD_NAME), record_before);
    struct stat wf_after {};
    ::lstat(wf.c_str(), &wf_after);
    EXPECT_EQ(wf_after.st_mode, wf_before.st_mode);
    EXPECT_EQ(wf_after.st_uid, wf_before.st_uid);
    EXPECT_EQ(read_file(outside / "victim"), "outside the job");
    if (fs::exists(shared / "sub")) {
        EXPECT_TRUE(fs::is_directory(shared / "sub"));
    }
    if (fs::is_symlink(shared / "link.txt") || fs::exists(wf / "stale.tmp")) {
        EXPECT_TRUE(fs::is_symlink(shared / "link.txt") ||
                    read_file(wf / "stale.tmp") == "someone else's temporary");
    }
    if (!row.mine_encrypted) {
        EXPECT_EQ(read_file(shared / "mine.txt"), MINE);
    } else {
        EXPECT_FALSE(fs::exists(shared / "mine.txt"));
    }
    // No plaintext of the job's in a working folder of ours; every original comes back.
    EXPECT_FALSE(fs::exists(job / ".tmp_secure"));
    if (fs::exists(shared / "x.enc") && !fs::exists(shared / "mine.txt") && row.mine_encrypted) {
        // x.enc is the row's stand-in output, not a container: out of the way of the decryption.
        fs::rename(shared / "x.enc", outside / "x.enc");
    }
    fs::remove(wf / RECORD_NAME);
    expect_recoverable(job, {{"a.txt", A}, {"shared/mine.txt", MINE}});
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedRecord, ::testing::ValuesIn(plant_rows()),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// ---------------------------------------------------------------------------------------------------
// An interrupted job, then a job that selects nothing

// The state a kill at the deletion of the moved input leaves: the container is published, the record
// is there, and the plaintext waits in the working folder under a temporary name.
fs::path interrupted_after_the_move(const fs::path& lv) {
    fs::create_directories(lv);
    write_file(lv / "only.txt", "TOP SECRET");
    const auto in_id = os::link_status(lv / "only.txt")->identity;
    const fs::path enc = encrypt_file(lv / "only.txt", nullptr, &FILEKEY, test::fast_options()).container;
    write_file(lv / "only.txt", "TOP SECRET");
    // The same entry as when it was read: the identity the record holds.
    Intent intent{lv, "only.txt", enc.filename(), in_id, os::link_status(enc)->identity};
    intent.input_identity = os::link_status(lv / "only.txt")->identity;
    write_intent(intent);
    fs::rename(lv / "only.txt", lv / ".tmp_secure" / "0123456789abcdef0123456789abcdef.tmp");
    return enc;
}

TEST(EmptySelection, TheJobStillRecoversAndTidies) {
    for (const Job job : {Job::ENCRYPT, Job::DECRYPT}) {
        SCOPED_TRACE(job == Job::ENCRYPT ? "encrypt" : "decrypt");
        TempDir dir;
        const fs::path lv = dir / "lv";
        const fs::path enc = interrupted_after_the_move(lv);
        JobSettings config = keyfile_config(job, lv);
        // A decryption that selects nothing: its filter admits no container.
        config.exts = ExtSet{".pdf"};
        test::LogCapture log;
        const std::vector<std::string> got = run_on_thread(config);
        EXPECT_EQ(got, (std::vector<std::string>{"started(0)", "finished(0,0,false)"}));
        EXPECT_TRUE(log.contains("INFO: Recovered an interrupted job: " + (lv / "only.txt").string() +
                                 " had already been replaced by " + enc.string()));
        // No plaintext is left anywhere, and the container gives it back.
        EXPECT_FALSE(fs::exists(lv / ".tmp_secure"));
        EXPECT_EQ(test::files(lv), (std::set<std::string>{enc.filename().string()}));
        EXPECT_EQ(read_file(decrypt_file(enc, nullptr, &FILEKEY, DecryptOptions{}).output), "TOP SECRET");
    }
}

// What a job that never writes reports of the same state, changing nothing.
TEST(EmptySelection, AnInspectionTellsWhatTheStartWouldDoAndChangesNothing) {
    TempDir dir;
    const fs::path lv = dir / "lv";
    const fs::path enc = interrupted_after_the_move(lv);
    const auto before = test::tree(lv);
    const JobStartReport report = inspect_job_tree(lv);
    EXPECT_EQ(report.recovered, 1);
    EXPECT_EQ(report.temporaries, 1u);
    EXPECT_EQ(report.actions,
              (std::vector<std::string>{"Interrupted job found: " + (lv / "only.txt").string() +
                                            " had already been replaced by " + enc.string(),
                                        "Interrupted job found: 1 temporary files would be deleted from " +
                                            (lv / ".tmp_secure").string()}));
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(test::tree(lv), before);
}

// ---------------------------------------------------------------------------------------------------
// One job per tree

TEST(OneJobPerTree, ASecondJobOnTheSameAParentOrAChildTreeIsRefusedAndTheFirstGoesOn) {
    struct Row {
        const char* name;
        bool second_on_child;  // else on the parent of the first's folder, or on the same folder
        bool second_on_parent;
    };
    const std::vector<Row> rows = {{"same", false, false}, {"child", true, false}, {"parent", false, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const fs::path top = dir / "top";
        const fs::path first_folder = top / "first";
        fs::create_directories(first_folder / "child");
        const std::vector<std::pair<std::string, std::string>> originals = {
            {"a.txt", test::pattern_content(2000, 1)},
            {"b.txt", test::pattern_content(3000, 2)},
            {"child/c.txt", test::pattern_content(4000, 3)},
        };
        for (const auto& [rel, content] : originals) {
            write_file(first_folder / rel, content);
        }
        write_file(top / "beside.txt", "next to the first job's folder");
        const fs::path second_folder =
            r.second_on_child ? first_folder / "child" : (r.second_on_parent ? top : first_folder);

        // The second job starts while the first is between its files, and runs to its end there.
        auto second_signals = std::make_shared<std::vector<std::string>>();
        auto tree_seen = std::make_shared<std::set<std::string>>();
        OnFileDone tap([=](int index) {
            if (index != 1 || !second_signals->empty()) {
                return;
            }
            *tree_seen = test::tree(top);
            *second_signals = run_on_thread(keyfile_config(Job::ENCRYPT, second_folder));
            // It touched nothing.
            EXPECT_EQ(test::tree(top), *tree_seen);
        });
        const std::vector<std::string> got =
            run_on_thread(keyfile_config(Job::ENCRYPT, first_folder), {}, {}, &tap);
        const fs::path named = r.second_on_parent ? fs::canonical(first_folder) : first_folder;
        EXPECT_EQ(*second_signals, (std::vector<std::string>{
                                       "status(Another Quillvane job is running on " + named.string() + ")",
                                       "finished(0,0,false)"}));
        // The first did every file once, and left nothing behind.
        EXPECT_EQ(got.back(), "finished(3,0,false)");
        EXPECT_EQ(test::containers_in(first_folder).size(), 2u);
        EXPECT_EQ(test::containers_in(first_folder / "child").size(), 1u);
        EXPECT_EQ(test::working_folder_leftovers(top), std::vector<std::string>());
        EXPECT_EQ(read_file(top / "beside.txt"), "next to the first job's folder");
        expect_recoverable(first_folder, originals);
    }
}

// The job's own lock is never taken for another job's, however its folder is written.
TEST(OneJobPerTree, AJobIsNeverRefusedByItsOwnLock) {
    TempDir dir;
    fs::create_directories(dir / "job" / "sub");
    write_file(dir / "job" / "sub" / "a.txt", A);
    // An earlier job's working folder below, so that the walk meets the job's own folder's as well.
    test::make_working_folder(dir / "job" / "sub");
    test::make_working_folder(dir / "job");
    for (const std::string& form : {(dir / "job").string() + "/", (dir / "job" / "." / "").string(),
                                    (dir / "job" / "sub" / "..").string()}) {
        SCOPED_TRACE(form);
        const std::vector<std::string> got = run_on_thread(keyfile_config(Job::ENCRYPT, form));
        EXPECT_EQ(statuses_of(got), std::vector<std::string>());
        EXPECT_EQ(got.back().substr(0, 9), "finished(");
        EXPECT_EQ(got.back().substr(got.back().size() - 9), ",0,false)");
    }
    EXPECT_EQ(test::containers_in(dir / "job" / "sub").size(), 1u);
}

// A single-file job needs only its file's folder: it leaves a job below that folder alone, and a job
// on that folder waits for nothing but its own working folder.
TEST(OneJobPerTree, ASingleFileJobLocksAndTidiesOnlyItsFolder) {
    TempDir dir;
    const fs::path c3 = dir / "c3";
    fs::create_directories(c3 / "child");
    write_file(c3 / "x.txt", "x");
    write_file(c3 / "child" / "y.txt", "y");
    // A job running below, with an output in flight in its working folder.
    JobGuard below = JobGuard::begin(c3 / "child", false);
    const fs::path in_flight = test::make_working_folder(c3 / "child") / "0123.tmp";
    write_file(in_flight, "400 MB of someone's work");

    JobSettings config = keyfile_config(Job::ENCRYPT, c3);
    config.files = {c3 / "x.txt"};
    const std::vector<std::string> got = run_on_thread(config);
    EXPECT_EQ(got.back(), "finished(1,0,false)");
    EXPECT_EQ(read_file(in_flight), "400 MB of someone's work");
    EXPECT_EQ(read_file(c3 / "child" / "y.txt"), "y");
    below.finish();

    // The folder's own job refuses a single-file job in it.
    JobGuard folder_job = JobGuard::begin(c3, false);
    write_file(c3 / "z.txt", "z");
    config.files = {c3 / "z.txt"};
    const std::vector<std::string> again = run_on_thread(config);
    EXPECT_EQ(again,
              (std::vector<std::string>{"status(Another Quillvane job is running on " + c3.string() + ")",
                                        "finished(0,0,false)"}));
    EXPECT_EQ(read_file(c3 / "z.txt"), "z");
    folder_job.finish();
}

// ---------------------------------------------------------------------------------------------------
// A second file system below the job folder

TEST(MountBelowTheRoot, FilesThereAreEncryptedAndDecryptedInPlace) {
    TempDir dir;
    const fs::path job = dir / "job";
    fs::create_directories(job / "mnt");
    fs::create_directories(job / "bound");
    fs::create_directories(dir / "elsewhere");
    test::TmpfsMount other(job / "mnt", 4 << 20);
    if (!other.mounted()) {
        GTEST_SKIP() << "mounting needs root";
    }
    // The same file system, mounted a second time: a rename between the two mounts fails all the same.
    ASSERT_EQ(::mount((dir / "elsewhere").c_str(), (job / "bound").c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Unbind {
        fs::path p;
        ~Unbind() { ::umount2(p.c_str(), MNT_DETACH); }
    } unbind{job / "bound"};
    const std::vector<std::pair<std::string, std::string>> originals = {
        {"top.txt", "at the top"}, {"mnt/m.txt", "on the tmpfs"}, {"bound/b.txt", "on the bind mount"}};
    for (const auto& [rel, content] : originals) {
        write_file(job / rel, content);
    }
    const std::vector<std::string> enc = run_on_thread(keyfile_config(Job::ENCRYPT, job));
    EXPECT_EQ(statuses_of(enc), std::vector<std::string>());
    EXPECT_EQ(enc.back(), "finished(3,0,false)");
    EXPECT_EQ(test::containers_in(job / "mnt").size(), 1u);
    EXPECT_EQ(test::containers_in(job / "bound").size(), 1u);
    EXPECT_EQ(test::working_folder_leftovers(job), std::vector<std::string>());
    const std::vector<std::string> dec = run_on_thread(keyfile_config(Job::DECRYPT, job));
    EXPECT_EQ(dec.back(), "finished(3,0,false)");
    for (const auto& [rel, content] : originals) {
        EXPECT_EQ(read_file(job / rel), content) << rel;
    }
}

// ---------------------------------------------------------------------------------------------------
// Stored names longer than the file system takes

TEST(LongStoredNames, ComeBackShortenedAndReportedAsRenamed) {
    TempDir dir;
    const fs::path job = dir / "job";
    fs::create_directories(job);
    std::string cjk;  // 100 characters, 300 bytes: Windows takes it as a name, Linux does not
    for (int i = 0; i < 100; ++i) {
        cjk += "\u6587";
    }
    const std::string full(251, 'f');  // with ".txt" exactly 255 bytes, and that name is taken
    write_file(job / (full + ".txt"), "already here");
    const auto craft = [&](const fs::path& p, const std::string& name, const std::string& content) {
        const std::vector<std::uint8_t> bytes(content.begin(), content.end());
        test::craft_container(p, name, ".txt", false, bytes);
    };
    craft(job / "a.enc", cjk, "three hundred bytes of name");
    craft(job / "b.enc", full, "needs a conflict suffix");

    test::LogCapture log;
    const std::vector<std::string> got = run_on_thread(keyfile_config(Job::DECRYPT, job));
    EXPECT_EQ(got.back(), "finished(2,0,false)");
    std::map<std::string, std::string> found;
    for (const auto& e : fs::directory_iterator(job)) {
        EXPECT_LE(e.path().filename().string().size(), 255u) << e.path();
        found[e.path().filename().string()] = read_file(e.path());
    }
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(found[full + ".txt"], "already here");
    EXPECT_EQ(found[fit_name_to_bytes(full, " (1)", ".", "txt", 255)], "needs a conflict suffix");
    const std::string shortened = fit_name_to_bytes(cjk, "", ".", "txt", 255 - CONFLICT_SUFFIX_BUDGET);
    EXPECT_EQ(found[shortened], "three hundred bytes of name");
    // Each is reported as renamed, with why.
    EXPECT_EQ(std::count(got.begin(), got.end(),
                         "renamed(a.enc,Name changed: shortened to fit the path length limit)"),
              1);
    EXPECT_EQ(
        std::count(got.begin(), got.end(), "renamed(b.enc,Name changed: another file already has the name)"),
        1);
}

// ---------------------------------------------------------------------------------------------------
// What the hand-overs of a job leave to its end

// Runs `action` once for each record whose message starts with `prefix`, on the thread that logs it.
class OnLogLine final : public LogSink {
  public:
    OnLogLine(std::string prefix, std::function<void()> action)
        : prefix_(std::move(prefix)), action_(std::move(action)) {}
    void write(const LogRecord& record) override {
        if (record.message.starts_with(prefix_)) {
            action_();
        }
    }

  private:
    std::string prefix_;
    std::function<void()> action_;
};

std::vector<fs::path> records_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / ".tmp_secure", ec)) {
        if (e.path().extension() == ".intent") {
            out.push_back(e.path());
        }
    }
    return out;
}

// A record whose removal fails is tried again at the job's end; one that still cannot go is named in a
// warning with the count, since it holds the file's plain name.
TEST(JobEnd, ARecordThatCouldNotBeRemovedIsRetriedAndReported) {
    if (!is_root()) {
        GTEST_SKIP() << "the immutable flag needs root";
    }
    for (const bool still_stuck : {true, false}) {
        SCOPED_TRACE(still_stuck ? "still stuck at the end" : "removable at the end");
        TempDir dir;
        const fs::path job = dir / "job";
        fs::create_directories(job);
        write_file(job / "a.txt", A);
        test::LogCapture log;
        auto stuck = std::make_shared<std::vector<fs::path>>();
        // Published, not yet handed over: the record is there and is made impossible to remove.
        logger_attach(std::make_unique<OnLogLine>("Encrypted (file-MAC saved)",
                                                  [job, stuck] {
                                                      for (const fs::path& r : records_in(job)) {
                                                          if (set_immutable(r, true)) {
                                                              stuck->push_back(r);
                                                          }
                                                      }
                                                  }),
                      LogLevel::Info);
        OnFileDone tap([stuck, still_stuck](int index) {
            if (index == 1 && !still_stuck) {
                for (const fs::path& r : *stuck) {
                    set_immutable(r, false);
                }
            }
        });
        const std::vector<std::string> got = run_on_thread(keyfile_config(Job::ENCRYPT, job), {}, {}, &tap);
        if (stuck->empty()) {
            GTEST_SKIP() << "this file system has no immutable flag";
        }
        ASSERT_EQ(stuck->size(), 1u);
        const fs::path record = stuck->front();
        EXPECT_EQ(got.back(), "finished(1,0,false)");
        const std::vector<std::string> statuses = statuses_of(got);
        if (still_stuck) {
            ASSERT_EQ(statuses.size(), 2u);
            EXPECT_TRUE(
                statuses[0].starts_with("status(Journal record not removed: " + record.string() + " ("))
                << statuses[0];
            EXPECT_EQ(statuses[1], "status(Journal records not removed: 1)");
            EXPECT_TRUE(log.contains("WARNING: Journal records not removed: 1"));
            EXPECT_TRUE(fs::exists(record));
            set_immutable(record, false);
        } else {
            EXPECT_EQ(statuses, std::vector<std::string>());
            EXPECT_FALSE(fs::exists(record));
            EXPECT_FALSE(fs::exists(job / ".tmp_secure"));
        }
        EXPECT_FALSE(fs::exists(job / "a.txt"));
        fs::remove_all(job / ".tmp_secure");
        expect_recoverable(job, {{"a.txt", A}});
    }
}

// An input saved again while it was encrypted is kept beside its container: both stay, and the job
// says so in a warning rather than a plain success.
TEST(JobEnd, AnInputChangedWhileItWasReadIsKeptAndReported) {
    TempDir dir;
    const fs::path job = dir / "job";
    fs::create_directories(job);
    write_file(job / "a.txt", A);
    test::LogCapture log;
    logger_attach(std::make_unique<OnLogLine>("Write completed (frames OK)",
                                              [job] {
                                                  write_file(job / "newer", "saved during the job");
                                                  fs::rename(job / "newer", job / "a.txt");
                                              }),
                  LogLevel::Info);
    const std::vector<std::string> got = run_on_thread(keyfile_config(Job::ENCRYPT, job));
    EXPECT_EQ(got.back(), "finished(1,0,false)");
    EXPECT_EQ(statuses_of(got), std::vector<std::string>{});
    EXPECT_EQ(
        std::count(got.begin(), got.end(), "kept(a.txt,Changed while it was being encrypted: both kept)"), 1);
    EXPECT_EQ(read_file(job / "a.txt"), "saved during the job");
    ASSERT_EQ(test::containers_in(job).size(), 1u);
    EXPECT_EQ(
        read_file(decrypt_file(test::containers_in(job)[0], nullptr, &FILEKEY, DecryptOptions{}).output), A);
}

// In a folder where nothing can be removed or renamed, the container cannot replace its input and
// cannot be taken back: the record stays, and later jobs leave that input alone instead of adding a
// container each time.
TEST(JobEnd, AnInputWhoseHandOverCannotFinishIsNotDoneAgain) {
    if (!is_root()) {
        GTEST_SKIP() << "the append-only flag needs root";
    }
    TempDir dir;
    const fs::path job = dir / "job";
    fs::create_directories(job);
    write_file(job / "a.txt", A);
    test::make_working_folder(job);
    if (!set_append_only(job, true)) {
        GTEST_SKIP() << "this file system has no append-only flag";
    }
    struct Unflag {
        fs::path p;
        ~Unflag() { set_append_only(p, false); }
    } unflag{job};
    const std::vector<std::string> first = run_on_thread(keyfile_config(Job::ENCRYPT, job));
    EXPECT_EQ(first.back(), "finished(0,1,false)");
    ASSERT_EQ(records_in(job).size(), 1u);
    const fs::path record = records_in(job)[0];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::vector<std::string> again = run_on_thread(keyfile_config(Job::ENCRYPT, job));
        EXPECT_EQ(again.back(), "finished(0,0,false)");
        const std::vector<std::string> statuses = statuses_of(again);
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_TRUE(statuses[0].starts_with("status(Interrupted job not recovered yet: " + record.string()))
            << statuses[0];
        EXPECT_EQ(test::containers_in(job).size(), 1u);
        EXPECT_EQ(read_file(job / "a.txt"), A);
    }
    set_append_only(job, false);
    // Once the folder allows it, the next job finishes the hand-over.
    const std::vector<std::string> last = run_on_thread(keyfile_config(Job::ENCRYPT, job));
    EXPECT_EQ(last.back(), "finished(0,0,false)");
    EXPECT_FALSE(fs::exists(job / "a.txt"));
    EXPECT_FALSE(fs::exists(job / ".tmp_secure"));
    expect_recoverable(job, {{"a.txt", A}});
}

}  // namespace
}  // namespace quillvane
