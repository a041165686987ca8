// Names that are not text: the test that tells them, and the escaped form messages show them in.
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode.h"

namespace quillvane {
namespace {

TEST(NameText, IllFormedUtf8IsEscapedByteByByte) {
    struct Row {
        std::string in;
        std::string shown;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"report.pdf", "report.pdf", true},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt", true},            // well-formed: unchanged
        {"caf\xe9.txt", "caf\\xE9.txt", false},                  // Latin-1
        {"\xff\xfe", "\\xFF\\xFE", false},                       // never in UTF-8
        {"a\xc3", "a\\xC3", false},                              // cut short at the end
        {"\xe2\x82x", "\\xE2\\x82x", false},                     // cut short before a letter
        {"\xc0\xaf", "\\xC0\\xAF", false},                       // overlong "/"
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", false},              // an encoded surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", false},     // above U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3), true},  // control characters are text
        {"", "", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shown);
        EXPECT_EQ(escape_ill_formed_utf8(r.in), r.shown);
        EXPECT_EQ(is_valid_utf8(r.in), r.valid);
        EXPECT_EQ(file_name_is_text(std::filesystem::path("folder") / r.in), r.valid || r.in.empty());
        EXPECT_EQ(path_display(std::filesystem::path(r.in)), r.shown);
    }
    // Only the name counts: a folder that is not text does not make its file's name invalid.
    EXPECT_TRUE(file_name_is_text(std::filesystem::path("old\xe9") / "ok.txt"));
}

TEST(NameText, UnpairedSurrogatesAreEscapedOnWindowsNames) {
    struct Row {
        std::u16string in;
        std::string shown;
        bool valid;
    };
    const std::vector<Row> rows = {
        {u"report.pdf", "report.pdf", true},
        {u"caf\u00e9", "caf\xc3\xa9", true},
        {u"\U0001F600.txt", "\xf0\x9f\x98\x80.txt", true},                      // a pair: one character
        {std::u16string(u"a") + char16_t(0xD800) + u"b", "a\\uD800b", false},   // high alone
        {std::u16string(1, char16_t(0xDC00)) + u".txt", "\\uDC00.txt", false},  // low alone
        {std::u16string(u"x") + char16_t(0xDBFF), "x\\uDBFF", false},           // high at the end
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shown);
        EXPECT_EQ(utf16_to_utf8_escaped(r.in), r.shown);
        EXPECT_EQ(is_valid_utf16(r.in), r.valid);
    }
}

}  // namespace
}  // namespace quillvane
