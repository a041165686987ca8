// The inner metadata record: its exact bytes, and every outcome of unpacking a buffer that grows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/errors.h"
#include "engine/bytes.h"
#include "engine/inner_meta.h"

namespace quillvane {
namespace {

// Name a, extension .txt.
const Bytes WORKED = {0x45, 0x4D, 0x45, 0x54, 0x41, 0x32, 0x00, 0x01,
                      0x00, 0x04, 0x61, 0x2E, 0x74, 0x78, 0x74};

// Writes the ten bytes that come before the texts: the six-byte magic and two 16-bit lengths. The
// lengths are taken as given and no text is added, so a row can declare more than its buffer
// holds; fixed_part(1, 4) gives the first ten bytes of WORKED.
Bytes fixed_part(std::uint16_t name_len, std::uint16_t ext_len) {
    Bytes b;
    b.reserve(10);
    put_text(b, "EMETA2");
    put_be<std::uint16_t>(b, name_len);
    put_be<std::uint16_t>(b, ext_len);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The outcome as one comparable text: "none", "NEED_MORE 10", "TOO_LARGE 10" or "record a|.txt|15".
std::string describe(const std::optional<InnerMetaResult>& r) {
    if (!r) {
        return "none";
    }
    if (const auto* s = std::get_if<MetaShortfall>(&*r)) {
        // Every status other than NEED_MORE is printed as TOO_LARGE, so a new status would need a
        // branch of its own here.
        return std::string(s->status == MetaStatus::NEED_MORE ? "NEED_MORE " : "TOO_LARGE ") +
               std::to_string(s->length);
    }
    // With the shortfall ruled out the record must be held; std::get would throw if the variant
    // held anything else.
    const auto& rec = std::get<InnerMetaRecord>(*r);
    return "record " + rec.name + "|" + rec.ext + "|" + std::to_string(rec.consumed);
}

TEST(InnerMeta, PacksTheWorkedExample) {
    EXPECT_EQ(pack_inner_meta("a", ".txt"), WORKED);
    EXPECT_EQ(pack_inner_meta("", ""), fixed_part(0, 0));
    // Six characters but eight bytes, as each accented letter takes two in UTF-8. The stored
    // length counts bytes, hence fixed_part(8, 0).
    const Bytes accented = {'r', 0xC3, 0xA9, 's', 'u', 'm', 0xC3, 0xA9};
    EXPECT_EQ(pack_inner_meta("r\u00e9sum\u00e9", ""), fixed_part(8, 0) + accented);
}

TEST(InnerMeta, PackLimits) {
    // Each text must fit 16 bits; the limit on the sum is the writer's.
    EXPECT_EQ(pack_inner_meta(std::string(40000, 'n'), std::string(30000, 'e')).size(), 70010U);
    EXPECT_EQ(pack_inner_meta(std::string(65535, 'n'), "").size(), 65545U);
    // In each pair one text is a single byte past the 16-bit maximum of 65535 and the other is
    // short, so each length is checked by itself.
    for (const auto& [name, ext] : std::vector<std::pair<std::string, std::string>>{
             {std::string(65536, 'n'), ""}, {"a", std::string(65536, 'e')}}) {
        try {
            pack_inner_meta(name, ext);
            ADD_FAILURE() << "accepted " << name.size() << " + " << ext.size();
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), "Name/extension too long (internal metadata).");
        }
    }
}

TEST(InnerMeta, UnpackOutcomes) {
    struct Row {
        const char* name;
        Bytes buf;
        std::string expected;
    };
    // Without the whole magic the answer is none, however short the buffer. With it, fewer than
    // ten bytes ask for 10, and after that the full size is asked for: 10 + 1 + 4 = 15. A declared
    // sum above 65535 is refused from the lengths alone. Text that is not valid UTF-8 comes back
    // empty, yet its bytes still count in consumed: 10 + 2 + 4 = 16.
    const std::vector<Row> rows = {
        {"worked example", WORKED, "record a|.txt|15"},
        {"worked example and the file's bytes", WORKED + Bytes{'h', 'i', 0xFF}, "record a|.txt|15"},
        {"empty record", fixed_part(0, 0), "record ||10"},
        {"empty buffer", {}, "none"},
        {"a prefix of the magic", {0x45, 0x4D, 0x45}, "none"},
        {"different start", {'E', 'M', 'E', 'T', 'A', '1', 0, 0, 0, 0}, "none"},
        {"lower-case magic", {'e', 'm', 'e', 't', 'a', '2', 0, 0, 0, 0}, "none"},
        {"magic alone", Bytes(WORKED.begin(), WORKED.begin() + 6), "NEED_MORE 10"},
        {"magic and one byte", Bytes(WORKED.begin(), WORKED.begin() + 7), "NEED_MORE 10"},
        {"fixed part only", Bytes(WORKED.begin(), WORKED.begin() + 10), "NEED_MORE 15"},
        {"one byte short", Bytes(WORKED.begin(), WORKED.begin() + 14), "NEED_MORE 15"},
        {"lengths 40000 and 30000", fixed_part(40000, 30000), "TOO_LARGE 10"},
        {"lengths 40000 and 30000 with bytes", fixed_part(40000, 30000) + Bytes(100, 'x'), "TOO_LARGE 10"},
        {"lengths summing to the limit", fixed_part(65535, 0), "NEED_MORE 65545"},
        {"lengths one above the limit", fixed_part(65535, 1), "TOO_LARGE 10"},
        {"invalid UTF-8 name", fixed_part(2, 4) + Bytes{0xFF, 0xFE, '.', 't', 'x', 't'}, "record |.txt|16"},
        {"invalid UTF-8 extension", fixed_part(1, 2) + Bytes{'a', 0xC0, 0xAF}, "record a||13"},
        {"surrogate in the name", fixed_part(3, 0) + Bytes{0xED, 0xA0, 0x80}, "record ||13"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Copied before the call, so the comparison below shows that unpacking left the buffer as
        // it was.
        const Bytes before = row.buf;
        EXPECT_EQ(describe(try_unpack_inner_meta(row.buf)), row.expected);
        EXPECT_EQ(row.buf, before);
    }
}

TEST(InnerMeta, LongestRecordRoundTrips) {
    const std::string name(40000, 'n');
    // The dot and 25534 letters make 25535 bytes; with the name's 40000 the sum is 65535, the
    // largest that unpacking accepts.
    const std::string ext = "." + std::string(25534, 'e');
    const Bytes record = pack_inner_meta(name, ext);
    ASSERT_EQ(record.size(), 65545U);
    const auto r = try_unpack_inner_meta(record);
    // Must be an ASSERT: the lines below read the record, which an empty result or a shortfall
    // does not have.
    ASSERT_TRUE(r && std::holds_alternative<InnerMetaRecord>(*r));
    const auto& rec = std::get<InnerMetaRecord>(*r);
    EXPECT_EQ(rec.name, name);
    EXPECT_EQ(rec.ext, ext);
    EXPECT_EQ(rec.consumed, 65545U);
}

}  // namespace
}  // namespace quillvane
