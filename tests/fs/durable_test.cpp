// Durable writes: the publish object, the streamed copy, backups, and a real full disk.
#include "fs/durable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "fs/backup.h"
#include "fs/file.h"
#include "fs/support_fs.h"

namespace quillvane {
namespace {

using testing::Ext4Mount;
using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::TmpfsMount;
using testing::write_file;

// Checks that a finished file appears under its final name whole or not at all. Output goes to a
// temporary name first, then is published by rename or thrown away; the streamed copy and the
// backup are held to the same promises, so failures are judged by listing the folder for
// leftovers. Blocks often end before such a listing because the output's destructor does the
// deleting. The helper below only views a string's memory, so the string must outlive the call
// that takes the span; a temporary inside one write expression does.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DurableOutputTest, PublishReplacesTheDestinationAndHardensIt) {
    TempDir dir;
    write_file(dir / "out.txt", "old");
    {
        DurableOutput out(dir / "w.tmp");
        out.write(bytes("new content"));
        EXPECT_EQ(read_file(dir / "out.txt"), "old");  // untouched until published
        out.publish(dir / "out.txt");
        EXPECT_EQ(out.published_path(), dir / "out.txt");
    }
    EXPECT_EQ(read_file(dir / "out.txt"), "new content");
    EXPECT_EQ(mode_of(dir / "out.txt"), 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

// A taken name is an ordinary answer, false, not an exception, so that another name can be
// offered. The output stays usable after a refusal: the same object, with no second write, is
// published as "report (1).pdf" and still carries "plain".
TEST(DurableOutputTest, NoReplacePublishKeepsAFileThatAppearedAndRetriesElsewhere) {
    TempDir dir;
    DurableOutput out(dir / "w.tmp");
    out.write(bytes("plain"));
    write_file(dir / "report.pdf", "someone else's");  // appeared after the name was found free
    EXPECT_FALSE(out.publish_no_replace(dir / "report.pdf"));
    EXPECT_EQ(read_file(dir / "report.pdf"), "someone else's");
    EXPECT_EQ(read_file(dir / "w.tmp"), "plain");  // finished and kept for the next name
    EXPECT_TRUE(out.publish_no_replace(dir / "report (1).pdf"));
    EXPECT_EQ(read_file(dir / "report (1).pdf"), "plain");
    EXPECT_EQ(mode_of(dir / "report (1).pdf"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "w.tmp"));
}

// Three ways to end without a publish: dropped half written, finished and then discarded, and
// moved to another object. Each block closes before the folder is listed, so the destructors have
// run.
TEST(DurableOutputTest, AnUnpublishedOutputDeletesItsTemporaryFile) {
    TempDir dir;
    {
        DurableOutput out(dir / "a.tmp");
        out.write(bytes("half"));
    }
    {
        DurableOutput out(dir / "b.tmp");
        out.write(bytes("whole"));
        out.finish();
        EXPECT_EQ(read_file(dir / "b.tmp"), "whole");
        out.discard();
        out.discard();
    }
    {
        DurableOutput out(dir / "c.tmp");
        // Two objects are destroyed at the end of this block, moved first and then out. Ownership
        // of c.tmp has gone to moved, which writes and cleans up alone; the emptied out has
        // nothing left to delete.
        DurableOutput moved(std::move(out));
        moved.write(bytes("x"));
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_THROW(DurableOutput(dir / "missing" / "d.tmp"), IoError);
}

// A temporary name must be new: an entry planted there in advance is never opened, truncated or
// followed, whatever its kind.
TEST(DurableOutputTest, ATemporaryNameThatIsTakenIsRefusedAndLeftAlone) {
    TempDir dir;
    write_file(dir / "target", "outside the job");
    struct Row {
        const char* what;
        std::function<void(const std::filesystem::path&)> plant;
    };
    const std::vector<Row> rows = {
        {"file", [](const auto& p) { write_file(p, "someone's"); }},
        {"link to a file", [&](const auto& p) { std::filesystem::create_symlink(dir / "target", p); }},
        {"dangling link", [&](const auto& p) { std::filesystem::create_symlink(dir / "nowhere", p); }},
        {"link loop", [](const auto& p) { std::filesystem::create_symlink(p, p); }},
        {"folder", [](const auto& p) { std::filesystem::create_directory(p); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto planted = dir / (std::string(r.what) + ".tmp");
        r.plant(planted);
        EXPECT_THROW(DurableOutput out(planted), IoError);
        // symlink_status looks at the entry itself. exists() follows links and would call the
        // dangling link absent although it is still in place.
        EXPECT_TRUE(std::filesystem::symlink_status(planted).type() != std::filesystem::file_type::not_found);
        EXPECT_EQ(read_file(dir / "target"), "outside the job");
        EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    }
    // temp_path_beside gives a fresh name every time, in the destination's folder.
    const auto a = temp_path_beside(dir / "x" / "report.pdf");
    const auto b = temp_path_beside(dir / "x" / "report.pdf");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), dir / "x");
    EXPECT_TRUE(path_utf8(a.filename()).ends_with(".tmp"));
}

// A regular file cannot be renamed over a folder, nor into one that does not exist. The second
// attempt uses the same object, so a failed publish must leave it able to report the next failure
// too; w.tmp goes when the block ends.
TEST(DurableOutputTest, APublishThatCannotRenameLeavesTheDestinationAlone) {
    TempDir dir;
    std::filesystem::create_directory(dir / "taken_by_folder");
    {
        DurableOutput out(dir / "w.tmp");
        out.write(bytes("x"));
        EXPECT_THROW(out.publish(dir / "taken_by_folder"), IoError);
        EXPECT_THROW(out.publish(dir / "missing" / "x"), IoError);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken_by_folder"});
}

// The early write-back starts and waits for ranges as the output grows; none of that may change a
// byte. Pieces of odd sizes cross every step and window boundary at odd places.
TEST(DurableOutputTest, ALargeOutputHoldsEveryByteWhateverTheWriteBackDid) {
    TempDir dir;
    std::string content(40 * 1024 * 1024 + 12345, '\0');
    unsigned x = 12345;
    for (char& c : content) {
        x = x * 1103515245U + 12345U;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps, and a short repeat could hide a piece written at the wrong offset.
        c = static_cast<char>(x >> 24);
    }
    {
        DurableOutput out(dir / "w.tmp");
        out.write(bytes(content.substr(0, 77)));  // a header's worth first, as the pipelines do
        // at moves past the piece just written before the next size is worked out. After the
        // 77-byte start the pieces are 1, 4102, 16405, 53314 and so on; the remainder keeps each
        // below 9 MiB, and min cuts the last to what is left. A remainder of 0 would only cost an
        // empty write, since the next size is then 4099.
        for (std::size_t at = 77, piece = 1; at < content.size(); at += piece, piece = piece * 3 + 4099) {
            piece = std::min(piece % (9 * 1024 * 1024), content.size() - at);
            out.write(bytes(content.substr(at, piece)));
        }
        out.publish(dir / "out.bin");
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 40 MiB.
    EXPECT_TRUE(read_file(dir / "out.bin") == content);
}

// The same n and seed give the same bytes, so a failing size can be run again. The seed is a
// by-value working copy, stepped once per byte; n of 0 gives an empty string.
std::string pattern(std::size_t n, unsigned seed) {
    std::string content(n, '\0');
    for (char& c : content) {
        seed = seed * 1103515245U + 12345U;
        c = static_cast<char>(seed >> 24);
    }
    return content;
}

// A large output goes to the disk in whole stages past the cache (ext4; tmpfs too on recent kernels,
// older ones refuse), the last partial stage always through it. Sizes on and around every stage boundary and
// past the first data sync, written in pieces of odd sizes, arrive byte for byte either way.
TEST(DurableOutputTest, EveryByteArrivesWhereverTheStageBoundariesFall) {
    TempDir dir;
    // While a size is being written the previous out.bin is still in place, so each mount has to
    // hold both files at the same time, not just the largest one.
    Ext4Mount ext4(dir / "ext4", 96 << 20);
    TmpfsMount tmpfs(dir / "tmpfs", 96 << 20);
    if (!ext4.mounted() || !tmpfs.mounted()) {
        GTEST_SKIP() << "needs root, a loop device and mkfs.ext4";
    }
    constexpr std::size_t STAGE = DurableOutput::OUTPUT_STAGE_BYTES;
    const std::vector<std::size_t> sizes = {
        0,
        1,
        4095,
        4096,
        4097,
        STAGE - 1,
        STAGE,
        STAGE + 1,
        2 * STAGE + 4096,
        static_cast<std::size_t>(DurableOutput::OUTPUT_SYNC_BYTES) + STAGE + 3};
    for (const char* place : {"ext4", "tmpfs"}) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(std::string(place) + ", " + std::to_string(size) + " bytes");
            const std::string content = pattern(size, static_cast<unsigned>(size));
            bool direct = false;
            {
                DurableOutput out(dir / place / "w.tmp");
                // The pieces run 77, 4330, 17089 and on. The first offsets after the start, 77,
                // 4407 and 21496, are not multiples of 4096, so the larger outputs have to gather
                // unaligned pieces into whole stages. Size 0 skips the loop and publishes without
                // a single write.
                for (std::size_t at = 0, piece = 77; at < content.size();
                     at += piece, piece = piece * 3 + 4099) {
                    piece = std::min(piece % (9 * 1024 * 1024), content.size() - at);
                    out.write(bytes(content.substr(at, piece)));
                }
                out.publish(dir / place / "out.bin");
                direct = out.wrote_direct();
            }
            if (std::string(place) == "ext4") {
                // Exactly one stage still counts as the last and goes through the cache, so the
                // border is strict: STAGE gives false, STAGE + 1 gives true. tmpfs is not asked,
                // because its answer depends on the kernel.
                EXPECT_EQ(direct, size > STAGE);
            }
            EXPECT_TRUE(read_file(dir / place / "out.bin") == content);
            // mkfs.ext4 makes lost+found in a new file system, so that entry is expected beside
            // the output; w.tmp belongs in neither list.
            const std::vector<std::string> expected = std::string(place) == "ext4"
                                                          ? std::vector<std::string>{"lost+found", "out.bin"}
                                                          : std::vector<std::string>{"out.bin"};
            EXPECT_EQ(names_in(dir / place), expected);
        }
    }
}

// A disk that fills up under the writes past the cache: IoError, and nothing is left behind.
TEST(DurableOutputTest, AFullDiskUnderDirectWritesFailsAndLeavesNothing) {
    TempDir dir;
    Ext4Mount ext4(dir / "ext4", 8 << 20);
    if (!ext4.mounted()) {
        GTEST_SKIP() << "needs root, a loop device and mkfs.ext4";
    }
    const std::string content = pattern(16 << 20, 7);
    // The output lives inside the try block, so it is destroyed while the exception travels to the
    // handler; the listing after the handler sees what the destructor left.
    try {
        DurableOutput out(dir / "ext4/w.tmp");
        out.write(bytes(content));
        out.publish(dir / "ext4/out.bin");
        FAIL() << "16 MiB should not fit on 8 MiB";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_EQ(names_in(dir / "ext4"), std::vector<std::string>{"lost+found"});
}

// No assertion is needed, as an escaping exception fails the test. The calls pass a file, a
// folder, a path whose parents are missing, and a bare name whose parent_path() is empty.
TEST(FsyncDirTest, NeverFails) {
    TempDir dir;
    write_file(dir / "f", "x");
    fsync_dir_for(dir / "f");
    fsync_dir_for(dir.path());
    fsync_dir_for(dir / "missing" / "deeper" / "f");
    fsync_dir_for("relative-name");
}

TEST(CopyFileStreamTest, CopiesWhateverTheChunkSizeAndReplaces) {
    TempDir dir;
    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7 + 3);
    }
    struct Row {
        std::string content;
        std::uint64_t chunk;
        bool dst_exists;
    };
    // An empty source must still produce a file. For the 100000 bytes, 4096 gives 24 full chunks
    // and a rest of 1696, 1 << 20 takes everything at once, and 99999 leaves a last chunk of a
    // single byte.
    const std::vector<Row> rows = {
        {"", 1, false},     {"", 8, true},        {"abc", 1, true},
        {big, 4096, false}, {big, 1 << 20, true}, {big, 99999, true},
    };
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(i);
        const auto src = dir / ("src" + std::to_string(i));
        // i is raised here, after the trace and the source name have used it. The first row has no
        // earlier copy, so the copy itself has to create deep/er.
        const auto dst = dir / "deep" / "er" / ("dst" + std::to_string(i++));
        write_file(src, r.content);
        if (r.dst_exists) {
            std::filesystem::create_directories(dst.parent_path());
            write_file(dst, "the earlier copy, longer than some sources");
        }
        copy_file_stream(src, dst, r.chunk);
        EXPECT_EQ(read_file(dst), r.content);
        EXPECT_EQ(mode_of(dst), 0600u);
        for (const std::string& name : names_in(dst.parent_path())) {
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
        }
    }
}

TEST(CopyFileStreamTest, CancellingLeavesNoDestinationAndNoTemporary) {
    TempDir dir;
    write_file(dir / "src", std::string(1000, 'a'));
    // The lambda compares first and counts after: 0 cancels at the first poll, 1 at the second, 3
    // at the fourth. The 1000 bytes make ten chunks of 100, and a fourth poll comes only if the
    // copy keeps asking as it goes.
    for (int polls_before_cancel : {0, 1, 3}) {
        SCOPED_TRACE(polls_before_cancel);
        int polls = 0;
        EXPECT_THROW(
            copy_file_stream(dir / "src", dir / "dst", 100, [&] { return polls++ >= polls_before_cancel; }),
            CancelledError);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"src"});
    }
    // An existing destination survives the cancellation unchanged.
    write_file(dir / "dst", "keep");
    EXPECT_THROW(copy_file_stream(dir / "src", dir / "dst", 100, [] { return true; }), CancelledError);
    EXPECT_EQ(read_file(dir / "dst"), "keep");
}

