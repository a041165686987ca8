// Decryption of one container on disk: round trips, output names, and the state every failure leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "common/errors.h"
#include "common/unicode.h"
#include "engine/support_pipeline.h"
#include "support/inode_flags.h"
#include "support/log_capture.h"
#include "support/tmpfs.h"

namespace quillvane {
namespace {

using namespace test;

// The mask 07777 drops the file-type bits and keeps the permissions with setuid, setgid and
// sticky. A failed stat is a non-fatal failure, since ASSERT macros cannot be used in a function
// that returns a value; the zeroed struct then yields 0, which matches neither 0600 nor 0400 in
// the tests below.
std::uint32_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Goes through the real encryption, where craft_container further down builds a container directly
// from a name, an extension and raw plaintext. Callers pass exactly one of password and filekey
// and leave the other null, which selects the mode. The default options are built afresh for each
// call.
std::filesystem::path encrypt_one(const std::filesystem::path& file, const SecretBytes* password,
                                  const SecretBytes* filekey, EncryptOptions o = fast_options()) {
    return encrypt_file(file, password, filekey, o).container;
}

TEST(DecryptFile, RoundTripsAroundChunkBoundaries) {
    // With 64-byte chunks the sizes 63, 64 and 65 lie just below, on and just above one full
    // frame, 128 and 129 do the same for two, and 1000 ends in a partial frame of 40 bytes after
    // 15 full ones.
    constexpr std::uint64_t CHUNK = 64;
    TempDir dir;
    std::filesystem::create_directories(dir / "a/b");
    for (const bool keyfile : {false, true}) {
        for (const bool hide : {false, true}) {
            // Argon2id costs every password-mode file a real derivation: the size sweep runs on key files.
            const std::vector<std::size_t> sizes =
                keyfile ? std::vector<std::size_t>{0, 1, 53, 54, 63, 64, 65, 128, 129, 1000}
                        : std::vector<std::size_t>{0, 65};
            for (const std::size_t size : sizes) {
                SCOPED_TRACE(std::string(keyfile ? "key file" : "password") + (hide ? ", hidden" : "") +
                             ", size " + std::to_string(size));
                const std::filesystem::path file = dir / "a/b/report.v2.pdf";
                // The seed depends on the size, so the content differs from pass to pass. Every
                // pass uses the same path, and plaintext left over from an earlier pass would not
                // compare equal.
                const std::string content = pattern_content(size, static_cast<unsigned>(size) + 7);
                write_file(file, content);
                EncryptOptions o = fast_options(CHUNK);
                o.hide_metadata = hide;
                o.root_folder = dir.path();
                const SecretBytes* pw = keyfile ? nullptr : &PASSWORD;
                const SecretBytes* key = keyfile ? &FILEKEY : nullptr;
                const auto c = encrypt_one(file, pw, key, o);
                // The source has to be gone before decryption. If it were still there, its name
                // would count as taken and the output would become a numbered sibling instead of
                // the original path checked below.
                ASSERT_FALSE(std::filesystem::exists(file));

                DecryptOptions d;
                d.root_folder = dir.path();
                const auto out = decrypt_file(c, pw, key, d).output;
                EXPECT_EQ(out, file);
                EXPECT_EQ(read_file(out), content);
                EXPECT_EQ(mode_of(out), 0600U);
                EXPECT_TRUE(std::filesystem::exists(c)) << "decryption never deletes the container";
                // The folder is shared by all passes, so the container is removed by hand before
                // the listing. The set that follows then proves that neither encryption nor
                // decryption left anything but the output and an empty working folder.
                std::filesystem::remove(c);
                EXPECT_EQ(tree(dir / "a/b"), (std::set<std::string>{".tmp_secure/", "report.v2.pdf"}));
            }
        }
    }
}

// A small container is read whole when it is opened, a larger one through its descriptor: the same
// plaintext, and the same failure for a damaged frame, on both sides of that size.
TEST(DecryptFile, ContainersEitherSideOfTheWholeReadSize) {
    constexpr std::uint64_t CHUNK = 256 << 10;
    // The comparison further down is strict: a container of exactly this many bytes still counts
    // as small, and the first larger one is a single byte bigger. The last two rows sit on those
    // two sizes.
    constexpr std::uintmax_t WHOLE_READ = 1 << 20;
    struct Row {
        std::size_t plaintext;
        bool above;
    };
    // Four frames cost 4 * 20 bytes more than their plaintext; the header (with "big" and ".bin"), the
    // preamble, the terminator and the footer 182: a container of exactly 1 MiB, and one byte more.
    const std::vector<Row> rows = {
        {(1u << 20) - 4096, false}, {(1u << 20) - 262, false}, {(1u << 20) - 261, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.plaintext));
        TempDir dir;
        const std::string content = pattern_content(r.plaintext, 3);
        write_file(dir / "big.bin", content);
        const auto c = encrypt_one(dir / "big.bin", nullptr, &FILEKEY, fast_options(CHUNK));
        EXPECT_EQ(std::filesystem::file_size(c) > WHOLE_READ, r.above) << std::filesystem::file_size(c);
        // The bytes are saved now because the successful decryption below deletes the container,
        // and the damaged copy is made from them.
        std::string bytes = read_file(c);

        DecryptOptions d;
        d.remove_container = true;
        EXPECT_EQ(decrypt_file(c, nullptr, &FILEKEY, d).output, dir / "big.bin");
        EXPECT_EQ(read_file(dir / "big.bin"), content);
        EXPECT_EQ(files(dir.path()), (std::set<std::string>{"big.bin"}));

        // The good output must go first. Otherwise the final listing would show it, and a
        // plaintext wrongly published from the damaged container could not be told from it.
        std::filesystem::remove(dir / "big.bin");
        // The middle of the container lies in the second of the four frames for every row. For the
        // 1 MiB container, byte 524288 falls in the frame that spans 262260 to 524423, after 96
        // bytes of header and preamble and one frame of 262164. The first frame is therefore
        // intact, and the failure comes after some plaintext has already been decrypted.
        bytes[bytes.size() / 2] ^= 1;
        write_file(c, bytes);
        // The options still ask for the container to be removed, so the two checks after this one
        // show that a failure overrides that request and leaves the damaged bytes untouched.
        EXPECT_THROW(decrypt_file(c, nullptr, &FILEKEY, d), IntegrityError);
        EXPECT_EQ(read_file(c), bytes);
        EXPECT_EQ(files(dir.path()), (std::set<std::string>{path_utf8(c.filename())}));
    }
}

TEST(DecryptFile, ChunkSizesBelowTheRecordMagicWithHiddenMetadata) {
    // With hidden metadata the name travels inside the encrypted frames, ahead of the content, in
    // a record that opens with the six bytes EMETA2. Chunks of 1 to 5 bytes split that magic over
    // several frames, 6 holds it exactly, and 7 also takes in the first byte of the lengths. The
    // reader has to gather frames until the record is complete, then pass on the rest as content.
    for (std::uint64_t chunk = 1; chunk <= 7; ++chunk) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        TempDir dir;
        write_file(dir / "hello.txt", "hello world");
        EncryptOptions o = fast_options(chunk);
        o.hide_metadata = true;
        const auto c = encrypt_one(dir / "hello.txt", nullptr, &FILEKEY, o);
        const auto out = decrypt_file(c, nullptr, &FILEKEY, {}).output;
        EXPECT_EQ(out.filename(), "hello.txt");
        EXPECT_EQ(read_file(out), "hello world");
    }
}

