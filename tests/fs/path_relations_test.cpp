// Path relations under both platforms' rules: every row is judged as a POSIX and as a Windows path.
#include "fs/path_relations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/support_fs.h"

namespace quillvane {
namespace {

using testing::TempDir;

TEST(PathRelations, EqualAndInsideByPlatform) {
    struct Row {
        const char* p;
        const char* folder;
        bool posix_equal;
        bool posix_inside;
        bool win_equal;
        bool win_inside;
    };
    const std::vector<Row> rows = {
        {"/a/b/c", "/a/b", false, true, false, true},
        {"/a/b//c/./d", "/a/b/", false, true, false, true},
        {"/a/bc", "/a/b", false, false, false, false},
        {"/a/b", "/a/b/", true, false, true, false},  // the folder itself is not inside it
        {"/a", "/a/b", false, false, false, false},
        {"/a/b/../c", "/a/b", false, false, false, false},  // a ".." might climb back out
        {"a/b/c", "/a/b", false, false, false, false},      // relative against absolute
        {"job/x", "job", false, true, false, true},         // two relative paths, from one folder
        {"/x", "/", false, true, false, true},
        {"/job/App/icon.ico", "/job/App", false, true, false, true},
        {"/job/app/icon.ico", "/job/App", false, false, false, true},
        {"/job/App", "/job/APP", false, false, true, false},
        {"/job/Apps/x", "/job/App", false, false, false, false},
        {"/job/key.KEY", "/job/key.key", false, false, true, false},
        // Windows forms: on POSIX a backslash is part of a name.
        {"c:\\a\\x", "c:\\a", false, false, false, true},
        {"d:\\a\\x", "c:\\a", false, false, false, false},
        {"c:a\\x", "c:\\a", false, false, false, false},  // drive-relative
        {"c:\\x", "c:\\", false, false, false, true},
        {"C:/Users//Ann/x", "c:\\users\\ann\\", false, false, false, true},
        {"c:\\a/x", "c:\\a", false, true, false, true},  // Windows takes either separator
        {"\\\\srv\\share\\a\\x", "\\\\srv\\share\\a", false, false, false, true},
        {"\\\\srv\\other\\a\\x", "\\\\srv\\share\\a", false, false, false, false},
        {"\\\\srv\\share\\a", "\\\\srv\\share", false, false, false, true},
        {"c:\\a\\x", "\\\\?\\c:\\a", false, false, false, true},
        {"\\\\srv\\share\\a\\x", "\\\\?\\UNC\\srv\\share\\a", false, false, false, true},
        {"\\\\?\\C:\\A", "c:\\a", false, false, true, false},
        {"\\tmp\\a\\x", "\\tmp\\a", false, false, false, true},
        {"c:\\tmp\\a\\x", "\\tmp\\a", false, false, false, false},  // a drive against the current one
        {"C:\\ÄÖÜ\\Straße", "c:\\äöü", false, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.p) + " ~ " + r.folder);
        EXPECT_EQ(path_equal(r.p, r.folder, Platform::Posix), r.posix_equal);
        EXPECT_EQ(path_inside(r.p, r.folder, Platform::Posix), r.posix_inside);
        EXPECT_EQ(path_within(r.p, r.folder, Platform::Posix), r.posix_equal || r.posix_inside);
        EXPECT_EQ(path_equal(r.p, r.folder, Platform::Windows), r.win_equal);
        EXPECT_EQ(path_inside(r.p, r.folder, Platform::Windows), r.win_inside);
        EXPECT_EQ(path_within(r.p, r.folder, Platform::Windows), r.win_equal || r.win_inside);
        // Equal paths share one key.
        EXPECT_EQ(path_key(r.p, Platform::Posix) == path_key(r.folder, Platform::Posix), r.posix_equal);
        EXPECT_EQ(path_key(r.p, Platform::Windows) == path_key(r.folder, Platform::Windows), r.win_equal);
    }
}

// Entries are compared once resolved: ".." folded, links followed as far as the path exists.
TEST(PathRelations, SameEntryResolvesFirst) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_TRUE(same_entry(dir / "link" / "new.txt", dir / "real" / "new.txt", Platform::Posix));
    EXPECT_FALSE(path_equal(dir / "link" / "new.txt", dir / "real" / "new.txt", Platform::Posix));
    EXPECT_TRUE(same_entry(dir / "real" / ".." / "link", dir / "real", Platform::Posix));
    EXPECT_FALSE(same_entry(dir / "real" / "a", dir / "real" / "A", Platform::Posix));
    EXPECT_TRUE(same_entry(dir / "real" / "a", dir / "real" / "A", Platform::Windows));
    EXPECT_EQ(path_key(resolved_for_compare("/QvNoSuch/Dir/../File.TXT"), Platform::Windows),
              "\\qvnosuch\\file.txt");
    EXPECT_EQ(path_key(resolved_for_compare("/QvNoSuch/Dir/../File.TXT"), Platform::Posix),
              "/QvNoSuch/File.TXT");
}

}  // namespace
}  // namespace quillvane
