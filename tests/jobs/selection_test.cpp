// File selection over real trees: exclusions, links, the filter, the walk order and the sort.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "engine/format.h"
#include "engine/header.h"
#include "jobs/selection.h"
#include "support/deep_chain.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;

// Works on the path text alone, so links are not resolved: a root given through an alias must be
// the same alias the paths start with. The order is kept, which lets a test check the sort as well
// as the choice of files.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) {
        out.push_back(p.lexically_relative(root).generic_string());
    }
    return out;
}

// Parents are made first, so a test can name "sub/deep/BACKUP/x.txt" without building the folders.
// The root itself comes into being this way with the first file.
void touch(const fs::path& p, std::string_view content = "x") {
    fs::create_directories(p.parent_path());
    test::write_file(p, content);
}

// A container whose header stores `ext` (or hides name and extension); the stream is not examined.
void write_container(const fs::path& p, std::string_view ext, bool hidden = false) {
    // The two arrays stay zero because the selection tests never open a container; they only need
    // a header that can be read back.
    std::array<std::uint8_t, SALT_LEN> salt{};
    std::array<std::uint8_t, KCV_LEN> kcv{};
    Bytes bytes =
        build_header(hidden ? "" : "doc", hidden ? "" : ext, MODE_PASSWORD, 1, 32768, 1, salt, hidden, kcv);
    // Some bytes follow the header so that the file goes on past it.
    bytes.insert(bytes.end(), {'S', 'G', 'C', 'M', '2'});
    fs::create_directories(p.parent_path());
    test::write_file(p, bytes);
}

// With every path empty, no file counts as part of the program. Tests that are not about that
// exclusion pass this.
const ProgramPaths NO_PROGRAM{};

// The text must match in full: another case, an empty string or a space at either end throws and
// is not mapped to a nearby job. A Job also compares with its text directly.
TEST(Job, FromTextIsExact) {
    EXPECT_EQ(job_from_text("encrypt"), Job::ENCRYPT);
    EXPECT_EQ(job_from_text("decrypt"), Job::DECRYPT);
    EXPECT_TRUE(Job::ENCRYPT == "encrypt");
    EXPECT_FALSE(Job::DECRYPT == "encrypt");
    for (const char* bad : {"Encrypt", "DECRYPT", "", " encrypt", "encrypt "}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(job_from_text(bad), FormatError);
    }
}