TEST(DecryptFile, WorkedEdgeCases) {
    TempDir dir;
    // An existing name gets the next free one.
    write_file(dir / "report.pdf", "new");
    // The crafted container stores the name "report" and the extension ".pdf" apart from its own
    // file name, so "1.enc" has no influence on the output. The free number goes between the two
    // stored parts, giving "report (1).pdf".
    const std::filesystem::path c1 = dir / "1.enc";
    craft_container(c1, "report", ".pdf", false, as_bytes("old"));
    EXPECT_EQ(decrypt_file(c1, nullptr, &FILEKEY, {}).output, dir / "report (1).pdf");
    EXPECT_EQ(read_file(dir / "report.pdf"), "new");

    // Zero frames: an empty file under the stored name, with or without hidden metadata.
    write_file(dir / "a.txt", "");
    const auto empty_clear = encrypt_one(dir / "a.txt", nullptr, &FILEKEY);
    EXPECT_EQ(decrypt_file(empty_clear, nullptr, &FILEKEY, {}).output, dir / "a.txt");
    EXPECT_EQ(std::filesystem::file_size(dir / "a.txt"), 0U);
    std::filesystem::rename(dir / "a.txt", dir / "b.txt");
    write_file(dir / "a.txt", "");
    EncryptOptions hide = fast_options();
    hide.hide_metadata = true;
    const auto empty_hidden = encrypt_one(dir / "a.txt", nullptr, &FILEKEY, hide);
    EXPECT_EQ(decrypt_file(empty_hidden, nullptr, &FILEKEY, {}).output, dir / "a.txt");
    EXPECT_EQ(std::filesystem::file_size(dir / "a.txt"), 0U);

    // No name, no extension, no flag: named after the container.
    const std::string stem = random_hex_id();
    craft_container(dir / (stem + ".enc"), "", "", false, as_bytes("anonymous"));
    const auto anon = decrypt_file(dir / (stem + ".enc"), nullptr, &FILEKEY, {}).output;
    EXPECT_EQ(anon, dir / stem);
    EXPECT_EQ(read_file(anon), "anonymous");
}

