// Permission hardening: POSIX modes, the backup chain, read-only files, and the Windows icacls
// logic (argument lists, the per-process sets, the log lines) driven through a stand-in runner.
#include "fs/permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/errors.h"
#include "fs/path_relations.h"
#include "fs/support_fs.h"

namespace quillvane {
namespace {

using testing::LogCapture;
using testing::mode_of;
using testing::TempDir;
using testing::write_file;

// The rows cover modes that must gain bits as well as lose them: 0444 gains the owner's write bit,
// and 0755 on a file loses its execute bits. Each mode is set by chmod after creation because the
// umask may alter what creation gives.
TEST(PermissionsTest, HardeningSetsOwnerOnlyModesEveryTime) {
    TempDir dir;
    struct Row {
        std::string name;
        bool is_dir;
        std::uint32_t before;
        std::uint32_t after;
    };
    const std::vector<Row> rows = {
        {"folder", true, 0755, 0700},     {"open_folder", true, 0777, 0700},    {"file", false, 0644, 0600},
        {"exec_file", false, 0755, 0600}, {"readonly_file", false, 0444, 0600},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto p = dir / r.name;
        if (r.is_dir) {
            std::filesystem::create_directory(p);
        } else {
            write_file(p, "x");
        }
        ::chmod(p.c_str(), r.before);
        secure_path(p, r.is_dir);
        EXPECT_EQ(mode_of(p), r.after);
        ::chmod(p.c_str(), r.before);
        secure_path(p, r.is_dir);  // no cache on POSIX: set again
        EXPECT_EQ(mode_of(p), r.after);
    }
}

TEST(PermissionsTest, HardeningAMissingPathLogsTheChmodLineOnly) {
    TempDir dir;
    LogCapture log;
    secure_path(dir / "missing", false);
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with start 0 matches only at the very beginning, so it serves as a prefix test. The
    // system's wording after "[Errno 2] " is left out, as it differs between systems.
    EXPECT_EQ(
        log.lines()[0].rfind("DEBUG: chmod failed on " + (dir / "missing").string() + ": [Errno 2] ", 0), 0u)
        << log.lines()[0];
}

TEST(PermissionsTest, ReadOnlyClearsEveryWriteBitAndKeepsTheRest) {
    TempDir dir;
    // Clearing the write bits means before & 0555: 0664 gives 0444, 0775 gives 0555, and 0444
    // stays as it is.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> rows = {
        {0664, 0444}, {0600, 0400}, {0775, 0555}, {0777, 0555}, {0444, 0444}};
    for (const auto& [before, after] : rows) {
        SCOPED_TRACE(before);
        write_file(dir / "k.key", "k");
        ::chmod((dir / "k.key").c_str(), before);
        set_file_readonly(dir / "k.key");
        EXPECT_EQ(mode_of(dir / "k.key"), after);
        // Without root rights the next row could not overwrite a read-only file; removing it needs
        // write permission on the folder only.
        std::filesystem::remove(dir / "k.key");
    }
    LogCapture log;
    set_file_readonly(dir / "missing.key");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("WARNING: Failed to set read-only attribute for " +
                                       (dir / "missing.key").string() + ": [Errno 2] ",
                                   0),
              0u);
}

