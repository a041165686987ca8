// Encryption of one file on disk: sizes and names of the results, and the state every failure leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>

#include "common/errors.h"
#include "engine/support_pipeline.h"
#include "support/inode_flags.h"
#include "support/log_capture.h"
#include "support/tmpfs.h"

namespace quillvane {
namespace {

using namespace test;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Gives a test the path of a container when encrypt_file threw and so returned none. A count other
// than one is recorded as a failure, but EXPECT_EQ lets the test run on, so the empty case must
// still return something: an empty path, without calling front() on an empty list. With several
// containers the first one listed comes back.
std::filesystem::path the_only_container(const std::filesystem::path& dir) {
    const auto found = containers_in(dir);
    EXPECT_EQ(found.size(), 1U);
    return found.empty() ? std::filesystem::path() : found.front();
}

// The sizes add up from parts. The header takes 72 bytes, plus 5 for "a" and ".txt" when they are
// stored openly. An empty file then leaves 180 - 77 = 103 bytes of stream. With hidden metadata
// the stream is 210 - 72 = 138 bytes: the same 103, 15 of metadata and 20 around them for one
// frame. The 20 MiB row exceeds its content by 240 = 77 + 103 + 3 * 20, which fits three frames.
TEST(EncryptFile, WorkedExamples) {
    struct Row {
        const char* what;
        std::size_t size;
        bool hide;
        std::uint64_t container_size;
        // An empty list means that the reports of this row are not compared, as for the 20 MiB
        // file.
        Progress progress;
    };
    const std::vector<Row> rows = {
        {"empty a.txt", 0, false, 180, {{0, 0}, {0, 0}}},
        {"empty a.txt, hidden metadata", 0, true, 210, {{0, 15}, {15, 15}, {15, 15}}},
        {"20 MiB a.txt", 20971520, false, 20971760, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        write_file(dir / "a.txt", pattern_content(r.size));
        Progress progress;
        EncryptOptions o = fast_options();
        o.hide_metadata = r.hide;
        // The total counts the bytes to encrypt, not the size of the input: the hidden row reports
        // 15 for an empty file because its metadata goes through a frame as well. The callback
        // also runs when there is nothing to do, hence the two (0, 0) reports of the first row.
        o.on_bytes = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
        const auto container = encrypt_file(dir / "a.txt", nullptr, &FILEKEY, o).container;

        EXPECT_EQ(container.parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(path_utf8(container.filename()), std::regex("[0-9a-f]{32}\\.enc")));
        EXPECT_EQ(std::filesystem::file_size(container), r.container_size);
        if (!r.progress.empty()) {
            EXPECT_EQ(progress, r.progress);
        }
        const EncHeader hdr = parse_header(container);
        EXPECT_EQ(hdr.has_inner_meta, r.hide);
        EXPECT_EQ(hdr.data_offset, r.hide ? 72U : 77U);
        EXPECT_EQ(hdr.name, r.hide ? "" : "a");
        // The input is gone, the working folder is empty, the container is the owner's alone.
        EXPECT_EQ(tree(dir.path()), (std::set<std::string>{".tmp_secure/", path_utf8(container.filename())}));
        struct stat st {};
        ASSERT_EQ(::stat(container.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and keeps the permissions together with
        // set-uid, set-gid and sticky, so a stray special bit fails the check too.
        EXPECT_EQ(st.st_mode & 07777, 0600U);
    }
}

// The extension starts at the last dot, so "archive.tar.gz" splits into "archive.tar" and ".gz". A
// dot that is the first or the last character does not start one: ".bashrc" and "notes." stay
// whole as names. Letter case is stored as it was, and name plus extension gives back the original
// file name in every row.
TEST(EncryptFile, StoredNames) {
    const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
        {".bashrc", ".bashrc", ""},
        {"archive.tar.gz", "archive.tar", ".gz"},
        {"notes.", "notes.", ""},
        {"README", "README", ""},
        {"report.PDF", "report", ".PDF"}};
    TempDir dir;
    for (const auto& [file, name, ext] : rows) {
        SCOPED_TRACE(file);
        write_file(dir / file, "x");
        const EncHeader hdr =
            parse_header(encrypt_file(dir / file, nullptr, &FILEKEY, fast_options()).container);
        EXPECT_EQ(hdr.name, name);
        EXPECT_EQ(hdr.ext, ext);
    }
}

// Keys and options are checked before the folder is touched: not even the working folder exists
// afterwards, and nothing is logged. A wrong file key is an error in itself and does not fall back
// to the password given beside it.
TEST(EncryptFile, PreparationFailuresTouchNothing) {
    const SecretBytes short_key(std::string(31, 'k'));
    const SecretBytes empty;
    struct Row {
        const char* what;
        // A null pointer and an empty secret differ for the key: null means that no key was given
        // and leads on to the password, while an empty one is rejected for its length. For the
        // password both give the same message. The rows store addresses, so short_key and empty
        // must outlive them.
        const SecretBytes* password;
        const SecretBytes* filekey;
        EncryptOptions options;
        std::string message;
    };
    EncryptOptions chunk0 = fast_options(0);
    // One byte over 256 MiB (268435456).
    EncryptOptions chunk_big = fast_options(268435457);
    EncryptOptions bad_t = fast_options();
    // The Argon2 numbers are checked even when a file key is used, because the header stores them
    // in that mode too and parse_header refuses a t of 0 whatever the mode.
    bad_t.t = 0;
    const std::vector<Row> rows = {
        {"chunk 0", &PASSWORD, nullptr, chunk0, "Invalid chunk size: 0."},
        {"chunk 256 MiB + 1", &PASSWORD, nullptr, chunk_big, "Invalid chunk size: 268435457."},
        {"31-byte key with a password", &PASSWORD, &short_key, fast_options(),
         "Invalid file key: exactly 32 bytes required."},
        {"empty key", nullptr, &empty, fast_options(), "Invalid file key: exactly 32 bytes required."},
        {"no password", nullptr, nullptr, fast_options(),
         "Password not provided \u2014 cannot derive a key."},
        {"empty password", &empty, nullptr, fast_options(),
         "Password not provided \u2014 cannot derive a key."},
        {"bad t in key-file mode", nullptr, &FILEKEY, bad_t, "argon2.t poza zakresem (1..10)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        write_file(dir / "a.txt", "content");
        LogCapture log;
        try {
            encrypt_file(dir / "a.txt", r.password, r.filekey, r.options);
            ADD_FAILURE() << "encrypted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.what(), r.message);
        }
        // The absence of ".tmp_secure/" here is what tells these failures from later ones, which
        // leave an empty working folder behind.
        EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"a.txt"}));
        EXPECT_TRUE(log.records().empty());
    }
}

// Both ends of the range are allowed. A chunk of 1 cuts "abc" into three frames; the largest chunk
// is far bigger than the file and need not be filled.
TEST(EncryptFile, AcceptsChunkSizeBounds) {
    for (std::uint64_t chunk : {std::uint64_t{1}, std::uint64_t{MAX_CHUNK_BYTES}}) {
        TempDir dir;
        write_file(dir / "a.txt", "abc");
        EXPECT_NO_THROW(encrypt_file(dir / "a.txt", nullptr, &FILEKEY, fast_options(chunk)));
    }
}

// With both secrets given, the mode in the header shows which one was used. It matters because
// decryption must then be given the key file, not the password.
TEST(EncryptFile, KeyFileWinsOverPassword) {
    TempDir dir;
    write_file(dir / "a.txt", "abc");
    const auto c = encrypt_file(dir / "a.txt", &PASSWORD, &FILEKEY, fast_options()).container;
    EXPECT_EQ(parse_header(c).mode, MODE_FILEKEY);
}

// Name, content and password are equal, so whatever differs comes from values made anew for each
// run. A fresh salt changes the derived key, and with it the key check value; a repeated salt or
// nonce prefix would show here.
TEST(EncryptFile, SameContentTwiceGivesUnrelatedContainers) {
    TempDir dir;
    std::filesystem::create_directories(dir / "1");
    std::filesystem::create_directories(dir / "2");
    write_file(dir / "1/a.txt", "same");
    write_file(dir / "2/a.txt", "same");
    const auto c1 = encrypt_file(dir / "1/a.txt", &PASSWORD, nullptr, fast_options()).container;
    const auto c2 = encrypt_file(dir / "2/a.txt", &PASSWORD, nullptr, fast_options()).container;
    EXPECT_NE(c1.filename(), c2.filename());
    const EncHeader h1 = parse_header(c1);
    const EncHeader h2 = parse_header(c2);
    EXPECT_NE(h1.salt, h2.salt);
    EXPECT_NE(h1.kcv, h2.kcv);
    // Cutting off the header leaves the stream, so the offsets below count from its start: the
    // nonce prefix fills bytes 9 to 16 and the four encrypted bytes of "same" fill 21 to 24. A
    // change of the stream layout has to move these numbers.
    const std::string s1 = read_file(c1).substr(h1.data_offset);
    const std::string s2 = read_file(c2).substr(h2.data_offset);
    EXPECT_NE(s1.substr(9, 8), s2.substr(9, 8));    // nonce prefix
    EXPECT_NE(s1.substr(21, 4), s2.substr(21, 4));  // ciphertext
}

TEST(EncryptFile, CancelDuringFramesLeavesInputAndNoTemporary) {
    TempDir dir;
    const std::string content = pattern_content(1000);
    write_file(dir / "a.txt", content);
    int polls = 0;
    EncryptOptions o = fast_options(100);
    // True on the third call alone, so the cancel has to be acted on at that very poll. With 1000
    // bytes in chunks of 100 there are ten frames, and most of the work is still ahead.
    o.cancel_cb = [&] { return ++polls == 3; };
    LogCapture log;
    EXPECT_THROW(encrypt_file(dir / "a.txt", nullptr, &FILEKEY, o), CancelledError);
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"a.txt", ".tmp_secure/"}));
    EXPECT_EQ(read_file(dir / "a.txt"), content);
    EXPECT_TRUE(log.records().empty());
}