// Each name that cannot come back as stored comes back changed, never silently: the result names both
// and why, and the log has a WARNING.
TEST(DecryptFile, ReportsEveryNameItCouldNotKeep) {
    using enum RenameCause;
    // 217 letters plus the five characters of " .pdf" make 222 code points. Cleaning removes only
    // the space and leaves 221, and the row expects Cleaned alone: a long name that loses a space
    // must not be reported as shortened.
    const std::string stem_217(217, 'n');
    struct Row {
        std::string stored;
        bool hide;
        const char* occupied;  // a file made under this name before the decryption, or nullptr
        std::string written;
        std::vector<RenameCause> causes;  // empty: not renamed
    };
    // The causes are compared as an ordered list, cleaning before collision. " both.txt" first
    // loses its leading space, then finds "both.txt" occupied and ends as "both (1).txt", so it
    // reports Cleaned and then Taken.
    const std::vector<Row> rows = {
        {"plain.txt", false, nullptr, "plain.txt", {}},
        {" leading.txt", false, nullptr, "leading.txt", {Cleaned}},
        {"report .txt", false, nullptr, "report.txt", {Cleaned}},
        {"trailing.txt ", false, nullptr, "trailing.txt", {Cleaned}},
        {"tab\there.txt", true, nullptr, "tabhere.txt", {Cleaned}},
        {stem_217 + " .pdf", false, nullptr, stem_217 + ".pdf", {Cleaned}},
        {"taken.txt", false, "taken.txt", "taken (1).txt", {Taken}},
        {" both.txt", true, "both.txt", "both (1).txt", {Cleaned, Taken}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("[" + r.stored + "]" + (r.hide ? ", hidden" : ""));
        // Refers to the long-name row by its position. Inserting or moving rows above it means
        // changing this index, or the check looks at another name.
        ASSERT_EQ(code_point_count(rows[5].stored), 222U);
        TempDir dir;
        write_file(dir / r.stored, "content");
        EncryptOptions o = fast_options();
        o.hide_metadata = r.hide;
        const auto c = encrypt_one(dir / r.stored, nullptr, &FILEKEY, o);
        // The occupying file can only be made after encryption. For "taken.txt" it has the same
        // path as the source, so creating it earlier would overwrite the content that is about to
        // be encrypted.
        if (r.occupied != nullptr) {
            write_file(dir / r.occupied, "someone else's");
        }
        // Capture starts after the encryption, so that only lines from the decryption count. The
        // row without a rename requires the log to be empty.
        LogCapture log;
        const DecryptResult got = decrypt_file(c, nullptr, &FILEKEY, {});
        EXPECT_EQ(got.output, dir / r.written);
        EXPECT_EQ(read_file(got.output), "content");
        if (r.causes.empty()) {
            EXPECT_FALSE(got.renamed);
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        // Fatal on purpose: the lines below dereference the optional, which is undefined when it
        // holds nothing.
        ASSERT_TRUE(got.renamed);
        EXPECT_EQ(got.renamed->stored, r.stored);
        EXPECT_EQ(got.renamed->written, r.written);
        EXPECT_EQ(got.renamed->causes, r.causes);
        EXPECT_TRUE(log.contains("WARNING: Name changed on decryption (" + got.renamed->why() +
                                 "): " + path_utf8(c) + " -> " + path_utf8(got.output)));
    }
}

// Bytes after the footer were never part of the container: the decryption stands, and says so.
TEST(DecryptFile, BytesAfterTheFooterAreReportedAndIgnored) {
    TempDir dir;
    write_file(dir / "a.txt", "content");
    write_file(dir / "b.txt", "content");
    const auto c = encrypt_one(dir / "a.txt", nullptr, &FILEKEY);
    const auto intact = encrypt_one(dir / "b.txt", nullptr, &FILEKEY);
    // The stream is a temporary, destroyed at the end of this statement, so the five bytes are
    // flushed and the file is closed before the decryption opens it. Append mode leaves the footer
    // and everything before it as they were.
    std::ofstream(c, std::ios::binary | std::ios::app) << "tail!";
    LogCapture log;
    const DecryptResult got = decrypt_file(c, nullptr, &FILEKEY, {});
    EXPECT_EQ(read_file(got.output), "content");
    EXPECT_EQ(got.trailing_bytes, 5U);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING: Extra bytes after the end: " + path_utf8(c) +
                                                     " (5 bytes ignored)"}));
    // The control case: a container without a tail reports zero. It runs after the log comparison,
    // so its own log output cannot disturb the exact list expected above.
    EXPECT_EQ(decrypt_file(intact, nullptr, &FILEKEY, {}).trailing_bytes, 0U);
}

