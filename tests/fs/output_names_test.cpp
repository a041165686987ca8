// Output names: cleaning hostile stored names, the Windows path budget, conflict suffixes and
// confinement to the container's folder, with the Windows rules run here through the platform value.
#include "fs/output_names.h"

#include <gtest/gtest.h>

#include <functional>

#include <regex>

#include "common/errors.h"
#include "common/names.h"
#include "common/text.h"
#include "common/unicode.h"
#include "fs/durable.h"
#include "fs/support_fs.h"

namespace quillvane {
namespace {

using testing::names_in;
using testing::TempDir;
using testing::write_file;

constexpr Platform WIN = Platform::Windows;
constexpr Platform POSIX = Platform::Posix;

// Counts code points, not bytes: the Windows path budget is in characters, the POSIX name limit in
// bytes. "é" counts 1 here, while size() gives 2.
std::size_t cps(const std::string& s) {
    return code_point_count(s);
}

// A real folder whose path is exactly `length` characters long.
std::filesystem::path folder_of_length(const TempDir& dir, std::size_t length) {
    // One character goes to the separator: with a 40-character temp path and length 180, 139 'd's
    // are added and 40 + 1 + 139 = 180. The temp path must be shorter than length - 1, because the
    // unsigned subtraction would wrap.
    const std::size_t base = dir.path().string().size();
    std::filesystem::path p = dir.path() / std::string(length - base - 1, 'd');
    std::filesystem::create_directories(p);
    return p;
}

TEST(SanitizeTest, StoredNamesAndExtensionsAreCleaned) {
    const std::string forty(40, 'x');
    struct Row {
        std::string name;
        std::string ext;
        Platform platform;
        std::string clean_name;
        std::string clean_ext;
    };
    // A name with nothing left becomes "file", but an extension with nothing left stays empty. An
    // extension comes back with one leading dot, whether none, one or two were stored, and is cut
    // to 24 characters after it; names are cut to 255. The device check looks at the part before
    // the first dot, so "nul.tar" gets an underscore, while "COM10" is no device name.
    const std::vector<Row> rows = {
        {"  report  ", "", POSIX, "report", ""},
        {"re\tport", "", WIN, "report", ""},
        {"\x01\x02\x7f\n", "", POSIX, "file", ""},
        {"a/b", "", POSIX, "ab", ""},
        {"a/b", "", WIN, "ab", ""},
        {"a<b>c", "", WIN, "abc", ""},
        {"a<b>c", "", POSIX, "a<b>c", ""},
        {"con", "", WIN, "_con", ""},
        {"CoN", "", WIN, "_CoN", ""},
        {"con", "", POSIX, "con", ""},
        {"notes. .", "", WIN, "notes", ""},
        {"..", "", WIN, "file", ""},
        {".", "", WIN, "file", ""},
        {". . ..", "", WIN, "file", ""},
        {"n", "pdf", POSIX, "n", ".pdf"},
        {"n", "..pdf", WIN, "n", ".pdf"},
        {"n", ".", POSIX, "n", ""},
        {"n", ".con", WIN, "n", "._.con"},
        {"n", ".con", POSIX, "n", ".con"},
        {"n", "." + forty, POSIX, "n", "." + forty.substr(0, 24)},
        {"COM1", "", WIN, "_COM1", ""},
        {"COM10", "", WIN, "COM10", ""},
        {"com0", "", WIN, "com0", ""},
        {"lpt9", ".txt", WIN, "_lpt9", ".txt"},
        {"nul.tar", ".gz", WIN, "_nul.tar", ".gz"},                 // a device name with an extension
        {"COM\u00B9", "", WIN, "_COM\u00B9", ""},                   // superscript digit forms are devices too
        {"e\u0301t\u00E9", "", POSIX, "\u00E9t\u00E9", ""},         // NFC
        {"a\u00A0b\u200Bc\u202Ed\u2028e", "", POSIX, "abcde", ""},  // no-break, zero-width, bidi, line sep
        {"/  a", "", POSIX, "  a", ""},                             // spaces after a dropped character stay
        {"\xff"
         "ab\xc0\xaf",
         "", POSIX,
         "\uFFFD"
         "ab\uFFFD\uFFFD",
         ""},  // invalid UTF-8
        {std::string(300, 'a'), "", POSIX, std::string(255, 'a'), ""},
        // A cut that ends on a dot or space is tidied again on Windows.
        {std::string(254, 'a') + ". x", "", WIN, std::string(254, 'a'), ""},
        {std::string(254, 'a') + ". x", "", POSIX, std::string(254, 'a') + ".", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name.substr(0, 40) + " | " + r.ext.substr(0, 40) +
                     (r.platform == WIN ? " (Windows)" : ""));
        const auto [name, ext] = sanitize_header_name_ext(r.name, r.ext, r.platform);
        EXPECT_EQ(name, r.clean_name);
        EXPECT_EQ(ext, r.clean_ext);
    }
}

// The target is 240 characters for the whole path. The folder takes 180 and the separator 1,
// leaving 59; the reserve for a conflict suffix takes 8, leaving 51. The ".xlsx" takes 5, so 46
// characters of the stem are kept, 23 from each end, and the "..." comes on top: 23 + 3 + 23 + 5 =
// 54.
TEST(FitTest, WindowsArithmeticOfTheLongSalesReport) {
    TempDir dir;
    const auto folder = folder_of_length(dir, 180);
    const std::string stored = "Quarterly sales summary for the northern region, final version";
    ASSERT_EQ(cps(stored), 62u);

    const std::string fitted = fit_base_to_path_budget(folder, stored + ".xlsx", CONFLICT_SUFFIX_BUDGET, WIN);
    EXPECT_EQ(fitted, "Quarterly sales summary...n region, final version.xlsx");
    EXPECT_EQ(cps(fitted), 54u);
    EXPECT_EQ(cps((folder / fitted).string()), 235u);
    EXPECT_EQ(fit_base_to_path_budget(folder, stored + ".xlsx", CONFLICT_SUFFIX_BUDGET, POSIX),
              stored + ".xlsx");

    struct Row {
        int taken_before;  // candidates that exist already: the first one and (1) .. (taken_before - 1)
        std::string expected;
        std::size_t path_len;
    };
    // The suffix uses up the reserve first: with " (10)" the path is exactly 240. With " (100)" it
    // would be 241, so the fitted name is shortened again: 59 - 5 - 6 leaves 48 characters, 24
    // from each end of a stem that already holds "...". Each end brings one of those dots, which
    // makes five in the result and a path of 243.
    const std::vector<Row> rows = {
        {0, "Quarterly sales summary...n region, final version.xlsx", 235},
        {1, "Quarterly sales summary...n region, final version (1).xlsx", 239},
        {10, "Quarterly sales summary...n region, final version (10).xlsx", 240},
        {100, "Quarterly sales summary.....n region, final version (100).xlsx", 243},
    };
    // Kept across rows, since the files made for one row stay for the next; the rows must
    // therefore be sorted by taken_before.
    int taken = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.taken_before);
        for (; taken < r.taken_before; ++taken) {
            const std::string name = taken == 0 ? fitted
                                                : "Quarterly sales summary...n region, final version (" +
                                                      std::to_string(taken) + ").xlsx";
            write_file(folder / name, "");
        }
        const auto p = next_nonconflicting_path(folder / fitted, WIN);
        EXPECT_EQ(p, folder / r.expected);
        EXPECT_EQ(cps(p.string()), r.path_len);
    }
}