// Once the last poll has passed, the hand-over is completed and CancelledError comes afterwards. A
// caller that catches it therefore cannot assume that the input is still there.
TEST(EncryptFile, CancelAfterTheLastPollStillPublishes) {
    TempDir dir;
    write_file(dir / "a.txt", pattern_content(300));
    // The last frame reports (300, 300) before the final poll; the report after the fsync repeats it.
    int complete_reports = 0;
    EncryptOptions o = fast_options(100);
    // Becomes true with the second complete report. At the final poll the count is still 1, so
    // that poll lets the file through.
    o.cancel_cb = [&] { return complete_reports == 2; };
    o.on_bytes = [&](std::uint64_t done, std::uint64_t total) { complete_reports += done == total ? 1 : 0; };
    EXPECT_THROW(encrypt_file(dir / "a.txt", nullptr, &FILEKEY, o), CancelledError);
    // The exception took the result with it, so the container has to be looked up in the folder.
    const auto c = the_only_container(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
    const auto out = decrypt_file(c, nullptr, &FILEKEY, {}).output;
    EXPECT_EQ(read_file(out), pattern_content(300));
}

// A file that grows while it is read (here through the report each frame makes) is the user's newer
// work: it stays beside the container, and the result says so and what changed.
TEST(EncryptFile, AnInputAppendedToWhileItIsReadIsKept) {
    TempDir dir;
    const std::string content = pattern_content(1000);
    write_file(dir / "a.txt", content);
    write_file(dir / "b.txt", content);
    EncryptOptions o = fast_options(100);
    bool appended = false;
    o.on_bytes = [&](std::uint64_t done, std::uint64_t) {
        // Waits for a report with done above zero, so that reading has begun, and appends once:
        // later reports would otherwise make the file grow again and break the expected size of
        // 1004.
        if (!appended && done > 0) {
            appended = true;
            // The stream is a temporary: it is flushed and closed at the end of this statement, so
            // the four bytes are in the file before encryption goes on.
            std::ofstream(dir / "a.txt", std::ios::binary | std::ios::app) << "more";
        }
    };
    LogCapture log;
    const EncryptResult r = encrypt_file(dir / "a.txt", nullptr, &FILEKEY, o);
    ASSERT_TRUE(appended);
    // ASSERT, not EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(r.kept);
    EXPECT_EQ(r.kept->input, dir / "a.txt");
    EXPECT_NE(r.kept->change.find("size 1004 bytes, was 1000"), std::string::npos) << r.kept->change;
    EXPECT_EQ(read_file(dir / "a.txt"), content + "more");
    EXPECT_TRUE(std::filesystem::exists(r.container));
    EXPECT_TRUE(
        log.contains("WARNING: Input changed while it was processed; kept: " + path_utf8(dir / "a.txt")));

    // A file left alone while it is read is not kept.
    const EncryptResult plain = encrypt_file(dir / "b.txt", nullptr, &FILEKEY, fast_options(100));
    EXPECT_FALSE(plain.kept);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
}

// With the read-back check on: what the check finds in the stored container, changed (through the test
// seam) between its fsync and its check, or the cancel that comes during the check.
TEST(EncryptFile, ReadBackCheckBeforeTheInputGoes) {
    struct Row {
        const char* what;
        // Runs on the stored container before it is checked. It can damage the file or raise the
        // flag that cancel_cb returns, so one hook serves all four rows.
        std::function<void(const std::filesystem::path&, bool& cancel)> meddle;
        bool published;
        bool cancelled;
    };
    // The header ends at 77 and the first frame's 100 encrypted bytes start 21 bytes later, at 98,
    // so byte 120 lies inside them. The undamaged container is 180 + 300 + 3 * 20 = 540 bytes
    // long; the row that cuts it to 200 stops within the first frame, past its encrypted bytes.
    const auto flip_byte = [](const std::filesystem::path& p, bool&) {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(120);
        f.put('\x55');
    };
    const std::vector<Row> rows = {
        {"left alone", [](const std::filesystem::path&, bool&) {}, true, false},
        {"a byte changed in a frame", flip_byte, false, false},
        {"cut short", [](const std::filesystem::path& p, bool&) { std::filesystem::resize_file(p, 200); },
         false, false},
        {"cancelled during the check", [](const std::filesystem::path&, bool& cancel) { cancel = true; },
         false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const std::string content = pattern_content(300);
        write_file(dir / "a.txt", content);
        bool cancel = false;
        // The hook refers to the row and to the local flag, so it must be taken out before this
        // pass ends.
        internal::set_before_read_back([&](const std::filesystem::path& p) { r.meddle(p, cancel); });
        EncryptOptions o = fast_options(100);
        o.verify_before_remove = true;
        o.cancel_cb = [&] { return cancel; };
        LogCapture log;
        try {
            const auto c = encrypt_file(dir / "a.txt", nullptr, &FILEKEY, o).container;
            EXPECT_TRUE(r.published);
            // Looked at before decrypt_file runs, which puts a further file in the folder.
            EXPECT_EQ(tree(dir.path()), (std::set<std::string>{".tmp_secure/", path_utf8(c.filename())}));
            EXPECT_EQ(read_file(decrypt_file(c, nullptr, &FILEKEY, {}).output), content);
        } catch (const CancelledError&) {
            EXPECT_TRUE(r.cancelled);
        } catch (const IoError& e) {
            // An IoError is right for the two damaged rows alone; a cancel during the check has to
            // arrive as CancelledError instead.
            EXPECT_FALSE(r.published || r.cancelled);
            EXPECT_STREQ(e.what(), READ_BACK_FAILED);
            EXPECT_TRUE(log.contains("ERROR: File encryption error for " + path_utf8(dir / "a.txt")));
        }
        internal::set_before_read_back({});
        if (!r.published) {
            // The original as it was; the bad container and its temporary gone.
            EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"a.txt", ".tmp_secure/"}));
            EXPECT_EQ(read_file(dir / "a.txt"), content);
        }
    }
}

