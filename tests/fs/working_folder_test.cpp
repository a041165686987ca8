// The working folder: creation, the Windows length rule, tidying, and discards.
#include "fs/working_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "common/errors.h"
#include "fs/support_fs.h"

namespace quillvane {
namespace {

using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(WorkingFolderTest, IsCreatedOwnerOnlyAndReused) {
    TempDir dir;
    // Whatever the umask leaves, the folder is made exactly 0700.
    const mode_t old_mask = ::umask(0);
    // With a umask of 0 nothing is stripped from the mode asked for, so a folder made with default
    // permissions would end up 0777 and fail the check below. The umask belongs to the whole
    // process, hence the restore straight after the call.
    const auto wf = ensure_tmp_secure_dir(dir.path());
    ::umask(old_mask);
    EXPECT_EQ(wf, dir / ".tmp_secure");
    EXPECT_EQ(mode_of(wf), 0700u);
    EXPECT_EQ(working_folder_state(wf), WorkingFolderState::Ours);
    write_file(wf / "x.tmp", "x");
    // The second call accepts the existing folder and does not empty it: x.tmp is still there.
    EXPECT_EQ(ensure_tmp_secure_dir(dir.path()), wf);
    EXPECT_EQ(names_in(wf), std::vector<std::string>{"x.tmp"});
}

// Temporaries are never written into the user's own folder, nor through a link: a working folder
// that cannot be had is an IoError naming it, and whatever stands at its name is left alone.
TEST(WorkingFolderTest, AWorkingFolderThatCannotBeHadIsAnIoErrorAndNothingIsTouched) {
    namespace fs = std::filesystem;
    // Each row puts one obstacle where the working folder belongs. The last one plants nothing and
    // leaves the base itself out.
    struct Row {
        const char* what;
        std::function<void(const fs::path& base, const fs::path& outside)> make;
        bool base_exists;
    };
    const std::vector<Row> rows = {
        {"a file", [](const auto& base, const auto&) { write_file(base / ".tmp_secure", "user's"); }, true},
        {"a link to a folder outside",
         [](const auto& base, const auto& outside) {
             fs::create_directory_symlink(outside, base / ".tmp_secure");
         },
         true},
        {"a dangling link",
         [](const auto& base, const auto& outside) {
             fs::create_symlink(outside / "nowhere", base / ".tmp_secure");
         },
         true},
        {"a missing base", [](const auto&, const auto&) {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const auto base = dir / "base";
        const auto outside = dir / "outside";
        fs::create_directory(outside);
        // Unlike the 0700 of a working folder, so tightening the mode through the link would show
        // afterwards.
        fs::permissions(outside, fs::perms(0755));
        // The name fits the pattern that cleanup deletes, so a cleanup that followed the link
        // would remove this file.
        write_file(outside / "old.tmp", "not ours");
        if (r.base_exists) {
            fs::create_directory(base);
        }
        r.make(base, outside);
        const auto before = names_in(dir.path());
        try {
            ensure_tmp_secure_dir(base);
            ADD_FAILURE() << "no IoError";
        } catch (const IoError& e) {
            EXPECT_NE(std::string(e.what()).find(".tmp_secure"), std::string::npos) << e.what();
        }
        // Cleanup has to pass over the same obstacle without throwing, and a missing base is no
        // error for it either.
        cleanup_tmp_secure(base);
        EXPECT_EQ(names_in(dir.path()), before);
        EXPECT_EQ(names_in(outside), std::vector<std::string>{"old.tmp"});
        EXPECT_EQ(mode_of(outside), 0755u);
        // Creating a folder through the dangling link would have made its target appear here.
        EXPECT_FALSE(fs::exists(outside / "nowhere"));
    }
}

// A working folder that was made and used is examined again at every later call: deleted it is made
// again, owner-only; replaced by a link, a file or another folder, or opened up, it is no longer ours
// (records could have been planted in it) and is refused and left as it is.
TEST(WorkingFolderTest, AFolderChangedAfterItWasMadeIsExaminedAgain) {
    namespace fs = std::filesystem;
    // The change is applied to a folder that was already accepted, and usable tells whether the
    // next call makes it anew or refuses it.
    struct Row {
        const char* what;
        std::function<void(const fs::path& wf, const fs::path& outside)> change;
        bool usable;
    };
    const std::vector<Row> rows = {
        {"replaced by a link to a folder outside",
         [](const auto& wf, const auto& outside) {
             // The name has to be free first, since a symlink cannot be created over an existing
             // entry.
             fs::remove_all(wf);
             fs::create_directory_symlink(outside, wf);
         },
         false},
        {"replaced by a file",
         [](const auto& wf, const auto&) {
             fs::remove_all(wf);
             write_file(wf, "user's");
         },
         false},
        {"deleted", [](const auto& wf, const auto&) { fs::remove_all(wf); }, true},
        {"opened up", [](const auto& wf, const auto&) { ::chmod(wf.c_str(), 0755); }, false},
        {"opened to everyone", [](const auto& wf, const auto&) { ::chmod(wf.c_str(), 0777); }, false},
        {"replaced by another folder",
         [](const auto& wf, const auto&) {
             fs::remove_all(wf);
             // The umask may narrow what create_directory makes, so the chmod after it fixes the
             // mode at 0755.
             fs::create_directory(wf);
             ::chmod(wf.c_str(), 0755);
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const auto base = dir / "base";
        const auto outside = dir / "outside";
        fs::create_directories(base);
        fs::create_directory(outside);
        fs::permissions(outside, fs::perms(0755));
        const auto wf = ensure_tmp_secure_dir(base);
        // A second successful call before the change means that an answer remembered from earlier
        // calls would be caught out below.
        ASSERT_EQ(ensure_tmp_secure_dir(base), wf);
        r.change(wf, outside);
        if (r.usable) {
            EXPECT_EQ(ensure_tmp_secure_dir(base), wf);
            // symlink_status does not follow links, so a link to a folder would not pass for the
            // folder itself.
            EXPECT_EQ(fs::symlink_status(wf).type(), fs::file_type::directory);
            EXPECT_EQ(mode_of(wf), 0700u);
            continue;
        }
        // For the row with the link this reads the mode of the outside folder, because mode_of
        // follows links. In every refused row the mode must stay as found: the function may not
        // repair a folder by tightening it.
        const auto before = mode_of(wf);
        EXPECT_THROW(ensure_tmp_secure_dir(base), IoError);
        EXPECT_EQ(mode_of(wf), before);
        // Nor is anything moved into it.
        write_file(base / "input.txt", "x");
        // Moving makes the same examination, so the input stays in the base with its content
        // instead of landing in a folder that others can reach.
        EXPECT_THROW(move_into_tmp_secure(base / "input.txt", base), IoError);
        EXPECT_EQ(read_file(base / "input.txt"), "x");
        EXPECT_TRUE(names_in(outside).empty());
        EXPECT_EQ(mode_of(outside), 0755u);
    }
}

// The limit applies to the working folder's path, not to the base: 228 + 12 = 240 still fits, 229
// + 12 = 241 does not. On Posix the same 229, and even 2000, are accepted.
TEST(WorkingFolderTest, WindowsPathsLongerThan240AreNotUsed) {
    struct Row {
        std::size_t base_len;
        Platform platform;
        bool fits;
    };
    const std::vector<Row> rows = {
        {228, Platform::Windows, true}, {229, Platform::Windows, false}, {100, Platform::Windows, true},
        {229, Platform::Posix, true},   {2000, Platform::Posix, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.base_len));
        // "C:\" then letters; the working folder adds "\.tmp_secure" (12 characters).
        const std::string base = "C:\\" + std::string(r.base_len - 3, 'a');
        EXPECT_EQ(tmp_secure_path_fits(base + "\\.tmp_secure", r.platform), r.fits);
    }
    // Characters, not bytes: 225 two-byte letters fit (228 characters), 226 do not.
    std::string umlauts;
    // Each letter is two bytes in UTF-8. 225 of them give 3 + 225 + 12 = 240 characters but 465
    // bytes, so a count of bytes would reject a path that fits; one more letter makes 241.
    for (int i = 0; i < 225; ++i) {
        umlauts += "\xC3\xA4";
    }
    EXPECT_TRUE(tmp_secure_path_fits("C:\\" + umlauts + "\\.tmp_secure", Platform::Windows));
    umlauts += "\xC3\xA4";
    EXPECT_FALSE(tmp_secure_path_fits("C:\\" + umlauts + "\\.tmp_secure", Platform::Windows));
}

// The name has to end in .tmp, dot included. Nothing need stand before the dot, so .tmp itself
// matches, while atmp lacks the dot and a trailing space or a further extension spoils the ending.
TEST(WorkingFolderTest, TmpPatternIsCaseSensitiveOnlyOnPosix) {
    struct Row {
        std::string name;
        bool posix;
        bool windows;
    };
    const std::vector<Row> rows = {
        {"a.tmp", true, true},       {".tmp", true, true},  {"D.TMP", false, true}, {"x.Tmp", false, true},
        {"a.tmp.txt", false, false}, {"tmp", false, false}, {"atmp", false, false}, {"a.tmp ", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(matches_tmp_pattern(r.name, Platform::Posix), r.posix);
        EXPECT_EQ(matches_tmp_pattern(r.name, Platform::Windows), r.windows);
    }
}

// A working folder of ours, as a job makes it.
std::filesystem::path make_ours(const std::filesystem::path& base) {
    // The umask decides the mode that creation leaves, so the chmod after it sets exactly 0700.
    // Without that the folder could count as not ours, and cleanup would pass it over.
    std::filesystem::create_directories(base / ".tmp_secure");
    ::chmod((base / ".tmp_secure").c_str(), 0700);
    return base / ".tmp_secure";
}

TEST(CleanupTest, RemovesOnlyTmpFilesAndKeepsAFolderThatIsNotEmpty) {
    TempDir dir;
    const auto wf = make_ours(dir.path());
    // A folder whose name fits the pattern: only files and links are deleted, so it stays and
    // keeps the working folder from being removed.
    std::filesystem::create_directories(wf / "c.tmp");
    write_file(wf / "a.tmp", "a");
    write_file(wf / "b.txt", "b");
    write_file(wf / "D.TMP", "d");
    write_file(wf / ".tmp", "dot");
    // A read-only file can still be deleted on Posix, where removal needs write permission on the
    // folder, not on the file.
    write_file(wf / "readonly.tmp", "r");
    ::chmod((wf / "readonly.tmp").c_str(), 0400);
    write_file(dir / "outside", "o");
    ::chmod((dir / "outside").c_str(), 0444);
    // The target is read-only as well, so making an entry writable through the link before
    // deleting it would change the 0444 checked below.
    std::filesystem::create_symlink(dir / "outside", wf / "link.tmp");

    cleanup_tmp_secure(dir.path());
    // The order is by byte value, which puts the capital D before the small letters. D.TMP is kept
    // because case counts here.
    EXPECT_EQ(names_in(wf), (std::vector<std::string>{"D.TMP", "b.txt", "c.tmp"}));
    // The link went; the file it pointed at kept its content and its mode.
    EXPECT_EQ(read_file(dir / "outside"), "o");
    EXPECT_EQ(mode_of(dir / "outside"), 0444u);
}

TEST(CleanupTest, RemovesTheFolderOnceItHoldsOnlyTmpFiles) {
    TempDir dir;
    make_ours(dir.path());
    write_file(dir / ".tmp_secure" / "a.tmp", "a");
    write_file(dir / ".tmp_secure" / "0123456789abcdef0123456789abcdef.tmp", "b");
    cleanup_tmp_secure(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / ".tmp_secure"));

    // The cleanup above removed the folder itself, so it has to be made again for the empty case.
    make_ours(dir.path());
    cleanup_tmp_secure(dir.path());  // empty already
    EXPECT_FALSE(std::filesystem::exists(dir / ".tmp_secure"));

    cleanup_tmp_secure(dir.path());  // none at all
    // A file under the working folder's name is neither deleted nor reported as an error.
    write_file(dir / ".tmp_secure", "a file, not a folder");
    cleanup_tmp_secure(dir.path());
    EXPECT_EQ(read_file(dir / ".tmp_secure"), "a file, not a folder");
    cleanup_tmp_secure(dir / "missing");
    if (!testing::running_as_root()) {
        std::filesystem::create_directories(dir / "locked");
        ::chmod((dir / "locked").c_str(), 0);
        // Without search permission on the base it cannot be told whether a working folder exists.
        // That is an error, unlike the missing base above, where there is plainly nothing to tidy.
        EXPECT_THROW(cleanup_tmp_secure(dir / "locked"), IoError);
    }
}

// A working folder that is not ours is never tidied, whatever it holds: its entries could name
// anything, and it is someone else's to keep.
TEST(CleanupTest, AWorkingFolderNotOursIsLeftAlone) {
    // Mode and owner both count: the last row has the right mode, 0700, and is refused for its
    // owner alone.
    struct Row {
        const char* what;
        mode_t mode;
        bool other_owner;
    };
    const std::vector<Row> rows = {
        {"open to everyone", 0777, false},
        {"open to the group", 0770, false},
        {"readable by others", 0755, false},
        {"another user's", 0700, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Giving a folder to another user takes root, so this row is passed over otherwise.
        if (r.other_owner && !testing::running_as_root()) {
            continue;
        }
        TempDir dir;
        const auto wf = dir / ".tmp_secure";
        std::filesystem::create_directory(wf);
        // Written before the mode and owner change. The name fits the pattern, so in a folder of
        // ours cleanup would delete it.
        write_file(wf / "a.tmp", "someone's temporary");
        ::chmod(wf.c_str(), r.mode);
        if (r.other_owner) {
            ASSERT_EQ(::chown(wf.c_str(), 4242, 4242), 0);
        }
        EXPECT_EQ(working_folder_state(wf), WorkingFolderState::NotOurs);
        cleanup_tmp_secure(dir.path());
        EXPECT_EQ(names_in(wf), std::vector<std::string>{"a.tmp"});
        try {
            ensure_tmp_secure_dir(dir.path());
            ADD_FAILURE() << "no IoError";
        } catch (const IoError& e) {
            // The whole message is compared, so its wording and the path at its end are fixed by
            // this test.
            EXPECT_EQ(std::string(e.what()), "Working folder not ours, left alone: " + wf.string());
        }
        // The refusal leaves the mode alone too; a folder open to others is not quietly closed.
        EXPECT_EQ(mode_of(wf), static_cast<unsigned>(r.mode));
    }
}

TEST(DiscardTest, MovesTheFileIntoTheWorkingFolderAndDeletesIt) {
    TempDir dir;
    write_file(dir / "plain.txt", "secret");
    write_file(dir / "readonly.txt", "secret");
    ::chmod((dir / "readonly.txt").c_str(), 0400);
    discard_via_tmp_secure(dir / "plain.txt", dir.path());
    discard_via_tmp_secure(dir / "readonly.txt", dir.path());
    // A discard deletes the file but leaves the emptied working folder behind; removing that is
    // left to cleanup_tmp_secure.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".tmp_secure"});
    EXPECT_TRUE(names_in(dir / ".tmp_secure").empty());

    discard_via_tmp_secure(dir / "missing.txt", dir.path());  // reports nothing
}

TEST(DiscardTest, AFailingMoveLeavesTheFileInPlace) {
    TempDir dir;
    write_file(dir / "input.txt", "keep me");
    // The working folder on another volume: the move cannot be a rename.
    testing::TmpfsMount other(dir / ".tmp_secure", 1 << 20);
    if (!other.mounted()) {
        // The fallback below relies on permission bits, which do not stop root, so for root a
        // refused mount leaves no way to make the move fail.
        if (testing::running_as_root()) {
            GTEST_SKIP() << "the tmpfs mount was refused";
        }
        // Without root: a working folder the user may not write.
        std::filesystem::create_directory(dir / ".tmp_secure");
        ::chmod((dir / ".tmp_secure").c_str(), 0500);
    }
    testing::LogCapture log;
    // A failed discard neither throws nor logs: the caller finds the input where it was, with its
    // content whole.
    discard_via_tmp_secure(dir / "input.txt", dir.path());
    EXPECT_EQ(read_file(dir / "input.txt"), "keep me");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace quillvane