// A container that changes while it is decrypted is not the one that was read: it stays, and the
// result says so, beside the published plaintext.
TEST(DecryptFile, AContainerChangedWhileItIsDecryptedIsKept) {
    TempDir dir;
    write_file(dir / "a.txt", pattern_content(1000));
    // 1000 bytes in chunks of 100 make ten frames, so progress is reported while most of the work
    // is still ahead.
    const auto c = encrypt_one(dir / "a.txt", nullptr, &FILEKEY, fast_options(100));
    DecryptOptions d;
    d.remove_container = true;
    bool appended = false;
    // Appends once, at the first report of real progress, when the container is already open and
    // partly decrypted. The extra byte lands behind the footer, so no frame is damaged and the
    // plaintext still verifies; only the check for a changed file can notice it.
    d.on_bytes = [&](std::uint64_t done, std::uint64_t) {
        if (!appended && done > 0) {
            appended = true;
            std::ofstream(c, std::ios::binary | std::ios::app) << "x";
        }
    };
    const DecryptResult got = decrypt_file(c, nullptr, &FILEKEY, d);
    // Guards against a test that passes for nothing: had the callback never fired with progress,
    // the container would not have changed at all.
    ASSERT_TRUE(appended);
    ASSERT_TRUE(got.kept);
    EXPECT_EQ(got.kept->input, c);
    EXPECT_TRUE(std::filesystem::exists(c));
    EXPECT_EQ(read_file(got.output), pattern_content(1000));
}

// An in-place round trip keeps the file's date: the container carries it, unless names are hidden,
// when neither the container nor the decrypted file tells it.
TEST(DecryptFile, RoundTripKeepsTheModificationTimeUnlessNamesAreHidden) {
    constexpr std::int64_t DATED = 981'173'106'123'456'789;  // 2001-02-03, to the nanosecond
    // Folds seconds and nanoseconds into one 64-bit count, so that a single comparison covers the
    // full precision. A time cut to whole seconds would lose the 123456789 and fail.
    const auto mtime_ns = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    };
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "clear");
        TempDir dir;
        write_file(dir / "a.txt", "dated");
        // The first entry is the access time, which UTIME_OMIT leaves alone. The second is the
        // modification time, split into 981173106 seconds and 123456789 nanoseconds.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {DATED / 1'000'000'000, DATED % 1'000'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.txt").c_str(), times, 0), 0);
        EncryptOptions o = fast_options();
        o.hide_metadata = hide;
        const auto c = encrypt_one(dir / "a.txt", nullptr, &FILEKEY, o);
        // One comparison serves both passes: with clear names the time must equal DATED, with
        // hidden names it must differ. The hidden pass does not say which time is used instead.
        EXPECT_EQ(mtime_ns(c) == DATED, !hide);
        DecryptOptions d;
        d.remove_container = true;
        const auto out = decrypt_file(c, nullptr, &FILEKEY, d).output;
        EXPECT_FALSE(std::filesystem::exists(c));
        EXPECT_EQ(read_file(out), "dated");
        EXPECT_EQ(mtime_ns(out) == DATED, !hide);
        EXPECT_EQ(mode_of(out), 0600U);
    }
}

TEST(DecryptFile, DecryptedKeyFilesEndReadOnly) {
    TempDir dir;
    // The file has an upper-case ".KEY" extension and is exactly 32 bytes long. It comes back as
    // 0400, where the other outputs checked in these tests are 0600. Both traits are present at
    // once, so the test does not tell which of them decides.
    write_file(dir / "secret.KEY", std::string(32, 'k'));
    const auto c = encrypt_one(dir / "secret.KEY", nullptr, &FILEKEY);
    const auto out = decrypt_file(c, nullptr, &FILEKEY, {}).output;
    EXPECT_EQ(mode_of(out), 0400U);
}

