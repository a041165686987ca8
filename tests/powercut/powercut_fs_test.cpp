// The power-cut file system itself: what a cut keeps of each kind of change, synced or not, so that
// the enumeration's verdicts rest on the model its header states.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/wipe.h"
#include "powercut_fs.h"
#include "support/temp_dir.h"

namespace quillvane::test {
namespace {

namespace fs = std::filesystem;

// A failed open is reported as a non-fatal failure and returns -1, so the caller runs on and its
// later calls on that descriptor fail too. The mode 0600 counts only when `flags` holds O_CREAT.
int open_or_die(const fs::path& p, int flags) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "open " << p << ": " << std::strerror(errno);
    }
    return fd;
}

// One write call must take the whole string: a short write counts as a failure and is not retried.
void put(int fd, const std::string& s) {
    EXPECT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Serves files and folders alike, as O_RDONLY opens both. fsync acts on the file rather than the
// descriptor, so it covers data written earlier through a descriptor already closed.
void sync_path(const fs::path& p) {
    const int fd = open_or_die(p, O_RDONLY);
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
}

// Creates `p` with `content`, closed without a sync.
void create(const fs::path& p, const std::string& content) {
    const int fd = open_or_die(p, O_WRONLY | O_CREAT | O_EXCL);
    put(fd, content);
    ::close(fd);
}

TEST(PowercutFs, ACutKeepsWhatWasDurableAndNothingElse) {
    // Declared before the mount, so that it is destroyed after it: the mountpoint lies inside this
    // folder.
    TempDir dir;
    PowercutFs mount(dir / "mnt");
    if (!mount.available()) {
        GTEST_SKIP() << "power-cut file system unavailable: " << mount.unavailable_reason();
    }
    const fs::path m = mount.mountpoint();
    // Each `act` starts from a durable tree holding just "keep" with "old". `survives` is the
    // complete set of files expected afterwards, so a leftover file fails the row as much as a
    // lost one.
    struct Row {
        const char* what;
        std::function<void()> act;
        TreeFiles survives;
    };
    // O_DIRECT generally wants buffer address, length and offset aligned, hence exactly one
    // alignment unit, written at offset 0.
    const std::string page(PageBuffer::PAGE_ALIGN, 'd');
    const std::vector<Row> rows = {
        {"a new file, nothing synced", [&] { create(m / "new", "data"); }, {{"keep", "old"}}},
        {"a new file synced, its folder not",
         [&] {
             create(m / "new", "data");
             sync_path(m / "new");
         },
         {{"keep", "old"}}},
        {"its folder synced, the file not: empty",
         [&] {
             create(m / "new", "data");
             sync_path(m);
         },
         {{"keep", "old"}, {"new", ""}}},
        {"file and folder synced",
         [&] {
             create(m / "new", "data");
             sync_path(m / "new");
             sync_path(m);
         },
         {{"keep", "old"}, {"new", "data"}}},
        {"an overwrite not synced",
         [&] {
             const int fd = open_or_die(m / "keep", O_WRONLY | O_TRUNC);
             put(fd, "other");
             ::close(fd);
         },
         {{"keep", "old"}}},
        {"an overwrite fdatasynced",
         [&] {
             const int fd = open_or_die(m / "keep", O_WRONLY | O_TRUNC);
             // Five bytes replace three, so the row also shows that fdatasync makes the new size
             // durable.
             put(fd, "other");
             EXPECT_EQ(::fdatasync(fd), 0);
             ::close(fd);
         },
         {{"keep", "other"}}},
        {"a write with O_DSYNC",
         [&] {
             // Without O_TRUNC the two bytes land on offsets 0 and 1 and the third stays: "old"
             // becomes "OLd".
             const int fd = open_or_die(m / "keep", O_WRONLY | O_DSYNC);
             put(fd, "OL");
             ::close(fd);
         },
         {{"keep", "OLd"}}},
        {"a write with O_DIRECT, not synced",
         [&] {
             const int fd = open_or_die(m / "keep", O_WRONLY | O_DIRECT);
             auto* buf = static_cast<char*>(std::aligned_alloc(PageBuffer::PAGE_ALIGN, page.size()));
             std::copy(page.begin(), page.end(), buf);
             EXPECT_EQ(::write(fd, buf, page.size()), static_cast<ssize_t>(page.size()));
             std::free(buf);
             ::close(fd);
         },
         {{"keep", "old"}}},
        {"a rename, folder not synced", [&] { fs::rename(m / "keep", m / "moved"); }, {{"keep", "old"}}},
        {"a rename, folder synced",
         [&] {
             fs::rename(m / "keep", m / "moved");
             sync_path(m);
         },
         {{"moved", "old"}}},
        {"a rename into another folder, only that one synced",
         [&] {
             // The new folder is made durable first, so that the rename is the one change left
             // half synced. The root's durable entries still list "keep" and those of "sub" now
             // list it too, so the file comes back under both names.
             fs::create_directory(m / "sub");
             sync_path(m / "sub");
             sync_path(m);
             fs::rename(m / "keep", m / "sub/keep");
             sync_path(m / "sub");
         },
         {{"keep", "old"}, {"sub/keep", "old"}}},
        {"an unlink, folder not synced", [&] { fs::remove(m / "keep"); }, {{"keep", "old"}}},
        {"an unlink, folder synced",
         [&] {
             fs::remove(m / "keep");
             sync_path(m);
         },
         {}},
        {"a new folder not synced, a file in it synced",
         [&] {
             // The entry "new" is durable within "sub", but the root was never synced, so nothing
             // durable leads to "sub" and the file is lost with it.
             fs::create_directory(m / "sub");
             create(m / "sub/new", "data");
             sync_path(m / "sub/new");
             sync_path(m / "sub");
         },
         {{"keep", "old"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        mount.reset({{"keep", "old"}});
        struct stat before {};
        ASSERT_EQ(::stat((m / "keep").c_str(), &before), 0);
        r.act();
        // No row arms the file system or kills a process; restoring alone drops what is not
        // durable.
        mount.restore();
        EXPECT_EQ(mount.files(), r.survives);
        // What survives is read back through the mount as it is listed, under the same inode.
        for (const auto& [rel, content] : r.survives) {
            EXPECT_EQ(read_file(m / rel), content) << rel;
        }
        struct stat after {};
        // Rows that moved or removed "keep" durably skip these checks. Where its content changed
        // durably, the old modification time is still expected, since neither fdatasync nor an
        // O_DSYNC write commits it.
        if (::stat((m / "keep").c_str(), &after) == 0) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_dev, before.st_dev);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
    }
}

}  // namespace
}  // namespace quillvane::test
