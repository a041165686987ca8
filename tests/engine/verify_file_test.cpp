// Verifying a container without writing anything, and reading its plain facts without a secret: where
// damage is found, what a good container reports, and that the disk stays exactly as it was.
#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"
#include "engine/container_info.h"
#include "engine/inner_meta.h"
#include "engine/support_pipeline.h"
#include "engine/verify_file.h"

namespace quillvane {
namespace {

using namespace test;

// Byte offsets inside a crafted container of three 64-byte frames and a 77-byte header.
constexpr std::size_t HDR = 72 + 1 + 4;  // name "a", extension ".txt"
// The frames start after a 17-byte preamble, at 77 + 17 = 94.
constexpr std::size_t FRAMES = HDR + 17;
// A length field, a full chunk of ciphertext and its tag: 84 bytes, so frame 1 starts at 178 and
// frame 2 at 262.
constexpr std::size_t FRAME = 4 + 64 + 16;
constexpr std::size_t TERMINATOR = FRAMES + 3 * FRAME;
// The terminator at 346 takes 4 bytes, which puts the footer at 350. An intact container ends 82
// bytes later, at 432.
constexpr std::size_t FOOTER = TERMINATOR + 4;

TEST(VerifyFile, GoodContainersReportTheirContentAndTrailingBytes) {
    TempDir dir;
    craft_container(dir / "c.enc", "a", ".txt", false, as_bytes(pattern_content(192)));
    // The header's own name and extension are empty and the plaintext is the packed record alone,
    // so the name checked below has to come out of the decrypted stream.
    craft_container(dir / "h.enc", "", "", true, pack_inner_meta("secret name", ".md"));
    std::string with_tail = read_file(dir / "c.enc") + "tail!";
    write_file(dir / "t.enc", with_tail);
    // Taken once all three containers are on disk. `tree` is used and not `files`, because `files`
    // would leave a new `.tmp_secure/` out of the comparison.
    const auto before = tree(dir.path());

    StreamCursor at;
    const VerifyReport c = verify_file(dir / "c.enc", nullptr, &FILEKEY, {}, {}, &at);
    EXPECT_EQ(c.name + c.ext, "a.txt");
    EXPECT_EQ(c.frames, 3u);
    EXPECT_EQ(c.plaintext_bytes, 192u);
    EXPECT_EQ(c.trailing_bytes, 0u);
    EXPECT_EQ(at.part, StreamPart::END);
    EXPECT_EQ(at.offset, FOOTER + 82);

    const VerifyReport h = verify_file(dir / "h.enc", nullptr, &FILEKEY, {}, {});
    EXPECT_EQ(h.name + h.ext, "secret name.md") << "the hidden record is read and checked";

    const VerifyReport t = verify_file(dir / "t.enc", nullptr, &FILEKEY, {}, {});
    // The extra bytes are reported and do not fail the container; its total size still includes
    // them, 432 + 5 = 437.
    EXPECT_EQ(t.trailing_bytes, 5u);
    EXPECT_EQ(t.container_bytes, with_tail.size());

    EXPECT_EQ(tree(dir.path()), before) << "nothing written, not even a working folder";
}

// Each row changes or cuts one place in a fresh container, then checks the error and where the
// cursor stopped. The cursor is passed in by the caller, so it can still be read after the throw.
TEST(VerifyFile, DamageIsReportedWithItsKindAndPlace) {
    struct Row {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string kind;
        std::string message;
        StreamPart part;
        // Counted from 0. In the footer it is 3, one past the last frame.
        std::uint64_t frame;
        // Start of the part or frame at fault, not the damaged byte itself: a flip at 188 is
        // reported at 178, where frame 1 begins.
        std::uint64_t offset;
    };
    // Offsets hold only for the 192-byte content and the name and extension crafted below. The two
    // cuts among the frames, to 188 and 262 bytes, lose the terminator and are expected from the
    // prescan. The cut to 380 bytes keeps it, so that error belongs to the footer. Changing the
    // salt changes the derived keys, so the header's key check fails before any frame is reached.
    const std::vector<Row> rows = {
        {"frame 1's ciphertext", [](std::string& c) { c[FRAMES + FRAME + 10] ^= 1; }, "IntegrityError", "",
         StreamPart::FRAMES, 1, FRAMES + FRAME},
        {"frame 2's tag", [](std::string& c) { c[FRAMES + 3 * FRAME - 1] ^= 1; }, "IntegrityError", "",
         StreamPart::FRAMES, 2, FRAMES + 2 * FRAME},
        {"footer MAC", [](std::string& c) { c[FOOTER + 81] ^= 1; }, "IntegrityError",
         "Global file MAC mismatch.", StreamPart::FOOTER, 3, FOOTER},
        {"footer count", [](std::string& c) { c[FOOTER + 9] ^= 1; }, "IntegrityError",
         "File summary mismatch.", StreamPart::FOOTER, 3, FOOTER},
        {"cut inside frame 1", [](std::string& c) { c.resize(FRAMES + FRAME + 10); }, "FormatError",
         "Corrupted stream (prescan): missing terminator.", StreamPart::PRESCAN, 1, FRAMES + FRAME},
        {"cut after frame 1", [](std::string& c) { c.resize(FRAMES + 2 * FRAME); }, "FormatError",
         "Corrupted stream (prescan): missing terminator.", StreamPart::PRESCAN, 2, FRAMES + 2 * FRAME},
        {"cut inside the footer", [](std::string& c) { c.resize(FOOTER + 30); }, "FormatError",
         "Corrupted footer: BLAKE2s digest.", StreamPart::FOOTER, 3, FOOTER},
        {"stream magic", [](std::string& c) { c[HDR] = 'X'; }, "FormatError",
         "Unsupported stream format (SGCM2).", StreamPart::PREAMBLE, 0, HDR},
        {"header salt", [](std::string& c) { c[30] ^= 1; }, "KCVError", "Invalid password/key (KCV)",
         StreamPart::HEADER, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const std::filesystem::path c = dir / "c.enc";
        craft_container(c, "a", ".txt", false, as_bytes(pattern_content(192)));
        std::string bytes = read_file(c);
        r.damage(bytes);
        write_file(c, bytes);
        // Taken after the damaged bytes are written, so a difference later can only come from the
        // verification.
        const auto before = tree(dir.path());
        StreamCursor at;
        try {
            verify_file(c, nullptr, &FILEKEY, {}, {}, &at);
            // Reached only when nothing was thrown. It does not end the test, so the cursor and
            // disk checks below still run for the row.
            ADD_FAILURE() << "verified";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), r.kind);
            // Compared exactly: an empty message in a row means that the error must carry no text.
            EXPECT_EQ(e.what(), r.message);
        }
        EXPECT_EQ(at.part, r.part);
        EXPECT_EQ(at.frame, r.frame);
        EXPECT_EQ(at.offset, r.offset);
        EXPECT_EQ(read_file(c), bytes);
        EXPECT_EQ(tree(dir.path()), before);
    }
}

TEST(VerifyFile, CredentialsAndHiddenRecordFailLikeDecryption) {
    TempDir dir;
    craft_container(dir / "k.enc", "a", ".txt", false, as_bytes(pattern_content(10)));
    // The header promises a hidden record, but the plaintext is 100 times 'x', sealed with the
    // right key in 25 frames of 4 bytes. The tags therefore hold, and the failure has to come from
    // the record's content.
    craft_container(dir / "bad_meta.enc", "", "", true, Bytes(100, 'x'), 4);
    // Has the right length of 32 bytes, so it gets as far as the key check and is not turned away
    // for its size.
    const SecretBytes wrong_key(std::string(32, '\x01'));
    struct Row {
        const char* what;
        const char* file;
        const SecretBytes* password;
        const SecretBytes* filekey;
        std::string message;
    };
    const Row rows[] = {
        {"wrong key", "k.enc", nullptr, &wrong_key, "Invalid password/key (KCV)"},
        {"password for a key container", "k.enc", &PASSWORD, nullptr,
         "File requires a 32-byte key (key mode)."},
        {"record start invalid", "bad_meta.enc", nullptr, &FILEKEY,
         "File requires internal metadata (META), but their start is invalid."},
    };
    const auto before = tree(dir.path());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            verify_file(dir / r.file, r.password, r.filekey, {}, {});
            ADD_FAILURE() << "verified";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), r.message);
        }
    }
    EXPECT_EQ(tree(dir.path()), before);
}

