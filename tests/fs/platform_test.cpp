// The platform layer: what counts as absent, atomic renames, links, folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/errors.h"
#include "fs/file.h"
#include "fs/platform.h"
#include "fs/support_fs.h"

namespace quillvane {
namespace {

using testing::TempDir;
using testing::write_file;

// Existence is judged through links: folder_link counts as the folder it leads to, while dangling
// counts as absent. The system reports file/x as ENOTDIR and loop_a as ELOOP instead of ENOENT,
// and both still have to come out as plain false, not as an IoError.
TEST(PlatformTest, AbsenceCoversMissingEntriesFoldersOnTheWayAndLinkLoops) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    // A symlink may be made before its target exists, so each half of the loop can name the other.
    std::filesystem::create_symlink(dir / "loop_b", dir / "loop_a");
    std::filesystem::create_symlink(dir / "loop_a", dir / "loop_b");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    std::filesystem::create_directory_symlink(dir / "folder", dir / "folder_link");

    struct Row {
        std::string rel;
        bool exists;
        bool is_folder;
    };
    const std::vector<Row> rows = {
        {"file", true, false},       {"folder", true, true},      {"missing", false, false},
        {"missing/x", false, false}, {"file/x", false, false},    {"loop_a", false, false},
        {"dangling", false, false},  {"folder_link", true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rel);
        EXPECT_EQ(os::exists(dir / r.rel), r.exists);
        EXPECT_EQ(os::is_folder(dir / r.rel), r.is_folder);
    }
    // The entry itself is there even when its target is not.
    EXPECT_EQ(os::link_status(dir / "dangling")->type, os::FileType::Symlink);
}

// A name that is too long or a folder that may not be searched leaves open whether the entry
// exists. Answering false would pass a failed look off as absence, so these cases throw.
TEST(PlatformTest, OtherStatusFailuresAreIoErrors) {
    TempDir dir;
    EXPECT_THROW(os::exists(dir / std::string(300, 'n')), IoError);  // longer than a name may be
    // Root is not held back by permission bits, so the lookup would succeed in finding nothing and
    // no error would come.
    if (!testing::running_as_root()) {
        std::filesystem::create_directory(dir / "locked");
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
        EXPECT_THROW(os::exists(dir / "locked" / "x"), IoError);
    }
}

TEST(PlatformTest, StatusReportsLinkCountAndMode) {
    TempDir dir;
    write_file(dir / "a", "abc");
    ::chmod((dir / "a").c_str(), 0640);
    // A hard link is a second name for the same inode, so the count read through a goes from 1 to
    // 2.
    std::filesystem::create_hard_link(dir / "a", dir / "b");
    const auto st = os::status(dir / "a");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->type, os::FileType::Regular);
    EXPECT_EQ(st->size, 3u);
    EXPECT_EQ(st->link_count, 2u);
    // The mode holds permission bits without the file type: a regular file's raw 0100640 is
    // reported as 0640.
    EXPECT_EQ(st->mode, 0640u);
}

TEST(PlatformTest, IdentityTellsAnOpenFileFromARewrittenOrReplacedOne) {
    TempDir dir;
    write_file(dir / "a", "first");
    // Same content and size as a, so the size alone could not tell the two files apart.
    write_file(dir / "b", "first");
    const File opened = File::open_read(dir / "a");
    const os::FileIdentity seen = opened.identity();
    EXPECT_EQ(os::link_status(dir / "a")->identity, seen);
    EXPECT_EQ(seen.size, 5U);
    EXPECT_NE(os::link_status(dir / "b")->identity, seen);

    // Rewritten in place (same inode, other size), then replaced by another file under the same name.
    write_file(dir / "a", "second version");
    // The size goes from 5 to 14 bytes, so the identities differ even if both writes fall within
    // one tick of the file clock.
    EXPECT_NE(os::link_status(dir / "a")->identity, seen);
    // The open file is asked again here and follows the rewrite, whereas seen stays the snapshot
    // taken before it.
    EXPECT_EQ(opened.identity(), os::link_status(dir / "a")->identity);
    std::filesystem::rename(dir / "b", dir / "a");
    // Both files existed side by side, so their inodes differ, and the rename carries b's inode to
    // the name a.
    EXPECT_NE(os::link_status(dir / "a")->identity.inode, seen.inode);
}

TEST(PlatformTest, RenameNoReplaceRefusesATakenNameAndChangesNothing) {
    TempDir dir;
    write_file(dir / "tmp", "new");
    write_file(dir / "taken", "old");
    EXPECT_FALSE(os::rename_no_replace(dir / "tmp", dir / "taken"));
    EXPECT_EQ(testing::read_file(dir / "taken"), "old");
    EXPECT_EQ(testing::read_file(dir / "tmp"), "new");
    // A dangling link is an entry too: it is not replaced either.
    std::filesystem::create_symlink(dir / "nowhere", dir / "link");
    // os::exists answers false for a dangling link, so a check with it followed by an ordinary
    // rename would overwrite the link.
    EXPECT_FALSE(os::rename_no_replace(dir / "tmp", dir / "link"));

    // The same source is used a third time: both refusals left it in place and usable.
    EXPECT_TRUE(os::rename_no_replace(dir / "tmp", dir / "free"));
    EXPECT_EQ(testing::read_file(dir / "free"), "new");
    EXPECT_FALSE(os::exists(dir / "tmp"));
}

