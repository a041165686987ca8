// The "ENCV2" header: the worked example byte for byte, the round trip, and every malformed form.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "engine/bytes.h"
#include "engine/header.h"
#include "engine/key_schedule.h"
#include "engine/support_hex.h"
#include "fs/memory_stream.h"
#include "support/temp_dir.h"

namespace quillvane {
namespace {

using test::hex;
using test::unhex;

// Gives the 16 bytes A0 to AF. They are all different, so a salt that is shifted, reversed or cut
// shows up in a comparison.
std::array<std::uint8_t, SALT_LEN> test_salt() {
    std::array<std::uint8_t, SALT_LEN> s{};
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return s;
}

// A filler that belongs to no key. It serves because build_header copies the key check value as
// given and parse_header returns it without checking it against a key.
std::array<std::uint8_t, KCV_LEN> test_kcv() {
    std::array<std::uint8_t, KCV_LEN> k{};
    k.fill(0xCC);
    return k;
}

// Pins the layout that stored containers depend on. Numbers are big-endian, so 262144 is written
// as 00 04 00 00. The fixed part is 72 bytes: 39 up to the end of the salt, one length byte (0x20
// = 32) and the 32-byte key check value. Name and extension follow without a separator, giving 72
// + 1 + 4 = 77.
TEST(Header, WorkedExampleByteForByte) {
    const auto salt = test_salt();
    const auto kcv = test_kcv();
    const Bytes h = build_header("a", ".txt", MODE_PASSWORD, 5, 262144, 6, salt, false, kcv);
    ASSERT_EQ(h.size(), 77U);
    // "ENCV2", mode 00, KDF 01, name_len 1, ext_len 4, t 5, m 262144, p 6, the salt.
    EXPECT_EQ(hex(ByteView(h).first(39)), std::string("454e435632") + "00" + "01" + "0001" + "0004" +
                                              "00000005" + "00040000" + "00000006" + hex(salt));
    EXPECT_EQ(h[39], 0x20);
    EXPECT_EQ(hex(ByteView(h).subspan(40, 32)), hex(kcv));
    EXPECT_EQ(hex(ByteView(h).subspan(72)), "612e747874");

    const Bytes hidden = build_header("", "", MODE_PASSWORD, 5, 262144, 6, salt, true, kcv);
    ASSERT_EQ(hidden.size(), 72U);
    // Hidden metadata sets the top bit of the mode byte, turning 00 into 80, and both lengths are
    // zero.
    EXPECT_EQ(hex(ByteView(hidden).first(11)), "454e435632800100000000");
}

// The context ends after the length byte at offset 39, so the key check value is computed over
// everything before itself. The lengths of name and extension are covered, but their text is not.
TEST(Header, ContextAndKcvCoverTheFirst40Bytes) {
    const auto salt = test_salt();
    // Takes the finished mode byte, 0x81 for the key-file mode with the hidden bit, whereas
    // build_header gets mode and bit separately and joins them.
    const auto ctx = build_header_ctx(0x81, 1, 4, 5, 262144, 6, salt);
    const Bytes h = build_header("a", ".txt", MODE_FILEKEY, 5, 262144, 6, salt, true, test_kcv());
    EXPECT_EQ(hex(ctx), hex(ByteView(h).first(40)));

    Key k_kcv;
    k_kcv.span()[0] = 1;
    // Both sides use the same key, so its value does not matter; what counts is that the result is
    // plain HMAC-SHA256 over the context.
    EXPECT_EQ(hex(compute_kcv(k_kcv, ctx)), hex(hmac_sha256(k_kcv.span(), ctx)));
}

TEST(Header, RoundTrip) {
    test::TempDir dir;
    const auto salt = test_salt();
    const auto kcv = test_kcv();
    struct Row {
        const char* name;
        const char* ext;
        std::uint8_t mode;
        bool hidden;
    };
    const Row rows[] = {{"a", ".txt", MODE_PASSWORD, false},
                        {"", "", MODE_FILEKEY, true},
                        {"\u0440\u0435\u043f\u043e\u0440\u0442", ".PDF", MODE_FILEKEY, false},
                        {".bashrc", "", MODE_PASSWORD, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The Argon2 numbers are the largest that parse_header accepts, so the round trip also
        // covers the upper ends of the ranges.
        const Bytes h = build_header(r.name, r.ext, r.mode, 10, 1048576, 16, salt, r.hidden, kcv);
        Bytes file = h;
        file.insert(file.end(), {'S', 'G', 'C', 'M', '2'});  // the stream that follows is not examined
        test::write_file(dir / "c.enc", file);
        const EncHeader hdr = parse_header(dir / "c.enc");
        EXPECT_EQ(hdr.header_bytes, h);
        EXPECT_EQ(hdr.data_offset, h.size());
        EXPECT_EQ(hdr.mode, r.mode);
        EXPECT_EQ(hdr.has_inner_meta, r.hidden);
        EXPECT_EQ(hdr.name, r.name);
        EXPECT_EQ(hdr.ext, r.ext);
        // Lengths count UTF-8 bytes, not characters: the six Cyrillic letters of the third row
        // take 12.
        EXPECT_EQ(hdr.name_len, std::string_view(r.name).size());
        EXPECT_EQ(hdr.ext_len, std::string_view(r.ext).size());
        EXPECT_EQ(hdr.t, 10U);
        EXPECT_EQ(hdr.m, 1048576U);
        EXPECT_EQ(hdr.p, 16U);
        EXPECT_EQ(hdr.salt, salt);
        EXPECT_EQ(hdr.kcv, kcv);
    }
}

// Long names and extensions reach past what one read brings in; from a file and from memory, the
// header comes back whole wherever its end falls.
TEST(Header, LongNamesAcrossTheFirstReadParseFromFileAndMemory) {
    test::TempDir dir;
    const auto salt = test_salt();
    const auto kcv = test_kcv();
    struct Row {
        std::size_t name_len;
        std::size_t ext_len;
    };
    // The fixed part is 72 bytes: headers of 4095, 4096, 4097 and 4098 bytes, a name that ends right
    // at 4096 with the extension after it, and the longest name and extension.
    const std::vector<Row> rows = {{4023, 0}, {4024, 0}, {4025, 0}, {4020, 6}, {4024, 5}, {65535, 65535}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.name_len) + " + " + std::to_string(r.ext_len));
        const std::string name(r.name_len, 'n');
        // The dot counts towards ext_len. Zero is handled apart, because ext_len - 1 would wrap
        // round to a huge unsigned number.
        const std::string ext = r.ext_len == 0 ? std::string() : "." + std::string(r.ext_len - 1, 'e');
        const Bytes h = build_header(name, ext, MODE_FILEKEY, 5, 262144, 6, salt, false, kcv);
        Bytes file = h;
        file.insert(file.end(), {'S', 'G', 'C', 'M', '2'});
        test::write_file(dir / "c.enc", file);
        MemoryReader memory(file);
        for (const EncHeader& hdr : {parse_header(dir / "c.enc"), parse_header(memory)}) {
            // header_bytes must hold the header to its last byte and none of the five stream bytes
            // that were read along with it.
            EXPECT_EQ(hdr.header_bytes, h);
            EXPECT_EQ(hdr.data_offset, h.size());
            EXPECT_EQ(hdr.name, name);
            EXPECT_EQ(hdr.ext, ext);
        }
        // Cut one byte short of the extension's end: the same failure from both.
        Bytes cut(h.begin(), h.end() - 1);
        test::write_file(dir / "c.enc", cut);
        MemoryReader cut_memory(cut);
        EXPECT_THROW((void)parse_header(dir / "c.enc"), FormatError);
        EXPECT_THROW((void)parse_header(cut_memory), FormatError);
    }
}

// Each length has two bytes in the header, so 65535 is the most that fits; 65536 would be stored
// as 0. build_header must refuse it rather than write a header that reads back wrongly.
TEST(Header, NameTooLong) {
    const std::string long_name(65536, 'x');
    EXPECT_THROW(build_header(long_name, "", 0, 5, 262144, 6, test_salt(), false, test_kcv()), FormatError);
    EXPECT_THROW(build_header("", long_name, 0, 5, 262144, 6, test_salt(), false, test_kcv()), FormatError);
    EXPECT_NO_THROW(
        build_header(std::string(65535, 'x'), "", 0, 5, 262144, 6, test_salt(), false, test_kcv()));
}

// A valid 72-byte header with no name, to be damaged by the table below.
Bytes base_header() {
    return build_header("", "", MODE_PASSWORD, 5, 262144, 6, test_salt(), false, test_kcv());
}

Bytes with_byte(std::size_t at, std::uint8_t v) {
    Bytes h = base_header();
    h[at] = v;
    return h;
}

// Overwrites four bytes in place with a big-endian number, so the header keeps its 72 bytes. The
// offsets in use are 11 for t, 15 for m and 19 for p; at + 4 must not pass the end.
Bytes with_u32(std::size_t at, std::uint32_t v) {
    Bytes h = base_header();
    Bytes b;
    put_be<std::uint32_t>(b, v);
    std::copy(b.begin(), b.end(), h.begin() + static_cast<std::ptrdiff_t>(at));
    return h;
}

// Keeps the first len bytes. A len above 72 would pad with zeros instead of cutting.
Bytes cut(std::size_t len) {
    Bytes h = base_header();
    h.resize(len);
    return h;
}

// The lengths are written without regard to the size of tail, which lets a row promise more than
// the file holds: with (1, 0) and no tail the header needs 73 bytes and has 72.
Bytes with_lengths(std::uint16_t name_len, std::uint16_t ext_len, const Bytes& tail) {
    Bytes h = base_header();
    h[7] = static_cast<std::uint8_t>(name_len >> 8);
    h[8] = static_cast<std::uint8_t>(name_len);
    h[9] = static_cast<std::uint8_t>(ext_len >> 8);
    h[10] = static_cast<std::uint8_t>(ext_len);
    h.insert(h.end(), tail.begin(), tail.end());
    return h;
}

// The rows follow the order of the fields, and every cut lands in or just before the field its
// message names: 13 bytes leave two of t's four, 30 leave seven of the salt's 16, 60 leave 20 of
// the check value's 32. A parser that checks in another order could report a different message for
// the same bytes.
TEST(Header, MalformedHeaders) {
    const std::string magic = "Invalid header \u2014 expected ENCV2 (Argon2id).";
    struct Row {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"empty file", {}, magic},
        {"4 bytes of magic", cut(4), magic},
        {"other magic", unhex("454e435631000100"), magic},
        {"no mode", cut(5), "Incomplete header (missing mode)."},
        {"mode 2", with_byte(5, 0x02), "Unsupported file mode."},
        {"mode 0x82", with_byte(5, 0x82), "Unsupported file mode."},
        {"no KDF id", cut(6), "Unsupported KDF \u2014 Argon2id constant required."},
        {"KDF id 2", with_byte(6, 2), "Unsupported KDF \u2014 Argon2id constant required."},
        {"half a name length", cut(8), "Incomplete header (missing lengths)."},
        {"no ext length", cut(10), "Incomplete header (missing lengths)."},
        {"t cut", cut(13), "Incomplete header (Argon2 parameters)."},
        {"p cut", cut(22), "Incomplete header (Argon2 parameters)."},
        {"t 0", with_u32(11, 0), "Header parameter argon2.t out of range."},
        {"t 11", with_u32(11, 11), "Header parameter argon2.t out of range."},
        {"m 32767", with_u32(15, 32767), "Header parameter argon2.m out of range."},
        {"m 1048577", with_u32(15, 1048577), "Header parameter argon2.m out of range."},
        {"p 0", with_u32(19, 0), "Header parameter argon2.p out of range."},
        {"p 17", with_u32(19, 17), "Header parameter argon2.p out of range."},
        {"salt cut", cut(30), "Incomplete header (salt)."},
        {"no kcv_len", cut(39), "Invalid header (KCV length)."},
        {"kcv_len 31", with_byte(39, 31), "Invalid header (KCV length)."},
        {"kcv_len 33", with_byte(39, 33), "Invalid header (KCV length)."},
        {"kcv cut", cut(60), "Incomplete header (KCV)."},
        {"name past the end", with_lengths(1, 0, {}),
         "Corrupted header \u2014 name/ext lengths exceed file size."},
        {"huge lengths", with_lengths(65535, 65535, Bytes(100, 'a')),
         "Corrupted header \u2014 name/ext lengths exceed file size."},
        {"invalid UTF-8 name", with_lengths(2, 0, {0xFF, 0xFE}), "Invalid name/extension encoding (UTF-8)."},
        {"surrogate in ext", with_lengths(0, 3, {0xED, 0xA0, 0x80}),
         "Invalid name/extension encoding (UTF-8)."},
        {"overlong in name", with_lengths(2, 0, {0xC0, 0xAF}), "Invalid name/extension encoding (UTF-8)."},
    };
    test::TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        test::write_file(dir / "x.enc", r.bytes);
        try {
            (void)parse_header(dir / "x.enc");
            ADD_FAILURE() << "parsed";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.what(), r.message);
        }
        // Peeking at the same bytes reports "no header" through an empty optional instead of
        // throwing.
        EXPECT_EQ(peek_original_ext(dir / "x.enc"), std::nullopt);
    }
}