TEST(ContainerInfo, ReadsHeaderPreambleAndFooterWithoutASecret) {
    TempDir dir;
    const std::filesystem::path plain = dir / "report.pdf";
    write_file(plain, pattern_content(3000));
    EncryptOptions o = fast_options(1024);
    // `fast_options` sets 1; another value shows that the number reported below was read from this
    // container's header.
    o.t = 2;
    const std::filesystem::path c = encrypt_file(plain, &PASSWORD, nullptr, o).container;

    const ContainerInfo info = read_container_info(c);
    EXPECT_EQ(info.header.mode, MODE_PASSWORD);
    EXPECT_FALSE(info.header.has_inner_meta);
    EXPECT_EQ(info.header.name + info.header.ext, "report.pdf");
    EXPECT_EQ(info.header.t, 2u);
    EXPECT_EQ(info.chunk_bytes, 1024u);
    // 3000 bytes in chunks of 1024 make two full frames and a last one of 952 bytes.
    EXPECT_EQ(info.frames, 3u);
    EXPECT_EQ(info.plaintext_bytes, 3000u);
    EXPECT_EQ(info.container_bytes, std::filesystem::file_size(c));

    std::string cut = read_file(c);
    // Removes 40 of the footer's 82 bytes. Header and preamble stay whole, so the chunk size is
    // still reported, while the frame count and plaintext size are left unset and nothing is
    // thrown.
    cut.resize(cut.size() - 40);
    write_file(c, cut);
    const ContainerInfo damaged = read_container_info(c);
    EXPECT_EQ(damaged.chunk_bytes, 1024u);
    EXPECT_FALSE(damaged.frames) << "no footer at the end";
    EXPECT_FALSE(damaged.plaintext_bytes);

    // Only 21 bytes, less than the 72 that a header takes before its name and extension; here the
    // call throws and gives no partial facts.
    write_file(c, "ENCV1 not a container");
    EXPECT_THROW(read_container_info(c), FormatError);
}

}  // namespace
}  // namespace quillvane