TEST(FitTest, TheFloorOfThirtyTwoCharacters) {
    // 240 - 225 - 1 - 8 leaves only 6 characters, so the floor of 32 replaces the budget and the
    // finished path may pass 240: here 225 + 1 + 35 = 261. The folder is not created; fitting
    // works without it on disk.
    const std::filesystem::path folder = "C:\\" + std::string(222, 'f');  // 225 characters
    const std::string minutes =
        fit_base_to_path_budget(folder, "Minutes of the annual general meeting.docx", 8, WIN);
    // The extension leaves 32 - 5 = 27 characters for the stem; with an odd count the tail gets
    // the extra one, 13 before the dots and 14 after.
    EXPECT_EQ(minutes, "Minutes of th...eneral meeting.docx");
    EXPECT_EQ(cps(minutes), 35u);

    const std::string ext24(24, 'e');
    const std::string scanned =
        fit_base_to_path_budget(folder, "Scanned contract signed by both parties." + ext24, 8, WIN);
    // A 25-character extension leaves 7 characters for the stem, and here hex digits replace it
    // instead of two ends around dots, so the total is exactly 32. The test pins their shape, not
    // their value.
    EXPECT_TRUE(std::regex_match(scanned, std::regex("[0-9a-f]{7}\\." + ext24))) << scanned;
    EXPECT_EQ(cps(scanned), 32u);
}