// The backup repeats the input's path relative to root_folder, so "sub/a.txt" lands in
// "backup/sub/a.txt" and files of the same name from different folders stay apart.
TEST(EncryptFile, BackupOfTheInput) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    write_file(dir / "sub/a.txt", "original");
    EncryptOptions o = fast_options();
    o.backup_enabled = true;
    o.log_enabled = true;
    o.root_folder = dir.path();
    LogCapture log;
    const EncryptResult r = encrypt_file(dir / "sub/a.txt", nullptr, &FILEKEY, o);
    const auto c = r.container;
    EXPECT_EQ(r.backup, dir / "backup/sub/a.txt");
    EXPECT_EQ(read_file(dir / "backup/sub/a.txt"), "original");
    EXPECT_FALSE(std::filesystem::exists(dir / "sub/a.txt"));
    const std::string in = path_utf8(dir / "sub/a.txt");
    // The whole list is compared, order included: frames written, container finished, backup made.
    // An added or reordered message breaks this test.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO: Write completed (frames OK): " + in,
                               "INFO: Encrypted (file-MAC saved): " + in + " -> " + path_utf8(c),
                               "INFO: Created backup of original file: " + in + " -> " +
                                   path_utf8(dir / "backup/sub/a.txt"),
                           }));
}

// A backup that cannot be made does not stop the run: the input still goes and the result holds no
// backup path. The warning is recorded although log_enabled is not set here, and it is the sole
// record.
TEST(EncryptFile, UnwritableBackupIsOnlyAWarning) {
    TempDir dir;
    write_file(dir / "a.txt", "original");
    write_file(dir / "backup", "a file where the backup folder should be");
    EncryptOptions o = fast_options();
    o.backup_enabled = true;
    o.root_folder = dir.path();
    LogCapture log;
    const EncryptResult r = encrypt_file(dir / "a.txt", nullptr, &FILEKEY, o);
    EXPECT_TRUE(std::filesystem::exists(r.container));
    EXPECT_FALSE(r.backup);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_EQ(log.records()[0].level, LogLevel::Warning);
    // The reason in the brackets comes from the system and is left open. rfind with position 0
    // looks at the start alone, so this is a "starts with" test.
    const std::string prefix = "Failed to create backup of original file: " + path_utf8(dir / "a.txt") +
                               " -> " + path_utf8(dir / "backup/a.txt") + " (";
    EXPECT_EQ(log.records()[0].message.rfind(prefix, 0), 0U) << log.records()[0].message;
}