// Values at the edge of what is allowed, to keep the checks from growing too strict.
TEST(Header, EdgeValuesThatParse) {
    test::TempDir dir;
    struct Row {
        const char* what;
        Bytes bytes;
    };
    Bytes max_params = with_u32(15, 1048576);
    // Offset 22 is the lowest byte of the big-endian p at 19 to 22; the three above it are zero
    // already.
    max_params[22] = 16;  // p = 16
    const std::vector<Row> rows = {
        {"72 bytes, no name", base_header()},
        {"mode 0x81", with_byte(5, 0x81)},
        {"m 1048576, p 16", max_params},
        {"lengths reaching into the stream",
         with_lengths(3, 2, unhex("5347434d32"))},  // "SGCM2" read as a name
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        test::write_file(dir / "x.enc", r.bytes);
        EXPECT_NO_THROW((void)parse_header(dir / "x.enc"));
    }
    test::write_file(dir / "x.enc", with_byte(5, 0x81));
    const EncHeader hdr = parse_header(dir / "x.enc");
    EXPECT_EQ(hdr.mode, MODE_FILEKEY);
    EXPECT_TRUE(hdr.has_inner_meta);
    EXPECT_EQ(hdr.data_offset, 72U);
}

// The same t of 0 that fails in password mode fails here, so callers get numbers within range from
// any parsed header, whether or not they derive a key from them.
TEST(Header, KeyFileModeStillChecksParameters) {
    test::TempDir dir;
    Bytes h = with_u32(11, 0);
    h[5] = MODE_FILEKEY;
    test::write_file(dir / "x.enc", h);
    EXPECT_THROW((void)parse_header(dir / "x.enc"), FormatError);
}