TEST(DecryptFile, WrongCredentialsCreateNothing) {
    TempDir dir;
    write_file(dir / "pw.txt", "p");
    write_file(dir / "key.txt", "k");
    const auto pw_container = encrypt_one(dir / "pw.txt", &PASSWORD, nullptr);
    const auto key_container = encrypt_one(dir / "key.txt", nullptr, &FILEKEY);
    // Encryption leaves the working folder behind, and it has to go before the snapshot, or a
    // decryption that creates it again would look like no change. This call removes a directory
    // only if it is empty and throws otherwise.
    std::filesystem::remove(dir / ".tmp_secure");
    const auto before = tree(dir.path());
    // 32 bytes, the right length for key mode, so the row fails because the key is wrong and not
    // because it is malformed.
    const SecretBytes other_key(std::string(32, 'o'));
    struct Row {
        const char* what;
        std::filesystem::path container;
        const SecretBytes* password;
        const SecretBytes* filekey;
        std::string kind;
        std::string message;
    };
    // The first two rows use the right mode with the wrong secret and fail at the key check. The
    // last two offer the wrong kind of credential and fail with a message that names the kind the
    // file needs. No row may change the folder, so one snapshot serves them all.
    const std::vector<Row> rows = {
        {"wrong password", pw_container, &WRONG_PASSWORD, nullptr, "KCVError", "Invalid password/key (KCV)"},
        {"wrong key", key_container, nullptr, &other_key, "KCVError", "Invalid password/key (KCV)"},
        {"password file, key only", pw_container, nullptr, &FILEKEY, "FormatError",
         "File requires a password (password mode)."},
        {"key file, password only", key_container, &PASSWORD, nullptr, "FormatError",
         "File requires a 32-byte key (key mode)."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LogCapture log;
        try {
            decrypt_file(r.container, r.password, r.filekey, {});
            ADD_FAILURE() << "decrypted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), r.kind);
            EXPECT_EQ(e.what(), r.message);
        }
        EXPECT_EQ(tree(dir.path()), before) << "not even a working folder";
        EXPECT_TRUE(log.records().empty());
    }
}

// Byte offsets inside a crafted container of three 64-byte frames and a 77-byte header.
constexpr std::size_t HDR = 72 + 1 + 4;  // name "a", extension ".txt"
// The 17 bytes between header and first frame are the stream preamble, which starts with the
// stream's magic. The first frame therefore begins at 77 + 17 = 94.
constexpr std::size_t FRAMES = HDR + 17;
// A 4-byte length, 64 bytes of ciphertext and a 16-byte tag: 84 bytes for a full frame. The
// offsets hold only while each frame is full, which is why the test uses 192 bytes of plaintext.
constexpr std::size_t FRAME = 4 + 64 + 16;
// 94 + 3 * 84 = 346. The terminator takes 4 bytes and the footer 82, so the whole container is 432
// bytes long.
constexpr std::size_t TERMINATOR = FRAMES + 3 * FRAME;

TEST(DecryptFile, DamagedContainersPublishNothing) {
    struct Row {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string kind;
        std::string message;
        bool logged;  // the pipeline's own ERROR line (only for failures after the preamble phase)
    };
    // The damage lands at fixed offsets: byte 272 is six bytes into the third frame's ciphertext,
    // 368 is in the footer, and 77 starts the preamble. Cutting to 188 bytes ends inside the
    // second frame, so the prescan finds no terminator. Cutting to 350 keeps the terminator, so
    // the prescan passes and the missing footer is noticed later; it is the one row that expects
    // the ERROR line.
    const std::vector<Row> rows = {
        {"last frame's ciphertext", [](std::string& c) { c[FRAMES + 2 * FRAME + 10] ^= 1; }, "IntegrityError",
         "", false},
        {"footer digest", [](std::string& c) { c[TERMINATOR + 4 + 18] ^= 1; }, "IntegrityError",
         "Stream digest mismatch.", false},
        {"cut inside a frame", [](std::string& c) { c.resize(FRAMES + FRAME + 10); }, "FormatError",
         "Corrupted stream (prescan): missing terminator.", false},
        {"cut after the terminator", [](std::string& c) { c.resize(TERMINATOR + 4); }, "FormatError",
         "Corrupted stream: missing SGCM2F footer.", true},
        {"stream magic", [](std::string& c) { c[HDR] = 'X'; }, "FormatError",
         "Unsupported stream format (SGCM2).", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const std::filesystem::path c = dir / "c.enc";
        craft_container(c, "a", ".txt", false, as_bytes(pattern_content(192)));
        std::string bytes = read_file(c);
        // Fatal because every offset above rests on this layout. If the format changes size, the
        // test stops here instead of damaging some other field and reporting a misleading error.
        ASSERT_EQ(bytes.size(), TERMINATOR + 4 + 82);
        r.damage(bytes);
        write_file(c, bytes);
        LogCapture log;
        try {
            decrypt_file(c, nullptr, &FILEKEY, {});
            ADD_FAILURE() << "decrypted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), r.kind);
            EXPECT_EQ(e.what(), r.message);
        }
        EXPECT_EQ(read_file(c), bytes) << "the container stays as it was";
        EXPECT_EQ(files(dir.path()), (std::set<std::string>{"c.enc"})) << "no output and no temporary file";
        EXPECT_EQ(log.contains("ERROR: File decryption error " + path_utf8(c)), r.logged);
    }
}

TEST(DecryptFile, InnerMetadataFailures) {
    struct Row {
        const char* what;
        Bytes plaintext;
        std::string kind;
        std::string message;
    };
    // The two lengths are big-endian 16-bit numbers: 0x9C40 is 40000 and 0x7530 is 30000. Each is
    // below 65535 on its own, but together they make 70000, so the row shows that the limit
    // applies to the sum.
    Bytes too_large = {'E', 'M', 'E', 'T', 'A', '2', 0x9C, 0x40, 0x75, 0x30};  // 40000 + 30000
    // In the incomplete record the lengths promise a name of 5 bytes and no extension, but only
    // the single "a" follows before the stream ends. It gives the same message as a stream without
    // frames, while data that does not start with the magic gets one of its own.
    const std::vector<Row> rows = {
        {"no frames", {}, "FormatError", "Missing or corrupted inner metadata (META)."},
        {"not a record", Bytes(100, 'x'), "FormatError",
         "File requires internal metadata (META), but their start is invalid."},
        {"record never completes",
         {'E', 'M', 'E', 'T', 'A', '2', 0, 5, 0, 0, 'a'},
         "FormatError",
         "Missing or corrupted inner metadata (META)."},
        {"lengths over the limit", too_large, "MetaHeaderTooLargeError",
         "Corrupted file: an internal metadata entry exceeds limit 65535 B."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        // The flag says that the metadata is inside the stream, and the last argument sets chunks
        // of 4 bytes. The 11-byte record arrives as frames of 4, 4 and 3 bytes, so its magic and
        // its lengths are spread over frames.
        craft_container(dir / "c.enc", "", "", true, r.plaintext, 4);
        LogCapture log;
        try {
            decrypt_file(dir / "c.enc", nullptr, &FILEKEY, {});
            ADD_FAILURE() << "decrypted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), r.kind);
            EXPECT_EQ(e.what(), r.message);
        }
        EXPECT_EQ(files(dir.path()), (std::set<std::string>{"c.enc"}));
        EXPECT_TRUE(log.contains("ERROR: File decryption error " + path_utf8(dir / "c.enc")));
    }
}

TEST(DecryptFile, HostileStoredNamesStayInTheFolder) {
    struct Row {
        std::string name;
        std::string ext;
        std::string expected;  // empty: any name inside the folder
    };
    // Separators and control characters are dropped and dots are kept, so "../../evil" becomes
    // "....evil" and is no longer a path. The extension is stored separately and gets the same
    // treatment, as "/.sh" shows. A name with nothing left becomes "file". ".." exists in every
    // folder, so it counts as taken and the number goes before its last dot, giving ". (1).".
    const std::vector<Row> rows = {
        {"../../evil", ".txt", "....evil.txt"},
        {"/etc/passwd", "", "etcpasswd"},
        {"a/b", "/.sh", "ab.sh"},
        {"re\tport\n", ".pdf\r", "report.pdf"},
        {"\u202Etxt.exe", ".doc", "txt.exe.doc"},
        {"\x01\x02", "", "file"},
        {"..", "", ". (1)."},
        {".", "", ""},
        {"con", ".txt", "con.txt"},
        {std::string(3000, 'n'), std::string(40, 'e'), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name.substr(0, 20));
        TempDir dir;
        std::filesystem::create_directories(dir / "in");
        craft_container(dir / "in/c.enc", r.name, r.ext, false, as_bytes("payload"));
        std::filesystem::path out;
        try {
            out = decrypt_file(dir / "in/c.enc", nullptr, &FILEKEY, {}).output;
        } catch (const IoError& e) {
            // A name the file system refuses (too long for a POSIX file system) fails the file cleanly.
            EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
            EXPECT_EQ(files(dir.path()), (std::set<std::string>{"in/", "in/c.enc"}));
            continue;
        }
        // Both sides are resolved before comparing, so an output path that leaves the folder
        // through ".." or a link cannot pass by its spelling alone.
        EXPECT_EQ(std::filesystem::weakly_canonical(out.parent_path()),
                  std::filesystem::weakly_canonical(dir / "in"));
        if (!r.expected.empty()) {
            EXPECT_EQ(path_utf8(out.filename()), r.expected);
        }
        EXPECT_EQ(read_file(out), "payload");
        const auto all = tree(dir.path());
        EXPECT_EQ(all.size(), 4U) << "only the container, the working folder and the output, all inside in/";
        for (const auto& e : all) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. It also holds for the entry "in/" itself.
            EXPECT_EQ(e.rfind("in/", 0), 0U) << e;
        }
    }
}

TEST(DecryptFile, NameTakenDuringDecryptionIsNeverReplaced) {
    TempDir dir;
    craft_container(dir / "c.enc", "a", ".txt", false, as_bytes(pattern_content(200)));
    DecryptOptions d;
    // 200 bytes in 64-byte frames are reported as 64, 128, 192 and 200, so the condition is met
    // once. The final step must notice the new file and take the next free number rather than
    // rename over it.
    d.on_bytes = [&](std::uint64_t done, std::uint64_t) {
        if (done == 64) {  // after the first frame: the name has been chosen and found free
            write_file(dir / "a.txt", "someone else's file");
        }
    };
    const auto out = decrypt_file(dir / "c.enc", nullptr, &FILEKEY, d).output;
    EXPECT_EQ(out, dir / "a (1).txt");
    EXPECT_EQ(read_file(dir / "a.txt"), "someone else's file");
    EXPECT_EQ(read_file(out), pattern_content(200));
}

TEST(DecryptFile, CancelDuringFramesPublishesNothing) {
    TempDir dir;
    craft_container(dir / "c.enc", "a", ".txt", false, as_bytes(pattern_content(200)));
    int polls = 0;
    DecryptOptions d;
    // Asks to stop at the third poll only. By then the working folder exists, as the listing below
    // shows, but no temporary file may remain in it. A cancellation is the caller's wish, so
    // nothing is logged.
    d.cancel_cb = [&] { return ++polls == 3; };
    LogCapture log;
    EXPECT_THROW(decrypt_file(dir / "c.enc", nullptr, &FILEKEY, d), CancelledError);
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"c.enc", ".tmp_secure/"}));
    EXPECT_TRUE(log.records().empty());
}