TEST(FitTest, BudgetEdgesAndParts) {
    const std::filesystem::path folder = "C:\\" + std::string(177, 'f');  // 180: budget 59 without reserve
    struct Row {
        std::string base;
        Platform platform;
        std::string expected;  // empty: only the length is checked
        std::size_t length;
    };
    // The 3 over the budget come from the dots: 60 characters against 59 keeps 55 of the stem, and
    // 55 + 3 + 4 = 62. An extension longer than the budget is not cut: 59 - 101 is negative, so
    // the "x" goes and all 101 characters of the extension stay.
    const std::vector<Row> rows = {
        {std::string(55, 's') + ".txt", WIN, std::string(55, 's') + ".txt", 59},  // exactly the budget
        {std::string(56, 's') + ".txt", WIN, "", 62},                             // one more: Budget + 3
        {std::string(300, 's'), POSIX, "", 255},  // POSIX: its name limit in bytes
        {"." + std::string(100, 'p'), WIN, "." + std::string(100, 'p'), 101},   // only a first dot: unchanged
        {"x." + std::string(100, 'p'), WIN, "." + std::string(100, 'p'), 101},  // Keep < 0: stem dropped
        {"e\u0301", POSIX, "\u00E9", 1},                                        // NFC everywhere
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.base.substr(0, 20));
        const std::string out = fit_base_to_path_budget(folder, r.base, 0, r.platform);
        if (!r.expected.empty()) {
            EXPECT_EQ(out, r.expected);
        }
        EXPECT_EQ(cps(out), r.length);
    }
    // Only the separate dot field tells "memo." from "none", as both have an empty extension.
    // Joining stem, dot and extension gives back the exact name, which lets a conflict suffix go
    // before a trailing dot.
    EXPECT_EQ(split_last_dot(".profile").stem, "");
    EXPECT_EQ(split_last_dot("memo.").dot, ".");
    EXPECT_EQ(split_last_dot("memo.").ext, "");
    EXPECT_EQ(split_last_dot("a.b.c").stem, "a.b");
    EXPECT_EQ(split_last_dot("none").dot, "");
}