TEST(PermissionsTest, BackupChainHardensFromTheFirstBackupComponentDown) {
    TempDir dir;
    struct Row {
        std::string chain;                   // folders created, relative to the temp dir
        std::string dst_parent;              // passed to secure_backup_chain
        std::vector<std::string> hardened;   // 0700 afterwards
        std::vector<std::string> untouched;  // still 0755
    };
    // A component has to equal "backup" as a whole, in any letter case: "BACKUP" matches and
    // "backups" does not, so the third row changes nothing. With two matches in one path, the
    // topmost counts.
    const std::vector<Row> rows = {
        {"data/Backup/archive/docs",
         "data/Backup/archive/docs",
         {"data/Backup", "data/Backup/archive", "data/Backup/archive/docs"},
         {"data"}},
        // Folders further down that do not exist yet are skipped.
        {"d2/BACKUP/a", "d2/BACKUP/a/b/c", {"d2/BACKUP", "d2/BACKUP/a"}, {"d2"}},
        {"d3/backups/docs", "d3/backups/docs", {}, {"d3", "d3/backups", "d3/backups/docs"}},
        // A job root below a folder named backup: hardening starts there and covers the root too.
        {"srv/backup/photos/backup/x",
         "srv/backup/photos/backup/x",
         {"srv/backup", "srv/backup/photos", "srv/backup/photos/backup", "srv/backup/photos/backup/x"},
         {"srv"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dst_parent);
        std::filesystem::create_directories(dir / r.chain);
        // Walks from the deepest folder up to the temp dir, which is left out, so that the 0755
        // expected of untouched folders does not depend on the umask.
        for (std::filesystem::path p = dir / r.chain; p != dir.path(); p = p.parent_path()) {
            ::chmod(p.c_str(), 0755);
        }
        secure_backup_chain(dir / r.dst_parent);
        for (const auto& h : r.hardened) {
            EXPECT_EQ(mode_of(dir / h), 0700u) << h;
        }
        for (const auto& u : r.untouched) {
            EXPECT_EQ(mode_of(dir / u), 0755u) << u;
        }
    }
    // Root is let through a folder with mode 0, so the failure cannot be produced there. A folder
    // that cannot be looked into is not taken for one that does not exist: the call throws instead
    // of skipping it.
    if (!testing::running_as_root()) {
        std::filesystem::create_directories(dir / "e" / "backup" / "locked");
        ::chmod((dir / "e" / "backup").c_str(), 0);
        EXPECT_THROW(secure_backup_chain(dir / "e" / "backup" / "locked" / "x"), IoError);
    }
}

TEST(PermissionsTest, IcaclsArgumentListsAreExact) {
    const std::string path = "C:\\Users\\ann\\My Files\\report.pdf";
    // The "*" marks a SID, which does not depend on the Windows language as a group name does. The
    // inheritance switch turns inherited entries into the file's own, so a grant to everyone,
    // S-1-1-0, would survive it and has to be removed explicitly.
    EXPECT_EQ(
        internal::icacls_args(path, false, "HOST\\ann"),
        (std::vector<std::string>{"icacls", path, "/inheritance:d", "/grant", "HOST\\ann:(F)", "/grant",
                                  "*S-1-5-18:(F)", "/grant", "*S-1-5-32-544:(F)", "/remove:g", "*S-1-1-0"}));
    // A folder's grants also pass to files (OI) and subfolders (CI) made in it. The extra grant to
    // S-1-3-0, the creator, is inherit-only (IO): it does not apply to the folder itself, just to
    // what is created there.
    EXPECT_EQ(
        internal::icacls_args(path, true, "HOST\\ann"),
        (std::vector<std::string>{"icacls", path, "/inheritance:d", "/grant", "HOST\\ann:(OI)(CI)(F)",
                                  "/grant", "*S-1-5-18:(OI)(CI)(F)", "/grant", "*S-1-5-32-544:(OI)(CI)(F)",
                                  "/grant", "*S-1-3-0:(OI)(CI)(IO)(F)", "/remove:g", "*S-1-1-0"}));
}

// The Windows branch, run here with a stand-in for the child process.
class WindowsAclTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The user name and the paths already tried are kept for the whole process, so an earlier
        // test in the same run could otherwise decide what this one sees.
        internal::reset_permission_state_for_tests();
        internal::set_process_runner_for_tests([this](const std::vector<std::string>& args) {
            calls.push_back(args);
            if (args.at(0) == "whoami") {
                if (!whoami_output) {
                    throw IoError("[WinError 2] The system cannot find the file specified: 'whoami'");
                }
                return RunResult{0, *whoami_output, ""};
            }
            if (icacls_fails_to_start) {
                throw IoError("[WinError 2] The system cannot find the file specified: 'icacls'");
            }
            return RunResult{icacls_exit, "", icacls_err};
        });
    }
    void TearDown() override {
        // The runner captured this fixture's pointer and must be dropped before the fixture is
        // destroyed, or a later call would use a dead object.
        internal::set_process_runner_for_tests({});
        internal::reset_permission_state_for_tests();
    }
    std::size_t icacls_calls() const {
        return static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.at(0) == "icacls"; }));
    }

    std::vector<std::vector<std::string>> calls;
    // Text is what whoami prints, an empty string is a run that prints nothing, and no value makes
    // the start fail. The line end is there to be trimmed.
    std::optional<std::string> whoami_output = std::string("HOST\\ann\r\n");
    bool icacls_fails_to_start = false;
    int icacls_exit = 0;
    std::string icacls_err;
    TempDir dir;
};