TEST(EncryptFile, FullDiskKeepsTheInputAndCleansUp) {
    TempDir dir;
    // Declared after dir and so destroyed before it: the mount is gone by the time the folder
    // below it is deleted.
    TmpfsMount disk(dir / "small", 1 << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    const std::filesystem::path input = dir / "small/a.bin";
    // On a disk of 1024 KiB this leaves at most 324 KiB free, room for five frames of 64 KiB at
    // best, while the container needs more than 700 KiB. Writing must fail part of the way.
    const std::string content = pattern_content(700 * 1024);
    write_file(input, content);
    LogCapture log;
    EXPECT_THROW(encrypt_file(input, nullptr, &FILEKEY, fast_options(64 * 1024)), IoError);
    EXPECT_EQ(read_file(input), content);
    EXPECT_EQ(tree(dir / "small"), (std::set<std::string>{"a.bin", ".tmp_secure/"}));
    ASSERT_FALSE(log.records().empty());
    // Earlier records are allowed; the last one names the input, with the kind of error kept apart
    // in the failure field.
    EXPECT_EQ(log.records().back().message, "File encryption error for " + path_utf8(input));
    EXPECT_EQ(log.records().back().failure.rfind("IoError: ", 0), 0U);
}

// The hand-over itself refused: the container is complete in the working folder, but the folder takes
// no new entry. The file fails, its input stays as it was, and neither the container's temporary nor
// its journal record is left behind.
TEST(EncryptFile, APublishThatFailsKeepsTheInputAndLeavesNoTemporary) {
    TempDir dir;
    // Made in advance with owner-only access, since a folder that takes no new entry could not get
    // its working folder either, and the run would fail long before the hand-over.
    std::filesystem::create_directories(dir / "job/.tmp_secure");
    std::filesystem::permissions(dir / "job/.tmp_secure", std::filesystem::perms::owner_all);
    const std::string content = pattern_content(3 * 1024);
    write_file(dir / "job/a.txt", content);
    {
        // The inner block ends the life of frozen before the checks below and before TempDir
        // cleans up.
        FrozenFolder frozen(dir / "job");
        if (!frozen.frozen()) {
            GTEST_SKIP() << "this file system cannot refuse new entries";
        }
        EXPECT_THROW(encrypt_file(dir / "job/a.txt", nullptr, &FILEKEY, fast_options()), IoError);
    }
    EXPECT_EQ(read_file(dir / "job/a.txt"), content);
    EXPECT_EQ(tree(dir / "job"), (std::set<std::string>{"a.txt", ".tmp_secure/"}));
}

// A folder that is another mount below the job's folder is encrypted like any other: the container
// is written in that folder's own working folder and renamed within its mount.
TEST(EncryptFile, InputOnAnotherVolumeIsEncryptedThroughItsOwnWorkingFolder) {
    TempDir dir;
    TmpfsMount other(dir / "mnt", 1 << 20);
    if (!other.mounted()) {
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    write_file(dir / "mnt/a.txt", "secret");
    EncryptOptions o = fast_options();
    // The job's folder is on the outer file system, so a working folder chosen from root_folder
    // would be on the wrong side of the mount. The check that it has no ".tmp_secure" shows that
    // it was not used.
    o.root_folder = dir.path();
    const std::filesystem::path enc = encrypt_file(dir / "mnt/a.txt", nullptr, &FILEKEY, o).container;
    EXPECT_EQ(enc.parent_path(), dir / "mnt");
    EXPECT_EQ(tree(dir / "mnt"), (std::set<std::string>{enc.filename().string(), ".tmp_secure/"}));
    EXPECT_FALSE(std::filesystem::exists(dir / ".tmp_secure"));
    EXPECT_EQ(read_file(decrypt_file(enc, nullptr, &FILEKEY, DecryptOptions{}).output), "secret");
}

// A working folder that is a mount of its own could never hand its output over by a rename: the file
// fails before it is read, and nothing is written.
TEST(EncryptFile, AWorkingFolderOnAnotherMountFailsTheFileBeforeItIsRead) {
    TempDir dir;
    std::filesystem::create_directories(dir / "job");
    // The mount point is the working folder itself, while "job" stays on the outer file system.
    TmpfsMount other(dir / "job/.tmp_secure", 1 << 20);
    if (!other.mounted()) {
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    write_file(dir / "job/a.txt", "stays");
    LogCapture log;
    try {
        encrypt_file(dir / "job/a.txt", nullptr, &FILEKEY, fast_options());
        ADD_FAILURE() << "no IoError";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), "Working folder not usable: " + path_utf8(dir / "job/.tmp_secure") +
                                             " (on another file system than its folder)");
    }
    EXPECT_EQ(read_file(dir / "job/a.txt"), "stays");
    // Neither place may hold output: no container beside the input and nothing begun in the
    // mounted working folder.
    EXPECT_TRUE(containers_in(dir / "job").empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "job/.tmp_secure"));
}

}  // namespace
}  // namespace quillvane