TEST(DecryptFile, LogLinesAndBackupOfTheContainer) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    craft_container(dir / "sub/c.enc", "a", ".txt", false, as_bytes("x"));
    DecryptOptions d;
    d.log_enabled = true;
    d.backup_enabled = true;
    // The backup keeps the container's path relative to this root: "sub/c.enc" goes to
    // "backup/sub/c.enc". The container itself stays, since removal is not requested, so the two
    // copies can be compared.
    d.root_folder = dir.path();
    LogCapture log;
    const DecryptResult r = decrypt_file(dir / "sub/c.enc", nullptr, &FILEKEY, d);
    const auto out = r.output;
    EXPECT_EQ(r.backup, dir / "backup/sub/c.enc");
    EXPECT_EQ(read_file(dir / "backup/sub/c.enc"), read_file(dir / "sub/c.enc"));
    const std::string c = path_utf8(dir / "sub/c.enc");
    // The whole list is compared, so order counts: the write is reported first, then the
    // verification, and the backup last. An additional line would fail the test as well.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "INFO: Write completed (frames OK): " + c + " -> " + path_utf8(out),
                  "INFO: Decrypted (file-MAC verified): " + c + " -> " + path_utf8(out),
                  "INFO: Created backup of ciphertext: " + c + " -> " + path_utf8(dir / "backup/sub/c.enc"),
              }));
}

