// The run log: line format, switching on and off, appending, size rotation, whole records from threads.
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "jobs/run_log.h"
#include "support/temp_dir.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// getline drops the newline and yields no extra empty entry after a final one, so the size of the
// result is the number of lines written. A carriage return would stay at the end of its line.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(test::read_file(p));
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Takes calendar values as people write them: 2024 and 3 become tm_year 124 and tm_mon 2. The
// result is an instant in the local time zone, so the expected texts below hold wherever the test
// runs.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value makes mktime work out whether daylight saving applies on that date; a fixed
    // 0 or 1 could shift the hour.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Used with regex_match, so the whole line has to fit. DEBUG is not among the levels, and a line
// holding only a failure description does not match.
const std::regex LINE(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|WARNING|ERROR)\] .*)");

// Counts what reaches an output attached after the log was switched.
class CountingSink final : public LogSink {
  public:
    // The logger takes ownership of the sink, so the count lives in the test, which can still read
    // it; that int must outlive every write.
    explicit CountingSink(int* count) : count_(count) {}
    void write(const LogRecord&) override { ++*count_; }

  private:
    int* count_;
};

class RunLog : public ::testing::Test {
  protected:
    // Outputs and suppression belong to the logger, not to the fixture, and would carry over into
    // the next test. This runs before dir_ is destroyed, so the log is detached before its folder
    // goes.
    void TearDown() override {
        logger_detach_outputs();
        logger_set_suppressed(false);
    }
    fs::path log_path() const { return dir_ / "quillvane.log"; }
    test::TempDir dir_;
};

TEST(RunLogFormat, Lines) {
    const auto t = local_time(2024, 3, 5, 7, 8, 9);
    struct Row {
        LogRecord record;
        Platform platform;
        std::string expected;
    };
    // Fractions of a second are cut, not rounded: 123900 us gives ,123 and 999999 us gives ,999
    // without moving to the next second. A failure description follows on a line of its own. For
    // Windows every newline becomes CR LF, including one inside the message.
    const std::vector<Row> rows = {
        {{t + 123900us, LogLevel::Info, "Encrypted: a.txt", ""},
         Platform::Posix,
         "2024-03-05 07:08:09,123 [INFO] Encrypted: a.txt\n"},
        {{t + 999999us, LogLevel::Warning, "Error: invalid password/key (KCV).", ""},
         Platform::Posix,
         "2024-03-05 07:08:09,999 [WARNING] Error: invalid password/key (KCV).\n"},
        {{t, LogLevel::Error, "Error: disk full.", "IoError: disk full"},
         Platform::Posix,
         "2024-03-05 07:08:09,000 [ERROR] Error: disk full.\nIoError: disk full\n"},
        {{t + 7ms, LogLevel::Error, "Error: x.", "FormatError: x"},
         Platform::Windows,
         "2024-03-05 07:08:09,007 [ERROR] Error: x.\r\nFormatError: x\r\n"},
        {{t, LogLevel::Info, "two\nlines", ""},
         Platform::Windows,
         "2024-03-05 07:08:09,000 [INFO] two\r\nlines\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(format_run_log_record(r.record, r.platform), r.expected);
    }
}

TEST_F(RunLog, DefaultFileIsCreatedInTheCurrentFolderAtOnce) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    apply_logging(true);
    // The current folder is shared by the whole process, so it is put back before the first
    // assertion that could leave the test early.
    fs::current_path(before);
    ASSERT_TRUE(fs::exists(log_path()));
    EXPECT_EQ(fs::file_size(log_path()), 0U);
    // It stays where it was opened, whatever the current folder is now.
    log_info("Encrypted: %s", fs::path("a.txt"));
    EXPECT_EQ(lines_of(log_path()).size(), 1U);
}