TEST(CopyFileStreamTest, AFailedCopyLeavesTheDestinationAndOtherFilesAlone) {
    TempDir dir;
    write_file(dir / "dst", "keep");
    // A name an older version used for its temporary is now an ordinary file: nobody's to delete.
    write_file(dir / "dst.tmp", "a file of the user's");
    EXPECT_THROW(copy_file_stream(dir / "missing", dir / "dst", 16), IoError);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dst", "dst.tmp"}));
    EXPECT_EQ(read_file(dir / "dst"), "keep");
    EXPECT_EQ(read_file(dir / "dst.tmp"), "a file of the user's");

    std::filesystem::create_directory(dir / "a_folder");  // opens, but cannot be read as a file
    EXPECT_THROW(copy_file_stream(dir / "a_folder", dir / "dst", 16), IoError);
    EXPECT_EQ(read_file(dir / "dst"), "keep");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a_folder", "dst", "dst.tmp"}));

    write_file(dir / "file", "x");  // a file where a folder of the destination should be
    EXPECT_THROW(copy_file_stream(dir / "dst", dir / "file" / "dst", 16), IoError);
}

TEST(CopyFileStreamTest, ALinkAtTheDestinationIsReplacedNeverWrittenThrough) {
    TempDir dir;
    write_file(dir / "outside", "not ours");
    write_file(dir / "src", "copy");
    std::filesystem::create_symlink(dir / "outside", dir / "dst");
    // A rename replaces the link itself; opening dst for writing would have followed it into
    // outside.
    copy_file_stream(dir / "src", dir / "dst", 16);
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "dst"));
    EXPECT_EQ(read_file(dir / "dst"), "copy");
    EXPECT_EQ(read_file(dir / "outside"), "not ours");
}