TEST(DecryptFile, FullDiskKeepsTheContainerAndCleansUp) {
    TempDir dir;
    // Declared after the temporary folder and therefore destroyed before it, so the mount is dealt
    // with before the folder that contains it.
    TmpfsMount disk(dir / "small", 1 << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    const std::filesystem::path c = dir / "small/c.enc";
    // The container takes 717202 bytes of the 1 MiB volume: 716800 of content, 11 frames at 20
    // bytes each and 182 for the rest. About 324 KiB remain, room for some of the plaintext but
    // not all 700 KiB, so the disk fills up partway through the frames.
    craft_container(c, "big", ".bin", false, as_bytes(pattern_content(700 * 1024)), 64 * 1024);
    const std::string before = read_file(c);
    LogCapture log;
    EXPECT_THROW(decrypt_file(c, nullptr, &FILEKEY, {}), IoError);
    EXPECT_EQ(read_file(c), before);
    EXPECT_EQ(files(dir / "small"), (std::set<std::string>{"c.enc"}));
    EXPECT_TRUE(log.contains("ERROR: File decryption error " + path_utf8(c)));
}

TEST(DecryptFile, FailedPublishLeavesNoPlaintextBehind) {
    TempDir dir;
    // The working folder is a volume of its own, so the final rename into the folder cannot succeed.
    TmpfsMount working(dir / ".tmp_secure", 1 << 20);
    if (!working.mounted()) {
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    craft_container(dir / "c.enc", "a", ".txt", false, as_bytes(pattern_content(200)));
    const std::string before = read_file(dir / "c.enc");
    EXPECT_THROW(decrypt_file(dir / "c.enc", nullptr, &FILEKEY, {}), IoError);
    EXPECT_EQ(read_file(dir / "c.enc"), before);
    // The folder is listed in full, working folder included, because that is where the finished
    // plaintext lay when the rename failed.
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"c.enc", ".tmp_secure/"}))
        << "no output, and the verified plaintext is not left in the working folder";
}