TEST_F(RunLog, WritesInfoAndUpWithFailureDescriptionsNeverDebug) {
    apply_logging(true, log_path());
    log_debug("Skipped (symlink): %s", fs::path("/x/link"));
    log_info("Encrypted: %s -> %s", fs::path("a.txt"), fs::path("b.enc"));
    log_warning("Error: invalid password/key (KCV).");
    log_error_with(IoError("[Errno 28] No space left on device"), "Error: %s.",
                   "[Errno 28] No space left on device");
    const std::vector<std::string> lines = lines_of(log_path());
    // Three records make four lines, because the error adds its failure description. A debug
    // record let through would make five.
    ASSERT_EQ(lines.size(), 4U);
    for (int i : {0, 1, 2}) {
        EXPECT_TRUE(std::regex_match(lines[static_cast<std::size_t>(i)], LINE))
            << lines[static_cast<std::size_t>(i)];
    }
    EXPECT_NE(lines[0].find(" [INFO] Encrypted: a.txt -> b.enc"), std::string::npos);
    EXPECT_NE(lines[1].find(" [WARNING] Error: invalid password/key (KCV)."), std::string::npos);
    EXPECT_NE(lines[2].find(" [ERROR] Error: [Errno 28] No space left on device."), std::string::npos);
    EXPECT_EQ(lines[3], "IoError: [Errno 28] No space left on device");
    EXPECT_EQ(test::read_file(log_path()).find("DEBUG"), std::string::npos);
}

TEST_F(RunLog, OffWritesNothingAnywhereAndOnAgainAppends) {
    apply_logging(true, log_path());
    log_info("first job");
    apply_logging(false);
    const std::string kept = test::read_file(log_path());
    int reached = 0;
    // Attached at Debug level, so a count of zero can only come from the suppression and not from
    // a level filter.
    logger_attach(std::make_unique<CountingSink>(&reached), LogLevel::Debug);
    log_debug("d");
    log_info("i");
    log_warning("w");
    log_error_with(IoError("e"), "e");
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(test::read_file(log_path()), kept);
    EXPECT_FALSE(fs::exists(dir_ / "quillvane.log.1"));

    apply_logging(true, log_path());
    log_info("third job");
    const std::vector<std::string> lines = lines_of(log_path());
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[0].find("first job"), std::string::npos);
    EXPECT_NE(lines[1].find("third job"), std::string::npos);
}

TEST_F(RunLog, OpenFailureRaisesAfterDetachingAndLiftingSuppression) {
    // On and then off leaves the logger suppressed with a known earlier file, the state from which
    // the failing open has to recover. The open fails because the parent folder does not exist.
    apply_logging(true, log_path());
    apply_logging(false);
    EXPECT_THROW(apply_logging(true, dir_ / "missing" / "quillvane.log"), IoError);
    int reached = 0;
    logger_attach(std::make_unique<CountingSink>(&reached), LogLevel::Info);
    log_info("after");
    EXPECT_EQ(reached, 1);                     // not suppressed any more
    EXPECT_EQ(fs::file_size(log_path()), 0U);  // the earlier file was detached
}

TEST_F(RunLog, RotatesWhenTheRecordWouldReachTheLimit) {
    // This text is 38 bytes. A file of limit - 39 bytes grows to limit - 1 and stays; one of limit
    // - 38 would reach the limit exactly and is rotated first.
    const std::string text = "2024-03-05 07:08:09,123 [INFO] record\n";
    struct Row {
        std::uint64_t prefill;
        bool rotates;
    };
    const std::vector<Row> rows = {
        {RUN_LOG_MAX_BYTES - text.size() - 1, false},  // ends one byte short of the limit
        {RUN_LOG_MAX_BYTES - text.size(), true},       // would reach it exactly
        {RUN_LOG_MAX_BYTES + 10, true},                // already past it
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.prefill);
        test::TempDir dir;
        const fs::path path = dir / "quillvane.log";
        test::write_file(path, std::string(r.prefill, 'p'));
        // The sink opens a file that already has content, so those bytes must count towards the
        // limit from the first write.
        RotatingFileSink sink(path);
        sink.write_text(text);
        if (r.rotates) {
            EXPECT_EQ(test::read_file(path), text);
            EXPECT_EQ(fs::file_size(dir / "quillvane.log.1"), r.prefill);
        } else {
            EXPECT_EQ(fs::file_size(path), RUN_LOG_MAX_BYTES - 1);
            EXPECT_FALSE(fs::exists(dir / "quillvane.log.1"));
        }
    }
}

