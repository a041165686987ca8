// The intent journal: records survive odd names, and the recovery settles each state an interrupted
// hand-over can leave.
#include "fs/intent_journal.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fs/handover.h"
#include "fs/support_fs.h"
#include "fs/working_folder.h"
#include "support/log_capture.h"

namespace quillvane {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sets up folders as an interrupted replacement of one file by another would leave them, and
// checks what recovery does. A record names an input and an output and holds the identity of each;
// a file is removed or reported by whether it is still the recorded one, so identities are taken
// before a test changes anything. The last tests drive the live side, where publish comes before
// remove_input, and expect no record to remain. The helper below dereferences its result
// unchecked, so its path must exist.
os::FileIdentity identity_of(const std::filesystem::path& p) {
    return os::link_status(p)->identity;
}

bool has_line(const test::LogCapture& log, const std::string& line) {
    for (const std::string& l : log.lines()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

TEST(IntentJournalTest, RecordsReadBackWithOddNames) {
    TempDir dir;
    // \xe9 followed by a dot is not valid UTF-8, a newline could break a line-based record, and
    // 255 bytes is the usual limit for a name on Linux. With .enc added that one grows to 259,
    // which works here because the names are only recorded and no such file is made.
    for (const std::string& name : {std::string("caf\xe9.txt"), std::string("line\nbreak"),
                                    std::string(255, 'n'), std::string("\x01 ctrl")}) {
        SCOPED_TRACE(name);
        // Eight different numbers, one of them negative, so that swapped fields, mixed-up
        // identities or a lost sign would show.
        Intent intent{dir.path(), name, name + ".enc", os::FileIdentity{1, 2, 3, -4},
                      os::FileIdentity{5, 6, 7, 8}};
        const auto record = write_intent(intent);
        EXPECT_EQ(record.parent_path(), dir / ".tmp_secure");
        const auto back = read_intent(record, dir.path());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->input(), dir / name);
        EXPECT_EQ(back->output(), dir / (name + ".enc"));
        EXPECT_EQ(back->input_identity, intent.input_identity);
        EXPECT_EQ(back->output_identity, intent.output_identity);
        drop_intent(record);
    }
    EXPECT_TRUE(intent_records(dir.path()).empty());
}

TEST(IntentJournalTest, TornOrForeignRecordsAreKeptUntouched) {
    TempDir dir;
    const auto record =
        write_intent(Intent{dir.path(), "in.txt", "out.enc", os::FileIdentity{}, os::FileIdentity{}});
    const std::string whole = read_file(record);
    // One byte short, one byte too many, and text of another kind: a record counts only if it is
    // complete with nothing after it. Each of the first two is made from the saved whole, and the
    // last text stays on disk for the recovery below.
    for (const std::string& bad : {whole.substr(0, whole.size() - 1), whole + "x", std::string("not ours")}) {
        write_file(record, bad);
        EXPECT_FALSE(read_intent(record, dir.path()));
    }
    write_file(dir / "in.txt", "kept");
    test::LogCapture log;
    recover_intents(dir.path());
    EXPECT_EQ(read_file(dir / "in.txt"), "kept");
    EXPECT_TRUE(std::filesystem::exists(record));
    EXPECT_TRUE(has_line(log, "WARNING: Unreadable journal record kept: " + record.string()));
}

// Each row leaves the folder as a crash at one point of the hand-over would, then recovers.
TEST(IntentJournalTest, RecoverySettlesEveryInterruptedState) {
    struct Row {
        const char* name;
        bool output_published;  // the output under its name is the recorded one
        bool output_foreign;    // another file of that name is there instead
        bool input_there;
        bool input_changed;
        bool input_kept;
        const char* line;
    };
    const std::vector<Row> rows{
        {"renamed, input still there", true, false, true, false, false,
         "INFO: Recovered an interrupted job: removed {in}, replaced by {out}"},
        {"renamed, input already gone", true, false, false, false, false,
         "INFO: Recovered an interrupted job: {in} had already been replaced by {out}"},
        {"not renamed", false, false, true, false, true,
         "INFO: Recovered an interrupted job: {in} was not replaced and is kept"},
        {"name taken by another file", false, true, true, false, true,
         "INFO: Recovered an interrupted job: {in} was not replaced and is kept"},
        {"input edited since", true, false, true, true, true,
         "WARNING: Input changed while it was processed; kept: {in}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const auto in = dir / "report.txt";
        const auto out = dir / "0123.enc";
        write_file(in, "the original");
        write_file(out, "the container");
        // Both identities are taken while the original files are in place. Taken after the changes
        // below, they would describe the replacement files, and a foreign output or an edited
        // input would pass as the recorded one.
        Intent intent{dir.path(), in.filename(), out.filename(), identity_of(in), identity_of(out)};
        if (!row.output_published) {
            std::filesystem::remove(out);
        }
        if (row.output_foreign) {
            write_file(dir / "other", "someone else's");
            std::filesystem::rename(dir / "other", out);
        }
        if (row.input_changed) {
            // The edited file is made beside the input and renamed over it, so the two exist at
            // once and cannot share an inode. Writing into the input would have kept its inode
            // number.
            write_file(dir / "newer", "the original, edited");
            std::filesystem::rename(dir / "newer", in);
        }
        if (!row.input_there) {
            std::filesystem::remove(in);
        }
        const auto record = write_intent(intent);
        write_file(dir / ".tmp_secure" / "leftover.tmp", "a moved input");

        test::LogCapture log;
        recover_intents(dir.path());
        EXPECT_FALSE(std::filesystem::exists(record));
        EXPECT_EQ(std::filesystem::exists(in), row.input_kept);
        // An output that is there stays in every row: the recorded one is the finished result, and
        // a foreign one belongs to someone else.
        EXPECT_EQ(std::filesystem::exists(out), row.output_published || row.output_foreign);
        std::string line = row.line;
        // Every row's line contains {in}, so its position is used unchecked; three rows have no
        // {out}, hence the test for npos.
        line.replace(line.find("{in}"), 4, in.string());
        if (const auto at = line.find("{out}"); at != std::string::npos) {
            line.replace(at, 5, out.string());
        }
        EXPECT_TRUE(has_line(log, line)) << ::testing::PrintToString(log.lines());
        // Only the cleaning of the working folder deletes temporaries; the recovery leaves them.
        cleanup_tmp_secure(dir.path());
        EXPECT_FALSE(std::filesystem::exists(dir / ".tmp_secure"));
    }
}

TEST(HandoverTest, AnInputChangedWhileItWasReadIsKeptBesideTheOutput) {
    TempDir dir;
    const auto in = dir / "draft.txt";
    write_file(in, "first version");
    // The handover gets the identity before the file is replaced. Publishing still succeeds
    // afterwards, and remove_input then has to leave the newer file in place, since it is not the
    // one that was read.
    Handover handover(in, identity_of(in), "encryption");
    write_file(dir / "newer", "second version, saved during the job");
    std::filesystem::rename(dir / "newer", in);

    DurableOutput out(ensure_tmp_secure_dir(dir.path()) / "x.tmp");
    const std::string content = "container";
    out.write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    test::LogCapture log;
    ASSERT_TRUE(handover.publish(out, dir / "abc.enc"));
    handover.remove_input();
    EXPECT_EQ(read_file(in), "second version, saved during the job");
    EXPECT_EQ(read_file(dir / "abc.enc"), "container");
    EXPECT_TRUE(has_line(log, "WARNING: Input changed while it was processed; kept: " + in.string()));
    EXPECT_TRUE(intent_records(dir.path()).empty());
}

TEST(HandoverTest, ATakenNameChangesNothingAndTheNextNameIsTried) {
    TempDir dir;
    const auto in = dir / "a.txt";
    write_file(in, "plain");
    write_file(dir / "a.enc", "someone else's");
    Handover handover(in, identity_of(in), "encryption");
    DurableOutput out(ensure_tmp_secure_dir(dir.path()) / "y.tmp");
    // A refused name must take its record with it; one left behind would tell a later recovery
    // about a replacement that never happened. The same output is then published under the next
    // name without a new write.
    EXPECT_FALSE(handover.publish(out, dir / "a.enc"));
    EXPECT_EQ(read_file(dir / "a.enc"), "someone else's");
    EXPECT_TRUE(intent_records(dir.path()).empty());
    ASSERT_TRUE(handover.publish(out, dir / "b.enc"));
    handover.remove_input();
    EXPECT_FALSE(std::filesystem::exists(in));
    EXPECT_TRUE(intent_records(dir.path()).empty());
}

// The original cannot be moved away once the output is published (its working folder is no longer
// private): the output is taken back, so the file stays only as it was, and neither the record nor any
// temporary is left in the working folder.
TEST(HandoverTest, AnOriginalThatCannotGoTakesTheOutputBack) {
    TempDir dir;
    const auto in = dir / "a.txt";
    write_file(in, "plain");
    Handover handover(in, identity_of(in), "encryption");
    const std::filesystem::path working = ensure_tmp_secure_dir(dir.path());
    DurableOutput out(working / "z.tmp");
    ASSERT_TRUE(handover.publish(out, dir / "a.enc"));
    // The mode becomes 0755 only after the publish, so the output already stands under its name
    // when the removal fails and there is something to take back.
    std::filesystem::permissions(
        working, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                     std::filesystem::perms::others_exec);
    try {
        handover.remove_input();
        ADD_FAILURE() << "no IoError";
    } catch (const IoError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Could not remove the original after encryption: "))
            << e.what();
    }
    EXPECT_EQ(read_file(in), "plain");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.enc"));
    EXPECT_TRUE(std::filesystem::is_empty(working)) << "no record and no temporary left";
}

}  // namespace
}  // namespace quillvane