// A file that cannot be opened is told apart from one with a bad header by the exception type, and
// the system's own reason is part of the message.
TEST(Header, MissingFileIsIoError) {
    test::TempDir dir;
    try {
        (void)parse_header(dir / "missing.enc");
        ADD_FAILURE() << "parsed";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

// Three outcomes must stay distinct: an extension, in lower case although the header keeps ".PDF";
// an empty string for a valid header that stores none; and no value for whatever cannot be read as
// a header. The missing file belongs to the last group, where parse_header would throw IoError.
TEST(Header, PeekOriginalExt) {
    test::TempDir dir;
    test::write_file(dir / "pdf.enc",
                     build_header("report", ".PDF", 0, 5, 262144, 6, test_salt(), false, test_kcv()));
    test::write_file(dir / "hidden.enc",
                     build_header("", "", 0, 5, 262144, 6, test_salt(), true, test_kcv()));
    test::write_file(dir / "plain.txt", "hello");
    EXPECT_EQ(peek_original_ext(dir / "pdf.enc"), ".pdf");
    EXPECT_EQ(peek_original_ext(dir / "hidden.enc"), "");
    EXPECT_EQ(peek_original_ext(dir / "plain.txt"), std::nullopt);
    EXPECT_EQ(peek_original_ext(dir / "missing.enc"), std::nullopt);
    EXPECT_EQ(peek_original_ext(dir.path()), std::nullopt);  // a folder: unreadable as a header
}

}  // namespace
}  // namespace quillvane