TEST_F(RunLog, RotationThroughTheLoggerKeepsThreeOldFiles) {
    // Ten bytes of room are fewer than any formatted line needs, so the first record rotates. Each
    // old file then moves up one number, and the content "three" is dropped.
    test::write_file(log_path(), std::string(RUN_LOG_MAX_BYTES - 10, 'p'));
    test::write_file(dir_ / "quillvane.log.1", "one");
    test::write_file(dir_ / "quillvane.log.2", "two");
    test::write_file(dir_ / "quillvane.log.3", "three");
    apply_logging(true, log_path());
    log_info("next record");
    EXPECT_EQ(lines_of(log_path()).size(), 1U);
    EXPECT_EQ(fs::file_size(dir_ / "quillvane.log.1"), RUN_LOG_MAX_BYTES - 10);
    EXPECT_EQ(test::read_file(dir_ / "quillvane.log.2"), "one");
    EXPECT_EQ(test::read_file(dir_ / "quillvane.log.3"), "two");
    EXPECT_FALSE(fs::exists(dir_ / "quillvane.log.4"));
}

TEST_F(RunLog, RotationChainDropsTheOldest) {
    RotatingFileSink sink(log_path(), 100, 3);
    // Each record is 8 + 50 + 1 = 59 bytes, and two would make 118, past the limit of 100. Every
    // write after the first therefore rotates: five rotations with three old files kept lose
    // records 1 and 2.
    for (int i = 1; i <= 6; ++i) {
        sink.write_text("record " + std::to_string(i) + std::string(50, '.') + "\n");
    }
    const auto first_word = [](const fs::path& p) { return test::read_file(p).substr(0, 8); };
    EXPECT_EQ(first_word(log_path()), "record 6");
    EXPECT_EQ(first_word(dir_ / "quillvane.log.1"), "record 5");
    EXPECT_EQ(first_word(dir_ / "quillvane.log.2"), "record 4");
    EXPECT_EQ(first_word(dir_ / "quillvane.log.3"), "record 3");
    EXPECT_FALSE(fs::exists(dir_ / "quillvane.log.4"));
}

TEST_F(RunLog, EmptyFileIsNeverRotated) {
    RotatingFileSink sink(log_path(), 100, 3);
    const std::string huge(300, 'h');
    // 300 bytes exceed the limit of 100 on their own, but rotating an empty file would gain no
    // room, so the text is written whole. The next write finds 300 bytes and rotates, however
    // small it is.
    sink.write_text(huge);
    EXPECT_EQ(test::read_file(log_path()), huge);
    EXPECT_FALSE(fs::exists(dir_ / "quillvane.log.1"));
    sink.write_text("small\n");
    EXPECT_EQ(test::read_file(log_path()), "small\n");
    EXPECT_EQ(test::read_file(dir_ / "quillvane.log.1"), huge);
}

TEST_F(RunLog, RecordsFromTwoThreadsStayWhole) {
    apply_logging(true, log_path());
    const int per_thread = 2000;
    const auto writer = [&](const std::string& tag) {
        for (int i = 0; i < per_thread; ++i) {
            // Each record spans two lines that name its thread, so a record split by the other
            // thread shows up as a mismatched pair.
            log_error_with(IoError(tag + " failure"), "%s record %s %s", tag, i, std::string(200, 'x'));
        }
    };
    std::thread a(writer, "ui");
    std::thread b(writer, "worker");
    a.join();
    b.join();
    logger_detach_outputs();
    const std::vector<std::string> lines = lines_of(log_path());
    // Two threads write 2000 records of two lines each, 8000 in all. The count needs everything in
    // one file: the records come to roughly 1.1 MB, so raising per_thread may cause a rotation and
    // break it.
    ASSERT_EQ(lines.size(), 4U * per_thread);
    const std::regex failure("IoError: (ui|worker) failure");
    // Steps by whole records: the even line must be a formatted error, and the line after it must
    // carry the description from the same thread.
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        ASSERT_TRUE(std::regex_match(lines[i], LINE)) << lines[i];
        const std::string tag = lines[i].find("[ERROR] ui ") != std::string::npos ? "ui" : "worker";
        ASSERT_EQ(lines[i + 1], "IoError: " + tag + " failure");
    }
}

}  // namespace
}  // namespace quillvane