TEST(ParseFilters, Examples) {
    struct Row {
        const char* text;
        std::set<std::string> expected;
    };
    // Commas and white space, Unicode spaces included, separate the tokens. Each token loses its
    // leading stars and dots, is lower-cased and gets one dot in front: "**.JPG,jpg;" splits into
    // "**.JPG" and "jpg;", giving ".jpg" and ".jpg;", since a semicolon separates nothing. A token
    // such as "*." has nothing left and is dropped, so a text of only such tokens gives an empty
    // set. Inner dots stay, as in ".tar.gz".
    const std::vector<Row> rows = {
        {"TXT, *.Pdf  .md", {".txt", ".pdf", ".md"}},
        {" , ", {}},
        {"", {}},
        {"*", {}},
        {"* . .* *.", {}},
        {"*.tar.gz", {".tar.gz"}},
        {"**.JPG,jpg;", {".jpg", ".jpg;"}},
        // Every form a user types for one suffix, the placeholder's ".*txt" among them.
        {".*txt .*jpg .*pdf", {".txt", ".jpg", ".pdf"}},
        {"txt .txt *.txt .*txt TXT *.TXT ..txt", {".txt"}},
        {"txt,.JPG,,*.pdf ,.*Md", {".txt", ".jpg", ".pdf", ".md"}},
        {"\tdoc\n.DOCX\u00a0\u3000pdf", {".doc", ".docx", ".pdf"}},
        {"\u00c9T\u00c9", {".\u00e9t\u00e9"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_filters(r.text), r.expected);
    }
}

TEST(Selection, NameMatching) {
    struct Row {
        const char* name;
        const char* pattern;
        bool posix;
        bool windows;
    };
    // The star may stand for nothing, so ".enc" matches "*.enc", but the rest must match to the
    // end of the name, so "x.enc.txt" does not. The platform decides only about case: "report.ENC"
    // and the accented capital match under Windows rules and fail under Posix rules.
    const std::vector<Row> rows = {
        {"a.txt", "*", true, true},
        {".bashrc", "*", true, true},
        {"x.enc", "*.enc", true, true},
        {".enc", "*.enc", true, true},
        {"report.ENC", "*.enc", false, true},
        {"x.enc.txt", "*.enc", false, false},
        {"enc", "*.enc", false, false},
        {"a.b.enc", "*.enc", true, true},
        {"\u00c9.enc", "\u00e9.enc", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " ~ " + r.pattern);
        EXPECT_EQ(name_matches(r.name, r.pattern, Platform::Posix), r.posix);
        EXPECT_EQ(name_matches(r.name, r.pattern, Platform::Windows), r.windows);
    }
}

TEST(Selection, RunLogNames) {
    struct Row {
        const char* name;
        bool is_log;
    };
    // A run log is the base name in any case, alone or followed by a dot and digits only. U+0663
    // is a decimal digit in Unicode and counts; U+00BD, the fraction one half, is numeric but no
    // digit and does not. An empty tail, a sign or a trailing letter makes it an ordinary file.
    const std::vector<Row> rows = {
        {"quillvane.log", true},        {"Quillvane.LOG.2", true},       {"quillvane.log.10", true},
        {"quillvane.log.\u0663", true}, {"quillvane.log.old", false},    {"quillvane.log.", false},
        {"quillvane.log.1a", false},    {"quillvane.log.\u00bd", false}, {"xquillvane.log", false},
        {"quillvane.log.-1", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(is_run_log_name(r.name), r.is_log);
    }
}

TEST(Selection, SegmentTests) {
    struct Row {
        const char* path;
        const char* root;
        bool tmp_secure;
        bool backup;
    };
    // None of these paths is created, so the verdicts must come from the path text. Whole segments
    // are compared: "backups" is not "backup". Case is ignored for backup but not for .tmp_secure.
    // The last segment counts too, so a plain file called "Backup" is a hit, and a slash at the
    // end of the root changes nothing.
    const std::vector<Row> rows = {
        {"job/.tmp_secure/a.tmp", "job", true, false},
        {"job/x/.TMP_SECURE/a", "job", false, false},
        {"job/a/BaCkUp/b/c.txt", "job", false, true},
        {"job/Backup", "job", false, true},
        {"job/backups/c.txt", "job", false, false},
        {"backup/job/c.txt", "backup/job", false, false},  // only segments below the root count
        {"other/backup/c.txt", "job", false, false},       // not below the root at all
        {"job/sub/.tmp_secure", "job/", true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(is_in_tmp_secure(r.path, r.root), r.tmp_secure);
        EXPECT_EQ(is_in_backup(r.path, r.root), r.backup);
    }
}

TEST(Selection, SortByLowerSuffixThenName) {
    struct Row {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // The key is the suffix, then the file name, both in lower case; the folder plays no part. In
    // the first row "c" has no suffix and leads, ".md" precedes ".txt", and "a.txt" precedes
    // "b.txt". In the second, "z/b.enc" and "a/B.enc" have equal keys, so only a stable sort
    // leaves z first. ".bashrc" counts as a name without a suffix.
    const std::vector<Row> rows = {
        {{"b.TXT", "A.txt", "c", "d.md"}, {"c", "d.md", "A.txt", "b.TXT"}},
        {{"z/b.enc", "a/B.enc", "y/a.enc"},
         {"y/a.enc", "z/b.enc", "a/B.enc"}},  // equal keys keep their order
        {{".bashrc", "a.b.c", "x.\u00c9", "x.f"}, {".bashrc", "a.b.c", "x.f", "x.\u00c9"}},
    };
    for (const Row& r : rows) {
        std::vector<fs::path> files(r.in.begin(), r.in.end());
        sort_selection(files);
        std::vector<std::string> got;
        for (const fs::path& f : files) {
            got.push_back(f.generic_string());
        }
        EXPECT_EQ(got, r.out);
    }
}

// The job folder sits one level inside the temporary folder, which leaves room beside it for link
// targets and aliases that the walk must not reach by itself. Each test gets its own fixture
// object and so starts with an empty tree.
class SelectionTree : public ::testing::Test {
  protected:
    fs::path root() const { return dir_ / "job"; }
    test::TempDir dir_;
};

TEST_F(SelectionTree, EncryptExcludesEverythingThatMustNotBeTouched) {
    const fs::path r = root();
    // Near misses that must stay selected: ".enc" is a bare name with no suffix, ".TMP_SECURE"
    // differs in case from the working folder, "backups" is another word, and the two log names do
    // not end in digits.
    for (const char* f :
         {"a.txt", "B.TXT", "notes", ".bashrc", ".hidden/inner.md", ".enc", "sub/quillvane.log.old",
          "sub/quillvane.log.", ".TMP_SECURE/w.txt", "sub/deep/backups/k.txt"}) {
        touch(r / f);
    }
    // Never encrypted: containers, run logs, working folders, backups.
    for (const char* f :
         {"report.ENC", "x.enc", "quillvane.log", "sub/Quillvane.LOG.2", "sub/quillvane.log.\u0663", "Backup",
          "sub/deep/BACKUP/x.txt", "sub/bAcKuP/y.txt", ".tmp_secure/z.tmp", "sub/.tmp_secure/q.txt"}) {
        touch(r / f);
    }
    // Links: to a file, to a folder outside the tree, dangling; a file with two names.
    touch(dir_ / "outside/o.txt");
    fs::create_symlink(r / "a.txt", r / "link_to_file.txt");
    fs::create_directory_symlink(dir_ / "outside", r / "link_dir");
    fs::create_symlink(r / "missing", r / "dangling.txt");
    touch(r / "hard1.txt");
    fs::create_hard_link(r / "hard1.txt", r / "sub/hard2.txt");
    // A FIFO has to be turned down by its type before anything opens it: opening one for reading
    // blocks until a writer comes, and this test has none.
    ASSERT_EQ(::mkfifo((r / "pipe.txt").c_str(), 0600), 0);

    test::LogCapture log;
    const std::vector<fs::path> got =
        collect_files(Job::ENCRYPT, r, std::nullopt, std::nullopt, true, NO_PROGRAM);
    // Names without a suffix come first, then .md, .old and .txt. Among the .txt files a, b, k and
    // w decide, so "sub/deep/backups/k.txt" stands before ".TMP_SECURE/w.txt" whatever their
    // folders.
    EXPECT_EQ(relative(got, r),
              (std::vector<std::string>{".bashrc", ".enc", "notes", "sub/quillvane.log.", ".hidden/inner.md",
                                        "sub/quillvane.log.old", "a.txt", "B.TXT", "sub/deep/backups/k.txt",
                                        ".TMP_SECURE/w.txt"}));
    for (const fs::path& p : got) {
        EXPECT_EQ(p.begin()->string(), r.begin()->string());  // paths start with the folder as given
    }
    const auto path = [&](const char* rel) { return path_utf8(r / rel); };
    EXPECT_TRUE(log.contains("DEBUG: Skipped (symlink): " + path("link_to_file.txt")));
    EXPECT_TRUE(log.contains("DEBUG: Skipped (symlink): " + path("link_dir")));
    EXPECT_TRUE(log.contains("DEBUG: Skipped (symlink): " + path("dangling.txt")));
    EXPECT_TRUE(log.contains("DEBUG: Skipped (hardlink): " + path("hard1.txt")));
    EXPECT_TRUE(log.contains("DEBUG: Skipped (hardlink): " + path("sub/hard2.txt")));
    EXPECT_TRUE(log.contains("DEBUG: Skipped (tmp_secure/backup): " + path("Backup")));
    EXPECT_TRUE(log.contains("DEBUG: Skipped (tmp_secure/backup): " + path("sub/bAcKuP/y.txt")));
    EXPECT_TRUE(log.contains("DEBUG: Skipped (tmp_secure/backup): " + path(".tmp_secure/z.tmp")));
    for (const std::string& line : log.lines()) {
        // The link's own path does not contain "outside", so the word can only turn up if the walk
        // went through to the target.
        EXPECT_EQ(line.find("outside"), std::string::npos) << "a linked folder was entered: " << line;
        // Searching backwards from position 0 tests only the start of the line. No skip in this
        // tree may be logged above DEBUG.
        EXPECT_EQ(line.rfind("DEBUG: ", 0), 0U) << line;
    }

    // Without the backup exclusion the backup files come back; the working folder stays out.
    const std::vector<fs::path> with_backups =
        collect_files("encrypt", r, std::nullopt, std::nullopt, false, NO_PROGRAM);
    // The three are "Backup", "sub/deep/BACKUP/x.txt" and "sub/bAcKuP/y.txt". The job is passed as
    // text here, which has to select just as the enum value does.
    EXPECT_EQ(with_backups.size(), got.size() + 3);
}

TEST_F(SelectionTree, EncryptHonoursTheFilterOnTheSuffix) {
    const fs::path r = root();
    for (const char* f : {"a.TXT", "b.pdf", "c.tar.gz", "d", "e.md"}) {
        touch(r / f);
    }
    struct Row {
        const char* filter;
        std::vector<std::string> expected;
    };
    // The filter is compared with the last suffix only: "c.tar.gz" has ".gz", so "*.tar.gz" takes
    // nothing while "gz" takes it. "*" parses to an empty set, and an empty set lets nothing
    // through, unlike nullopt, which means no filter. "b.pdf" comes before "a.TXT" because the
    // result is sorted by suffix.
    const std::vector<Row> rows = {
        {"txt pdf", {"b.pdf", "a.TXT"}}, {"*.tar.gz", {}}, {"*", {}}, {"gz", {"c.tar.gz"}}, {"MD", {"e.md"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter);
        EXPECT_EQ(
            relative(
                collect_files(Job::ENCRYPT, r, parse_filters(row.filter), std::nullopt, true, NO_PROGRAM), r),
            row.expected);
    }
}

TEST_F(SelectionTree, ProgramFilesAndLoadedKeyAreNeverEncrypted) {
    const fs::path r = root();
    // "resources.txt" begins with the letters of the folder "res" but is not inside it, so the
    // resource folder has to be compared by path segments and not as a string prefix.
    for (const char* f : {"bin/quillvane", "bin/started", "res/icon.ico", "res/deep/x.png", "keys/my.key",
                          "keep.txt", "resources.txt"}) {
        touch(r / f);
    }
    // The key is loaded through a link to its folder: resolution still finds it.
    fs::create_directory_symlink(r / "keys", dir_ / "keys_alias");
    ProgramPaths program;
    program.executable = r / "bin/quillvane";
    // The detour through ".." names the same file as "bin/started", which is recognised only if
    // the path is normalised or resolved before the comparison.
    program.start_path = r / "bin/../bin/started";
    program.resource_folder = r / "res";
    const std::optional<fs::path> key = dir_ / "keys_alias/my.key";

    EXPECT_EQ(relative(collect_files(Job::ENCRYPT, r, std::nullopt, key, true, program), r),
              (std::vector<std::string>{"keep.txt", "resources.txt"}));
    // The same through a link to the job folder, with the key given by its real path.
    fs::create_directory_symlink(r, dir_ / "job_alias");
    // The walk now yields paths below "job_alias" while the program and the key are given below
    // "job", so the exclusions hold only if both sides are resolved. It also shows that the job
    // folder itself may be a link, although links found inside it are skipped.
    EXPECT_EQ(relative(collect_files(Job::ENCRYPT, dir_ / "job_alias", std::nullopt, r / "keys/my.key", true,
                                     program),
                       dir_ / "job_alias"),
              (std::vector<std::string>{"keep.txt", "resources.txt"}));
    // Each exclusion applies on its own.
    EXPECT_FALSE(should_process_for_encrypt(r / "bin/quillvane", std::nullopt, std::nullopt, program));
    EXPECT_FALSE(should_process_for_encrypt(r / "bin/started", std::nullopt, std::nullopt, program));
    EXPECT_FALSE(should_process_for_encrypt(r / "res/deep/x.png", std::nullopt, std::nullopt, program));
    // This call and the next differ only in the key passed, so it is the loaded key that shields
    // the file and not its name or suffix.
    EXPECT_FALSE(should_process_for_encrypt(r / "keys/my.key", std::nullopt, key, NO_PROGRAM));
    EXPECT_TRUE(should_process_for_encrypt(r / "keys/my.key", std::nullopt, std::nullopt, NO_PROGRAM));
    // Paths that resolve to nothing take no part.
    ProgramPaths gone;
    gone.executable = dir_ / "no/such/exe";
    EXPECT_TRUE(should_process_for_encrypt(r / "keep.txt", std::nullopt, dir_ / "no/key", gone));
    // Nothing inside the resource folder is decrypted either.
    write_container(r / "res/c.enc", ".txt");
    write_container(r / "c.enc", ".txt");
    // Both containers are valid and store the same extension; only the place of "res/c.enc" keeps
    // it out.
    EXPECT_EQ(relative(collect_files(Job::DECRYPT, r, std::nullopt, key, true, program), r),
              (std::vector<std::string>{"c.enc"}));
}

TEST_F(SelectionTree, DecryptSelectsContainersAndFiltersOnTheStoredExtension) {
    const fs::path r = root();
    write_container(r / "c1.enc", ".pdf");
    write_container(r / "sub/C2.enc", ".TXT");
    // A header that hides the extension gives a filter nothing to match, and neither does the
    // empty extension of the next container. Both are therefore selected only when there is no
    // filter.
    write_container(r / "hidden.enc", "", true);
    write_container(r / "noext.enc", "");
    touch(r / "junk.enc", "not a container");
    write_container(r / "report.ENC", ".pdf");
    write_container(r / "backup/c3.enc", ".pdf");
    write_container(r / ".tmp_secure/c4.enc", ".pdf");
    // The pattern "*.enc" matches this name, so the walk offers it; it is turned down afterwards
    // because a bare ".enc" has no suffix.
    write_container(r / ".enc", ".pdf");
    touch(r / "plain.pdf");
    fs::create_symlink(r / "c1.enc", r / "link.enc");

    struct Row {
        const char* filter;  // nullptr: no filter
        std::vector<std::string> expected;
    };
    // The stored extension decides and not the name on disk: "sub/C2.enc" stores ".TXT" and
    // answers to "txt". The order still follows the container's own name, so c1 precedes C2
    // although .pdf and .txt are what the filter saw.
    const std::vector<Row> rows = {
        {nullptr, {"c1.enc", "sub/C2.enc", "hidden.enc", "noext.enc"}},
        {"pdf", {"c1.enc"}},
        {"txt, pdf", {"c1.enc", "sub/C2.enc"}},
        {"md", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter ? row.filter : "(none)");
        // No filter has to become nullopt. An empty set would be a filter too, one that no
        // extension passes.
        const ExtFilter exts = row.filter ? ExtFilter(parse_filters(row.filter)) : std::nullopt;
        EXPECT_EQ(relative(collect_files(Job::DECRYPT, r, exts, std::nullopt, true, NO_PROGRAM), r),
                  row.expected);
        // A file that does not begin as a container is never taken for one, whatever the filter.
        const Selection sel = select_files(Job::DECRYPT, r, exts, std::nullopt, true, NO_PROGRAM);
        EXPECT_NE(std::find(sel.skipped.begin(), sel.skipped.end(),
                            SkippedEntry{SkipReason::NotContainer, r / "junk.enc", ""}),
                  sel.skipped.end());
    }
    // report.ENC is found by the Windows walk only.
    std::vector<std::string> posix;
    for (const fs::path& p : safe_rglob(r, "*.enc", Platform::Posix)) {
        posix.push_back(file_name_utf8(p));
    }
    std::vector<std::string> windows;
    for (const fs::path& p : safe_rglob(r, "*.enc", Platform::Windows)) {
        windows.push_back(file_name_utf8(p));
    }
    EXPECT_EQ(std::count(posix.begin(), posix.end(), "report.ENC"), 0);
    EXPECT_EQ(std::count(windows.begin(), windows.end(), "report.ENC"), 1);
    // The check on a single file ignores the case of the suffix, so "report.ENC" passes here even
    // though the Posix walk does not offer it.
    EXPECT_TRUE(should_process_for_decrypt(r / "report.ENC", std::nullopt, NO_PROGRAM));
    EXPECT_FALSE(should_process_for_decrypt(r / ".enc", std::nullopt, NO_PROGRAM));
}

// One tree with every kind of entry a job leaves readable: each is reported once, with its reason,
// unless the filter leaves it out anyway; the files taken are those collect_files gives.
TEST_F(SelectionTree, ReportsEveryEntryItLeavesAlone) {
    const fs::path r = root();
    touch(r / "a.txt");
    touch(r / "hard1.txt");
    fs::create_directories(r / "sub");
    fs::create_hard_link(r / "hard1.txt", r / "sub/hard2.txt");
    fs::create_symlink(r / "a.txt", r / "link.txt");
    touch(dir_ / "outside/o.txt");
    fs::create_directory_symlink(dir_ / "outside", r / "linkdir");
    // The name ends in .enc so that the decrypt walk meets the pipe too; the socket below has no
    // suffix and is reported for encryption only.
    ASSERT_EQ(::mkfifo((r / "pipe.enc").c_str(), 0600), 0);
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string sock = (r / "sock").string();
        // The path must be strictly shorter than the array: the address was zeroed, and the byte
        // left over ends the string.
        ASSERT_LT(sock.size(), sizeof(addr.sun_path));
        std::copy(sock.begin(), sock.end(), addr.sun_path);
        // Binding is what creates the socket file, and closing the descriptor leaves it on disk
        // for the walk to find.
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(s);
    }
    touch(r / "photos/Backup/x.jpg");
    touch(r / "photos/Backup/deeper/y.jpg");
    write_container(r / "photos/Backup/old.enc", ".jpg");
    fs::create_directories(r / "notes/backup");  // empty: nothing in it to speak of
    touch(r / "fake.enc", "my own notes, named oddly");
    write_container(r / "real.enc", ".txt");
    write_container(r / "sub/pair1.enc", ".txt");
    fs::create_hard_link(r / "sub/pair1.enc", r / "sub/pair2.enc");
    fs::create_symlink(r / "real.enc", r / "link.enc");
    touch(r / "quillvane.log");
    touch(r / "keys/my.key");
    touch(r / "bin/quillvane");
    constexpr int LEVELS = 17;  // about 4,300 characters: beyond the 4,096 of PATH_MAX
    // The walk stops at the first path beyond the limit, so one entry stands for the whole rest of
    // the chain in every row below.
    const fs::path too_long = test::first_too_long(r, test::make_deep_chain(r, LEVELS));
    ProgramPaths program;
    program.executable = r / "bin/quillvane";
    const fs::path key = r / "keys/my.key";

    using enum SkipReason;
    using Skips = std::set<std::pair<SkipReason, std::string>>;
    const std::string too_long_rel = too_long.lexically_relative(r).generic_string();
    struct Row {
        const char* what;
        Job job;
        const char* filter;  // nullptr: no filter
        std::vector<std::string> files;
        Skips skipped;
    };
    // A filter silences entries known not to match: with "txt" the links without that suffix, the
    // .enc pair and the backup folder, which holds no .txt, are not reported. When decrypting, the
    // wanted extension is inside the container, so a link, a pipe or a file that is no container
    // stays reported even for "pdf", while the pair, whose headers say .txt, drops out. "real.enc"
    // is missing from the encrypt rows because a genuine container is passed over silently. The
    // backup folder counts once, not once per file in it.
    const std::vector<Row> rows = {
        {"encrypt",
         Job::ENCRYPT,
         nullptr,
         {"a.txt"},
         {{HardLink, "hard1.txt"},
          {HardLink, "sub/hard2.txt"},
          {HardLink, "sub/pair1.enc"},
          {HardLink, "sub/pair2.enc"},
          {Link, "link.txt"},
          {Link, "linkdir"},
          {Link, "link.enc"},
          {SpecialFile, "pipe.enc"},
          {SpecialFile, "sock"},
          {Backup, "photos/Backup"},
          {NotContainer, "fake.enc"},
          {ProgramFile, "quillvane.log"},
          {ProgramFile, "keys/my.key"},
          {ProgramFile, "bin/quillvane"},
          {PathTooLong, too_long_rel}}},
        {"encrypt, only .txt",
         Job::ENCRYPT,
         "txt",
         {"a.txt"},
         {{HardLink, "hard1.txt"},
          {HardLink, "sub/hard2.txt"},
          {Link, "link.txt"},
          {PathTooLong, too_long_rel}}},
        {"decrypt",
         Job::DECRYPT,
         nullptr,
         {"real.enc"},
         {{HardLink, "sub/pair1.enc"},
          {HardLink, "sub/pair2.enc"},
          {Link, "link.enc"},
          {SpecialFile, "pipe.enc"},
          {Backup, "photos/Backup"},
          {NotContainer, "fake.enc"},
          {PathTooLong, too_long_rel}}},
        {"decrypt, only .pdf",
         Job::DECRYPT,
         "pdf",
         {},
         {{Link, "link.enc"},
          {SpecialFile, "pipe.enc"},
          {Backup, "photos/Backup"},
          {NotContainer, "fake.enc"},
          {PathTooLong, too_long_rel}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ExtFilter exts = row.filter ? ExtFilter(parse_filters(row.filter)) : std::nullopt;
        const Selection got = select_files(row.job, r, exts, key, true, program);
        EXPECT_EQ(relative(got.files, r), row.files);
        // Files are compared as lists, so both functions must agree on the order as well.
        EXPECT_EQ(got.files, collect_files(row.job, r, exts, key, true, program));
        // The order of the skipped entries is not part of the contract, hence a set. A set would
        // also swallow duplicates, which is why the sizes are compared afterwards.
        Skips skipped;
        for (const SkippedEntry& e : got.skipped) {
            skipped.emplace(e.reason, e.path.lexically_relative(r).generic_string());
            if (e.reason == ProgramFile) {
                const std::string name = file_name_utf8(e.path);
                EXPECT_EQ(e.detail, name == "quillvane.log" ? "the run log"
                                    : name == "my.key"      ? "the loaded key file"
                                                            : "the running program");
            }
            if (e.reason == PathTooLong) {
                EXPECT_NE(e.detail.find("too long"), std::string::npos) << e.detail;
            }
        }
        EXPECT_EQ(skipped, row.skipped);
        EXPECT_EQ(skipped.size(), got.skipped.size()) << "an entry reported twice";
    }
    // One file on its own: the same verdicts.
    const Selection one = examine_single_file(Job::ENCRYPT, r / "sub/hard2.txt", std::nullopt, key, program);
    EXPECT_TRUE(one.files.empty());
    EXPECT_EQ(one.skipped, (std::vector<SkippedEntry>{{HardLink, r / "sub/hard2.txt", ""}}));
    EXPECT_EQ(examine_single_file(Job::ENCRYPT, r / "a.txt", std::nullopt, key, program).files,
              std::vector<fs::path>{r / "a.txt"});
    // A path beyond PATH_MAX cannot be handed to a system call whole, so the chain has its own
    // helper for removal, starting at its top folder, whose name is the letter d 250 times.
    EXPECT_TRUE(test::remove_deep_tree(r / std::string(250, 'd')));
}

TEST_F(SelectionTree, WalkIsPreOrderAndLazy) {
    const fs::path r = root();
    for (const char* f : {"f0", "d1/f1", "d1/d2/f2", "d3/f3"}) {
        touch(r / f);
    }
    std::vector<std::string> order;
    TreeWalk walk = safe_rglob(r, "*");
    // The first step needs to list only the root, so "d3" is still unread when "d3/late" is made
    // below. A walk that collected everything up front would miss that file.
    std::optional<fs::path> first = walk.next();
    ASSERT_TRUE(first);
    order.push_back(first->lexically_relative(r).generic_string());
    // Entries are examined as they are produced: a file made now in a folder not yet listed is found.
    touch(r / "d3/late");
    while (std::optional<fs::path> p = walk.next()) {
        order.push_back(p->lexically_relative(r).generic_string());
    }
    // Asking again after the end must keep giving nothing.
    EXPECT_FALSE(walk.next());
    const std::set<std::string> all(order.begin(), order.end());
    EXPECT_EQ(all,
              (std::set<std::string>{"f0", "d1", "d3", "d1/f1", "d1/d2", "d1/d2/f2", "d3/f3", "d3/late"}));
    // Equal sizes mean that no entry came twice. Together with the check of the set this makes
    // every later position lookup find its entry.
    ASSERT_EQ(order.size(), all.size());
    const auto pos = [&](const char* e) { return std::find(order.begin(), order.end(), e) - order.begin(); };
    // A folder's own entries come before anything below them; each sub-tree is walked whole.
    for (const char* top : {"f0", "d1", "d3"}) {
        // Three entries lie directly in the root, so they must fill positions 0 to 2, in whatever
        // order the system lists them.
        EXPECT_LT(pos(top), 3) << top;
    }
    EXPECT_LT(pos("d1/f1"), pos("d1/d2/f2"));
    // The order in which a folder lists its entries is not fixed, so the test looks which sub-tree
    // came first and then demands that its deepest or latest file precedes the other's.
    const bool d1_first = pos("d1") < pos("d3");
    if (d1_first) {
        EXPECT_LT(pos("d1/d2/f2"), pos("d3/f3"));
    } else {
        EXPECT_LT(pos("d3/late"), pos("d1/f1"));
    }
}

TEST_F(SelectionTree, MissingOrPlainFileFolderGivesNothing) {
    touch(dir_ / "file.txt");
    test::LogCapture log;
    for (const fs::path& folder : {dir_ / "missing", dir_ / "file.txt"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(
            collect_files(Job::ENCRYPT, folder, std::nullopt, std::nullopt, true, NO_PROGRAM).empty());
    }
    // Neither a missing folder nor a plain file in its place is worth a log line; the empty result
    // is all the caller gets.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_THROW(collect_files("Encrypt", dir_.path(), std::nullopt, std::nullopt, true, NO_PROGRAM),
                 FormatError);
}

TEST_F(SelectionTree, UnlistableFoldersAreReported) {
    // Root passes permission checks, so the locked folder would be listed and the expected lines
    // would not appear.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root lists folders whatever their mode";
    }
    const fs::path r = root();
    touch(r / "a.txt");
    touch(r / "locked/b.txt");
    touch(r / "open/c.txt");
    fs::permissions(r / "locked", fs::perms::none);
    {
        test::LogCapture log;
        EXPECT_EQ(relative(collect_files(Job::ENCRYPT, r, std::nullopt, std::nullopt, true, NO_PROGRAM), r),
                  (std::vector<std::string>{"a.txt", "open/c.txt"}));
        // Kept in a local so that both iterators below come from one vector.
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    // Errno 13 is EACCES, permission denied. One unreadable branch
                                    // costs a DEBUG line and the walk goes on to "open/c.txt".
                                    return l.rfind("DEBUG: Skipped branch during scan: [Errno 13]", 0) == 0;
                                }),
                  1);
    }
    fs::permissions(r, fs::perms::none);
    // A fresh capture starts with no lines, so the single line expected below belongs to this run
    // alone. With the job folder itself unreadable nothing can be selected, and the message rises
    // to WARNING.
    test::LogCapture log;
    EXPECT_TRUE(collect_files(Job::ENCRYPT, r, std::nullopt, std::nullopt, true, NO_PROGRAM).empty());
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].rfind("WARNING: Skipped scanning folder " + path_utf8(r) + ": [Errno 13]", 0),
              0U);
    fs::permissions(r, fs::perms::owner_all);
}

}  // namespace
}  // namespace quillvane