TEST(PlatformTest, RenameReplaceReplacesAndFailsAcrossVolumes) {
    TempDir dir;
    write_file(dir / "tmp", "new");
    write_file(dir / "dst", "old");
    os::rename_replace(dir / "tmp", dir / "dst");
    EXPECT_EQ(testing::read_file(dir / "dst"), "new");

    testing::TmpfsMount other(dir / "other", 1 << 20);
    if (!other.mounted()) {
        // The skip ends the test here, but the replacement above has been checked by then.
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    // A tmpfs is a volume of its own, and a rename cannot cross volumes. For rename_no_replace,
    // false is kept for a taken name, so this failure has to throw even though the target name is
    // free.
    EXPECT_THROW(os::rename_replace(dir / "dst", dir / "other" / "dst"), IoError);
    EXPECT_THROW(os::rename_no_replace(dir / "dst", dir / "other" / "dst"), IoError);
    EXPECT_EQ(testing::read_file(dir / "dst"), "new");
}

TEST(PlatformTest, FoldersAreCreatedOnceAndRemovedWhenEmpty) {
    TempDir dir;
    EXPECT_TRUE(os::create_folder(dir / "f"));
    EXPECT_FALSE(os::create_folder(dir / "f"));
    write_file(dir / "file", "x");
    // False means that the name is taken, by a folder or by anything else, so it does not promise
    // that a folder is there.
    EXPECT_FALSE(os::create_folder(dir / "file"));
    EXPECT_THROW(os::create_folder(dir / "missing" / "f"), IoError);

    os::create_folders(dir / "a" / "b" / "c");
    // Repeating the call on a complete path is no error, unlike a file standing in the way of the
    // path below.
    os::create_folders(dir / "a" / "b" / "c");
    EXPECT_TRUE(os::is_folder(dir / "a" / "b" / "c"));
    EXPECT_THROW(os::create_folders(dir / "file" / "sub"), IoError);

    write_file(dir / "a" / "b" / "c" / "x", "x");
    // Removal is not recursive: the file inside has to go first, and then the same call succeeds.
    EXPECT_THROW(os::remove_folder(dir / "a" / "b" / "c"), IoError);
    os::remove_file(dir / "a" / "b" / "c" / "x");
    os::remove_folder(dir / "a" / "b" / "c");
    EXPECT_FALSE(os::exists(dir / "a" / "b" / "c"));
    EXPECT_FALSE(os::remove_file_if_exists(dir / "a" / "b" / "c"));
}

TEST(PlatformTest, ResolveFollowsLinksAsFarAsThePathExists) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real" / "sub");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    // The temporary folder's own path may contain links, so the expected paths start from its
    // canonical form.
    const auto real = std::filesystem::canonical(dir.path() / "real");
    // link becomes real and sub exists, but not is missing, so the ".." after it just cancels that
    // name, which leaves real/sub/file.
    EXPECT_EQ(os::resolve(dir / "link" / "sub" / "not" / ".." / "file"), real / "sub" / "file");
    EXPECT_EQ(os::resolve(dir / "link" / ".." / "x"), real.parent_path() / "x");
    // A dangling link still points somewhere; a loop cannot be resolved.
    std::filesystem::create_symlink("real/sub/later.txt", dir / "dangling");
    // A relative target counts from the folder that holds the link, and its last part need not
    // exist yet.
    EXPECT_EQ(os::resolve(dir / "dangling"), real / "sub" / "later.txt");
    std::filesystem::create_symlink(dir / "loop_b", dir / "loop_a");
    std::filesystem::create_symlink(dir / "loop_a", dir / "loop_b");
    EXPECT_THROW(os::resolve(dir / "loop_a" / "x"), IoError);
}

TEST(PlatformTest, ModesWriteAccessListingAndFolderSync) {
    TempDir dir;
    write_file(dir / "f", "x");
    os::set_mode(dir / "f", 0604);
    EXPECT_EQ(os::mode(dir / "f"), 0604u);
    EXPECT_TRUE(os::may_write(dir / "f"));
    if (!testing::running_as_root()) {
        os::set_mode(dir / "f", 0400);
        EXPECT_FALSE(os::may_write(dir / "f"));
    }
    EXPECT_THROW(os::set_mode(dir / "missing", 0600), IoError);
    EXPECT_EQ(os::list_folder(dir.path()).size(), 1u);
    EXPECT_THROW(os::list_folder(dir / "missing"), IoError);
    // There is no result to compare; the call passes by not throwing.
    os::fsync_folder(dir.path());
    EXPECT_THROW(os::fsync_folder(dir / "missing"), IoError);
    EXPECT_TRUE(os::exists(os::executable_path()));
}

}  // namespace
}  // namespace quillvane