// The hand-over itself refused: the plaintext is verified and complete in the working folder, but the
// folder takes no new entry. The container stays as it was; no plaintext and no journal record is left.
TEST(DecryptFile, APublishThatFailsKeepsTheContainerAndLeavesNoPlaintext) {
    TempDir dir;
    // The working folder has to exist before its parent is frozen. Otherwise the decryption would
    // already fail when creating it, and the publishing step would never be reached.
    std::filesystem::create_directories(dir / "job/.tmp_secure");
    std::filesystem::permissions(dir / "job/.tmp_secure", std::filesystem::perms::owner_all);
    craft_container(dir / "job/c.enc", "a", ".txt", false, as_bytes(pattern_content(200)));
    const std::string before = read_file(dir / "job/c.enc");
    {
        // The inner scope ends the freeze before the checks and before the temporary folder is
        // cleaned up.
        FrozenFolder frozen(dir / "job");
        if (!frozen.frozen()) {
            GTEST_SKIP() << "this file system cannot refuse new entries";
        }
        DecryptOptions o;
        // Removal is requested on purpose: the container may be deleted only after its plaintext
        // has been published, and here that never happens.
        o.remove_container = true;
        EXPECT_THROW(decrypt_file(dir / "job/c.enc", nullptr, &FILEKEY, o), IoError);
    }
    EXPECT_EQ(read_file(dir / "job/c.enc"), before);
    EXPECT_EQ(tree(dir / "job"), (std::set<std::string>{"c.enc", ".tmp_secure/"}));
}

// A container that stores no name comes back under its own; one written in decomposed characters comes
// back composed, and says so as a cleaning, not as a name cut to fit.
TEST(DecryptFile, AnUnnamedContainerInDecomposedCharactersIsCleaned) {
    TempDir dir;
    // The bytes CC 81 are a combining acute accent after a plain "e"; the expected output has the
    // single character C3 A9 instead. A hex escape swallows every hex digit that follows it, so
    // the dot right after \x81 matters: a letter from a to f in its place would become part of the
    // escape.
    craft_container(dir / "cafe\xcc\x81.enc", "", "", false, as_bytes("x"));
    const DecryptResult got = decrypt_file(dir / "cafe\xcc\x81.enc", nullptr, &FILEKEY, {});
    EXPECT_EQ(got.output, dir / "caf\xc3\xa9");
    ASSERT_TRUE(got.renamed);
    EXPECT_EQ(got.renamed->causes, std::vector<RenameCause>{RenameCause::Cleaned});
}

// A container made once and never regenerated: if the format drifts, this breaks.
TEST(DecryptFile, GoldenContainers) {
    struct Row {
        const char* file;
        const SecretBytes* password;
        const SecretBytes* filekey;
        const char* name;
    };
    // The password contains non-ASCII letters, so the stored container also pins how they are
    // turned into bytes before the key is derived.
    const SecretBytes golden_password("Quillvane golden \u00e9t\u00e9");
    const SecretBytes golden_key(std::string("0123456789abcdef0123456789abcdef"));
    const Row rows[] = {
        {"golden_password.enc", &golden_password, nullptr, "golden.txt"},
        {"golden_keyfile_hidden.enc", nullptr, &golden_key, "hidden name.md"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        TempDir dir;
        // Works on a copy, because the output and the working folder are created beside the
        // container and the test data must stay unchanged.
        std::filesystem::copy_file(std::filesystem::path(QUILLVANE_TEST_DATA) / r.file, dir / r.file);
        const auto out = decrypt_file(dir / r.file, r.password, r.filekey, {}).output;
        // The output name comes from the container and not from the copied file: for the second
        // row it was stored inside the encrypted frames. Both containers hold the same text, so
        // one plaintext file serves both comparisons.
        EXPECT_EQ(path_utf8(out.filename()), r.name);
        EXPECT_EQ(read_file(out),
                  read_file(std::filesystem::path(QUILLVANE_TEST_DATA) / "golden_plaintext.txt"));
    }
}

}  // namespace
}  // namespace quillvane