// The POSIX name limit is in bytes: a name over it keeps its beginning and end around "...", cut
// between code points, with its conflict suffix and extension whole, and never exceeds the limit.
TEST(FitTest, PosixNamesFitTheByteLimit) {
    const std::string cjk = "\u6587";  // three bytes
    std::string hundred_cjk;
    for (int i = 0; i < 100; ++i) {
        hundred_cjk += cjk;
    }
    struct Row {
        const char* what;
        std::string stem;
        std::string suffix;
        std::string ext;
        std::size_t limit;
        std::string expected;  // empty: only the checks below
    };
    // With limit 255, ".txt" and "..." leave 248 bytes, 124 for each end. The " (1)" row starts
    // from a name of exactly 255 bytes and is over only through its suffix, 251 + 4 + 4 = 259, so
    // the stem has to give up the room. With limit 12 the extension leaves 8 bytes for the stem.
    const std::vector<Row> rows = {
        {"fits exactly", std::string(251, 'a'), "", "txt", 255, std::string(251, 'a') + ".txt"},
        {"one byte over", std::string(252, 'a'), "", "txt", 255,
         std::string(124, 'a') + "..." + std::string(124, 'a') + ".txt"},
        {"100 CJK characters", hundred_cjk, "", "txt", 255, ""},
        {"a full name needing (1)", std::string(251, 'a'), " (1)", "txt", 255, ""},
        {"a small limit", std::string(40, 'b'), "", "txt", 20, ""},
        {"a limit too small for a stem", std::string(40, 'b'), "", "txt", 12, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string out = fit_name_to_bytes(r.stem, r.suffix, ".", r.ext, r.limit);
        if (!r.expected.empty()) {
            EXPECT_EQ(out, r.expected);
        }
        EXPECT_LE(out.size(), r.limit);
        EXPECT_TRUE(out.ends_with(r.suffix + "." + r.ext)) << out;
        EXPECT_TRUE(is_valid_utf8(out)) << out;  // cut between code points only
    }
    const std::string cjk_out = fit_name_to_bytes(hundred_cjk, "", ".", "txt", 255);
    EXPECT_TRUE(cjk_out.starts_with(cjk)) << cjk_out;
    EXPECT_NE(cjk_out.find("..."), std::string::npos);
    // 248 bytes hold at most 82 whole three-byte characters, 246 bytes, so the result can reach
    // 253 but not 255. The lower bound catches a cut that throws away more than this rounding
    // needs.
    EXPECT_GE(cjk_out.size(), 250u);
}

TEST(ConflictTest, TheFirstFreeNameGetsTheSuffixBeforeTheLastDot) {
    TempDir dir;
    struct Row {
        std::vector<std::string> existing;
        std::string wanted;
        std::string expected;
    };
    // The split is at the last dot, wherever it stands: ".profile" has an empty stem, so its
    // suffix comes first, and ".." splits into the stem "." and a bare dot. Numbers start at 1 and
    // move up past taken names.
    const std::vector<Row> rows = {
        {{}, "free.pdf", "free.pdf"},
        {{"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
        {{"notes"}, "notes", "notes (1)"},
        {{".profile"}, ".profile", " (1).profile"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        {{"memo."}, "memo.", "memo (1)."},
        {{}, "..", ". (1)."},  // ".." always exists
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.wanted);
        TempDir d;
        for (const auto& e : r.existing) {
            write_file(d / e, "");
        }
        EXPECT_EQ(next_nonconflicting_path(d / r.wanted, POSIX), d / r.expected);
    }
    // A name longer than the file system takes is shortened to fit it.
    const auto long_name = next_nonconflicting_path(dir / (std::string(255, 'a') + ".txt"), POSIX);
    // Nothing exists under the wanted name; its 259 bytes alone make it too long, so it is
    // shortened without getting a suffix.
    EXPECT_EQ(long_name.filename().string().size(), 255u);
    EXPECT_TRUE(long_name.filename().string().ends_with("a.txt"));
}

// The publish must not replace any entry, so every kind of entry takes its name: a link whether it
// leads somewhere, nowhere or round in a loop, and a folder.
TEST(ConflictTest, AnyEntryTakesTheName) {
    namespace fs = std::filesystem;
    TempDir dir;
    write_file(dir / "target.txt", "");
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // A check that follows links would see nothing at dangling.txt and call it free, and would
    // fail on loop.txt, so the entry itself has to be looked up, not its target.
    const std::vector<Row> rows = {
        {"file.txt", [](const fs::path& p) { write_file(p, ""); }},
        {"folder.txt", [](const fs::path& p) { fs::create_directory(p); }},
        {"link.txt", [&](const fs::path& p) { fs::create_symlink(dir / "target.txt", p); }},
        {"dangling.txt", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }},
        {"loop.txt", [](const fs::path& p) { fs::create_symlink(p, p); }},
        {"folder link.txt", [&](const fs::path& p) { fs::create_directory_symlink(dir.path(), p); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.make(dir / r.name);
        const std::string stem = split_stem_suffix(r.name).stem;
        EXPECT_EQ(next_nonconflicting_path(dir / r.name, POSIX), dir / (stem + " (1).txt"));
    }
}

TEST(ConfineTest, PathsOutsideTheFolderBecomeRandomNamesInside) {
    TempDir dir;
    const auto docs = dir / "docs";
    std::filesystem::create_directories(docs / "sub");
    std::filesystem::create_directories(dir / "outside");
    std::filesystem::create_directory_symlink(docs / "sub", docs / "inner_link");
    // The target does not exist yet, but opening the link for writing would create it outside
    // docs, so a missing file is no proof that a path stays inside.
    std::filesystem::create_symlink(dir / "outside" / "new.txt", docs / "dangling_out.txt");
    std::filesystem::create_symlink(docs / "sub" / "new.txt", docs / "dangling_in.txt");
    const std::regex random_name("[0-9a-f]{32}(\\.txt)?");

    struct Row {
        std::filesystem::path candidate;
        std::string kept;  // expected result when inside; empty: a random name in docs
        std::string suffix;
    };
    // A relative candidate is not resolved against the working directory: only its last part is
    // used, so "a/b/rel.txt" becomes rel.txt in docs. A replaced path keeps its extension, ".txt"
    // here, while "passwd", docs and ".." have none to keep.
    const std::vector<Row> rows = {
        {docs / "notes.txt", (docs / "notes.txt").string(), ""},
        {docs / "sub" / "a.txt", (docs / "sub" / "a.txt").string(), ""},
        {docs / "inner_link" / "a.txt", (docs / "inner_link" / "a.txt").string(), ""},
        {docs / "dangling_in.txt", (docs / "dangling_in.txt").string(), ""},
        {"a/b/rel.txt", (docs / "rel.txt").string(), ""},
        {docs / ".." / "notes.txt", "", ".txt"},
        {docs / "dangling_out.txt", "", ".txt"},
        {dir / "outside" / "x.txt", "", ".txt"},
        {"/etc/passwd", "", ""},
        {docs, "", ""},  // the folder itself is no place for a file
        {"..", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.candidate.string());
        const auto out = ensure_within(docs, r.candidate, POSIX);
        if (!r.kept.empty()) {
            EXPECT_EQ(out, std::filesystem::path(r.kept));
            continue;
        }
        // The random name is placed under the resolved folder, so the comparison uses canonical; a
        // kept path is compared as it was spelled.
        EXPECT_EQ(out.parent_path(), std::filesystem::canonical(docs));
        EXPECT_TRUE(std::regex_match(out.filename().string(), random_name)) << out;
        EXPECT_EQ(out.extension().string(), r.suffix);
    }
}

// Hostile stored names, cleaned, fitted, de-duplicated and confined as decryption does it, then
// published: every one lands inside the container's folder, or is refused with IoError.
TEST(HostileNamesTest, EveryNameEndsUpInsideTheFolder) {
    std::string long_multibyte;
    for (int i = 0; i < 5000; ++i) {
        long_multibyte += "\u00E9";
    }
    struct Row {
        std::string name;
        std::string ext;
    };
    // Strings with a NUL inside are built with an explicit length; from a plain literal they would
    // end at the first NUL and the row would test just "a".
    const std::vector<Row> rows = {
        {"../../outside/pwned", ".txt"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"/etc/passwd", ""},
        {"a\\..\\..\\b", ".txt"},
        {"C:\\Windows\\System32\\evil", ".dll"},
        {"\\\\server\\share\\x", ""},
        {std::string("a\0b", 3), std::string(".t\0xt", 5)},
        {"\u202Egnp.exe", ""},
        {"CON", ".txt"},
        {"nul", ""},
        {"LPT1", ".log"},
        {"aux.tar", ".gz"},
        {"name. . .", ""},
        {"   ", "   "},
        {std::string(5000, 'a'), std::string(3000, 'b')},
        {long_multibyte, ""},
        {"\xff\xfe", "\xc0\xaf"},
        {"e\u0301", ".\u0301"},
        {"\t\n\r", "\x7f"},
        {"a:b*c?d|e\"f<g>h", ".p:d"},
        {"x", "/../../y"},
        {"x", ".."},
        {"report", std::string(1000, '.')},
        {"\u200B", "\u200B"},
        {"..\u2215x", ""},
        {"ok", ".pdf"},
    };
    for (Platform platform : {POSIX, WIN}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name.substr(0, 30) + " | " + r.ext.substr(0, 30) +
                         (platform == WIN ? " (Windows)" : ""));
            TempDir top;
            const auto folder = top / "folder";
            std::filesystem::create_directories(folder);
            std::filesystem::create_directories(top / "outside");
            write_file(folder / "existing.txt", "");

            std::filesystem::path out;
            try {
                const auto [name, ext] = sanitize_header_name_ext(r.name, r.ext, platform);
                const std::string base =
                    fit_base_to_path_budget(folder, name + ext, CONFLICT_SUFFIX_BUDGET, platform);
                // The order matters: cleaning comes first because it changes the text that is
                // fitted, then the search for a free name, which may lengthen it, and confinement
                // last, so that it judges the path that is really published.
                out = ensure_within(folder, next_nonconflicting_path(join_name(folder, base), platform),
                                    platform);
            } catch (const IoError& e) {
                // Names are counted in characters; this file system counts 255 bytes.
                EXPECT_NE(std::string(e.what()).find("File name too long"), std::string::npos) << e.what();
                // Reached when a name within the character budget is too long in bytes: 150 "é"
                // are 150 characters but 300 bytes. No path came back, so the checks below have
                // nothing to look at.
                continue;
            }
            EXPECT_EQ(std::filesystem::weakly_canonical(out.parent_path()),
                      std::filesystem::canonical(folder));
            const std::string leaf = file_name_utf8(out);
            EXPECT_NE(leaf, "");
            EXPECT_NE(leaf, ".");
            EXPECT_NE(leaf, "..");
            EXPECT_TRUE(is_valid_utf8(leaf));
            for (char32_t c : utf8_to_code_points(leaf)) {
                const char* cat = general_category(c);
                EXPECT_TRUE(c == U' ' || (cat[0] != 'C' && cat[0] != 'Z')) << static_cast<unsigned>(c);
                EXPECT_NE(c, U'/');
                if (platform == WIN) {
                    EXPECT_EQ(std::u32string_view(U"<>:\"/\\|?*").find(c), std::u32string_view::npos);
                }
            }
            if (platform == WIN) {
                EXPECT_NE(leaf.back(), '.');
                EXPECT_NE(leaf.back(), ' ');
                // Windows takes the part before the first dot as the device name, so "aux.tar.gz"
                // would still be AUX. Without a dot, find returns npos and the whole leaf is
                // compared.
                const std::string device = utf8_upper(leaf.substr(0, leaf.find('.')));
                for (std::string_view reserved : output_names_internal::WIN_RESERVED) {
                    EXPECT_NE(device, reserved);
                }
                // Holds while the temp folder's path is short enough for the floor of 32
                // characters not to apply; the 3 dots over the budget then fit in the 8 reserved.
                EXPECT_LE(cps((folder / leaf).string()), 240u);
            }

            // Publishing there writes inside the folder and nowhere else.
            DurableOutput file(folder / "w.tmp");
            ASSERT_TRUE(file.publish_no_replace(out));
            EXPECT_EQ(names_in(folder).size(), 2u);
            EXPECT_TRUE(names_in(top / "outside").empty());
            // A name that climbed one level up would show here as an extra entry beside the two
            // folders.
            EXPECT_EQ(names_in(top.path()), (std::vector<std::string>{"folder", "outside"}));
        }
    }
}

}  // namespace
}  // namespace quillvane