TEST(CopyFileStreamTest, AFullDiskFailsTheCopyAndLeavesTheDestinationUntouched) {
    TempDir dir;
    testing::TmpfsMount disk(dir / "disk", 256 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
    write_file(dir / "disk" / "dst", "the earlier copy");
    // 1 MiB against 256 KiB: at most four of the sixteen 64 KiB chunks could fit, so the space
    // ends in the middle of the copy and a part-written temporary has to be removed.
    write_file(dir / "big", std::string(1024 * 1024, 'z'));
    try {
        copy_file_stream(dir / "big", dir / "disk" / "dst", 64 * 1024);
        FAIL() << "the copy should not fit";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(dir / "disk" / "dst"), "the earlier copy");
    EXPECT_EQ(names_in(dir / "disk"), std::vector<std::string>{"dst"});
}

TEST(BackupTest, DestinationRepeatsThePlaceBelowTheRoot) {
    struct Row {
        std::string root;
        std::string file;
        Platform platform;
        std::string expected;
    };
    // A file below the root keeps its folders; one elsewhere keeps just its name. For Windows
    // /r/sub/a.jpg counts as below /R because case is ignored, so sub is kept. Comparing paths
    // does not resolve "..", so the /r/x/.. row would notice a root that had been tidied up.
    const std::vector<Row> rows = {
        {"/r", "/r/photos/summer/a.jpg", Platform::Posix, "/r/backup/photos/summer/a.jpg"},
        {"/r/", "/r//photos/./a.jpg", Platform::Posix, "/r/backup/photos/a.jpg"},
        {"/r", "/elsewhere/a.jpg", Platform::Posix, "/r/backup/a.jpg"},
        {"/R", "/r/a.jpg", Platform::Posix, "/R/backup/a.jpg"},
        {"/R", "/r/sub/a.jpg", Platform::Windows, "/R/backup/sub/a.jpg"},
        {"/r/x/..", "/r/a.jpg", Platform::Posix, "/r/x/../backup/a.jpg"},  // as written, not resolved
        {"/r", "/r/../../etc/a.jpg", Platform::Posix, "/r/backup/a.jpg"},  // never out of the backup tree
        {"rel", "rel/a/b.txt", Platform::Posix, "rel/backup/a/b.txt"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        EXPECT_EQ(backup_destination(r.root, r.file, r.platform), std::filesystem::path(r.expected));
    }
}

TEST(BackupTest, CopiesIntoAHardenedTreeAndReplacesTheEarlierCopy) {
    TempDir dir;
    const auto root = dir / "job";
    std::filesystem::create_directories(root / "photos" / "summer");
    write_file(root / "photos" / "summer" / "a.jpg", "v1");
    const auto dst = backup_copy(root, root / "photos" / "summer" / "a.jpg", 4);
    EXPECT_EQ(dst, root / "backup" / "photos" / "summer" / "a.jpg");
    EXPECT_EQ(read_file(dst), "v1");
    EXPECT_EQ(mode_of(dst), 0600u);
    for (const auto& f :
         {root / "backup", root / "backup" / "photos", root / "backup" / "photos" / "summer"}) {
        EXPECT_EQ(mode_of(f), 0700u) << f;
    }
    write_file(root / "photos" / "summer" / "a.jpg", "v2, longer");
    backup_copy(root, root / "photos" / "summer" / "a.jpg", 4);
    EXPECT_EQ(read_file(dst), "v2, longer");
    EXPECT_EQ(names_in(dst.parent_path()), std::vector<std::string>{"a.jpg"});
    EXPECT_THROW(backup_copy(root, root / "missing.jpg", 4), IoError);
}

// A backup never passes through a link: a link anywhere in its folder chain stops it before anything
// is written or hardened, and the place the link points to is left exactly as it was.
TEST(BackupTest, ALinkInTheFolderChainStopsTheBackupAndLeavesItsTargetAlone) {
    namespace fs = std::filesystem;
    struct Row {
        const char* what;
        const char* linked;  // below the job folder, made a link to the outside folder
    };
    const std::vector<Row> rows = {
        {"backup folder", "backup"},
        {"folder inside backup", "backup/photos"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const auto root = dir / "job";
        const auto outside = dir / "outside";
        fs::create_directories(root / "photos");
        fs::create_directories(outside / "photos");
        // Set outright because the umask affects what create_directories gives. 0755 differs from
        // the 0700 of backup folders, so hardening through the link to this folder would show in
        // the last check.
        fs::permissions(outside, fs::perms(0755));
        write_file(root / "photos" / "a.jpg", "plain");
        fs::create_directories((root / r.linked).parent_path());
        // linked is a char pointer, so it is compared as a std::string, by content. Both links are
        // aimed so that following them would end at outside/photos/a.jpg, and one check of that
        // folder serves both rows.
        fs::create_directory_symlink(r.linked == std::string("backup") ? outside : outside / "photos",
                                     root / r.linked);
        EXPECT_THROW(backup_copy(root, root / "photos" / "a.jpg", 4), IoError);
        EXPECT_EQ(names_in(outside), std::vector<std::string>{"photos"});
        EXPECT_TRUE(names_in(outside / "photos").empty());
        EXPECT_EQ(mode_of(outside), 0755u);
    }
}

}  // namespace
}  // namespace quillvane