TEST_F(WindowsAclTest, WhoamiIsTrimmedAndAskedOnce) {
    EXPECT_EQ(get_whoami(Platform::Windows), "HOST\\ann");
    EXPECT_EQ(get_whoami(Platform::Windows), "HOST\\ann");
    EXPECT_EQ(internal::whoami_cached(), "HOST\\ann");
    EXPECT_EQ(calls.size(), 1u);

    // Blank output trims to an empty name that counts as a result, while no output at all gives no
    // value, the same as a program that cannot start. The reset in each pass is needed, or the
    // first answer would be served again.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rows = {
        {std::string("  \r\n"), std::string("")},
        {std::string(""), std::nullopt},
        {std::nullopt, std::nullopt}};
    for (const auto& [output, expected] : rows) {
        internal::reset_permission_state_for_tests();
        whoami_output = output;
        EXPECT_EQ(get_whoami(Platform::Windows), expected);
        EXPECT_EQ(get_whoami(Platform::Windows), expected);  // the absent result is kept as well
    }
    internal::reset_permission_state_for_tests();
    EXPECT_EQ(get_whoami(Platform::Posix), std::nullopt);
}

TEST_F(WindowsAclTest, EachPathAndKindIsAttemptedOnceWhateverTheOutcome) {
    get_whoami(Platform::Windows);
    std::filesystem::create_directories(dir / "Docs" / "Sub");
    write_file(dir / "Docs" / "a.txt", "x");
    std::filesystem::create_directory_symlink(dir / "Docs", dir / "docs_link");
    icacls_exit = 1332;  // a failure still enters the path

    internal::secure_windows(dir / "Docs", true);
    EXPECT_EQ(icacls_calls(), 1u);
    // icacls is given the resolved path, and the other spellings below reduce to the same one, so
    // they start no further process.
    EXPECT_EQ(calls.back().at(1), std::filesystem::canonical(dir / "Docs").string());
    EXPECT_EQ(calls.back().size(), 13u);
    internal::secure_windows(dir / "Docs", true);                 // the same path
    internal::secure_windows(dir / "docs_link", true);            // resolves to it
    internal::secure_windows(dir / "Docs" / "Sub" / "..", true);  // folds to it
    EXPECT_EQ(icacls_calls(), 1u);
    internal::secure_windows(dir / "Docs", false);  // a file request is separate from a folder request
    EXPECT_EQ(icacls_calls(), 2u);
    EXPECT_EQ(calls.back().size(), 11u);
    internal::secure_windows(dir / "Docs" / "a.txt", false);
    internal::secure_windows(dir / "Docs" / "a.txt", false);
    EXPECT_EQ(icacls_calls(), 3u);
}

TEST_F(WindowsAclTest, PathsDifferingOnlyInLetterCaseAreOneEntry) {
    get_whoami(Platform::Windows);
    internal::secure_windows("/nonexistent-qv/Folder/FILE.TXT", false);
    internal::secure_windows("/nonexistent-qv/folder/file.txt", false);
    EXPECT_EQ(icacls_calls(), 1u);
    // Keys lower the letters, turn "/" into "\", join repeated separators and drop a trailing one,
    // except in "c:\", where it marks the root. "ß" stays as it is and does not become "ss".
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"C:\\Users\\Ann\\", "c:\\users\\ann"},
        {"C:/Users//Ann/x", "c:\\users\\ann\\x"},
        {"C:\\", "c:\\"},
        {"\\\\Server\\Share\\A", "\\\\server\\share\\a"},
        {"C:\\ÄÖÜ\\Straße", "c:\\äöü\\straße"},
    };
    for (const auto& [in, key] : keys) {
        EXPECT_EQ(path_key(in, Platform::Windows), key) << in;
    }
}

TEST_F(WindowsAclTest, WithoutAUserNameNothingRunsAndEachPathWarnsOnce) {
    whoami_output.reset();
    LogCapture log;
    internal::secure_windows(dir / "a", false);
    // Skipping also marks the path as tried, so this second request adds no second warning.
    internal::secure_windows(dir / "a", false);
    internal::secure_windows(dir / "b", false);
    EXPECT_EQ(icacls_calls(), 0u);
    const std::string a = std::filesystem::weakly_canonical(dir / "a").string();
    const std::string b = std::filesystem::weakly_canonical(dir / "b").string();
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"WARNING: ACL: skipped (current user not determined): " + a,
                                        "WARNING: ACL: skipped (current user not determined): " + b}));
}

TEST_F(WindowsAclTest, OutcomesAreLoggedAtTheirLevels) {
    struct Row {
        int exit;
        std::string err;
        bool start_fails;
        std::vector<std::string> lines;
    };
    const std::string p = "C:\\data\\x";
    // Only exit code 5 is logged at DEBUG; the other failures here are warnings. Error text is
    // trimmed, and an empty one leaves the line ending in ": ".
    const std::vector<Row> rows = {
        {0, "", false, {}},
        {5,
         "  Access is denied.\r\n",
         false,
         {"DEBUG: icacls: error on " + p + " (code=5): Access is denied."}},
        {1332, "No mapping\n", false, {"WARNING: icacls: error on " + p + " (code=1332): No mapping"}},
        {2, "", false, {"WARNING: icacls: error on " + p + " (code=2): "}},
        {0,
         "",
         true,
         {"WARNING: icacls: call failed on " + p +
          ": [WinError 2] The system cannot find the file specified: 'icacls'"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.exit);
        icacls_exit = r.exit;
        icacls_err = r.err;
        icacls_fails_to_start = r.start_fails;
        LogCapture log;
        internal::run_icacls_batched(p, false, std::string("HOST\\ann"));
        EXPECT_EQ(log.lines(), r.lines);
    }
    LogCapture log;
    // An empty name, which blank whoami output yields, is refused like a missing one; otherwise
    // the grant would name no user.
    internal::run_icacls_batched(p, true, std::string());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"WARNING: ACL: skipped (current user not determined): " + p}));
}

TEST(RunSilentTest, CapturesBothOutputsAndTheExitCodeWithoutAShell) {
    // The shell runs only because the arguments name it. The doubled backslash reaches printf as
    // \377, the byte 0xFF, which is never valid in UTF-8.
    const RunResult r = internal::run_silent({"sh", "-c", "printf 'out\\377put'; printf 'err' >&2; exit 3"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out\xEF\xBF\xBDput");  // undecodable byte -> U+FFFD
    EXPECT_EQ(r.err, "err");
    // Arguments are passed as they are: no shell expands them.
    EXPECT_EQ(internal::run_silent({"printf", "%s|", "$HOME", "a b", "*"}).out, "$HOME|a b|*|");
    EXPECT_THROW(internal::run_silent({"quillvane-no-such-program"}), IoError);
}

}  // namespace
}  // namespace quillvane
