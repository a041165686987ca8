// The words of a job's account: the counts taken from an account, and the numbers as they are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/account_text.h"

namespace quillvane {
namespace {

TEST(AccountText, CountsOfAnAccountShowEachFileOnce) {
    struct Row {
        const char* what;
        JobAccount account;
        std::string text;
    };
    const auto account = [](int done, int failed, int skipped, int kept, int renamed, int not_processed) {
        JobAccount a;
        a.done = done;
        a.failed = failed;
        a.skipped = skipped;
        a.kept = kept;
        a.renamed = renamed;
        a.not_processed = not_processed;
        return a;
    };
    JobAccount whole_job_failed = account(2, 0, 0, 0, 0, 0);
    whole_job_failed.job_failed = true;
    JobAccount cancelled = account(48, 0, 0, 0, 0, 1954);
    cancelled.cancelled = true;
    // A file with bytes after its end is done, and its warning shows beside it; so do the job's own.
    JobAccount warned = account(5, 0, 0, 0, 0, 0);
    warned.warned = 1;
    JobAccount warnings = warned;
    warnings.job_warnings = 2;
    const std::vector<Row> rows = {
        {"done only", account(1203, 0, 0, 0, 0, 0), "Completed: 1,203 decrypted"},
        // Kept and renamed files are done as well: counted apart, not twice.
        {"kept and renamed", account(5, 1, 3, 1, 2, 0),
         "Completed: 2 decrypted \u00b7 2 renamed \u00b7 1 kept (both versions) \u00b7 3 skipped (left as "
         "they "
         "are) \u00b7 1 failed"},
        {"a job that failed as a whole", whole_job_failed, "Completed: 2 decrypted \u00b7 1 failed"},
        {"one warning", warned, "Completed: 5 decrypted \u00b7 1 warning"},
        {"warnings of files and of the job", warnings, "Completed: 5 decrypted \u00b7 3 warnings"},
        {"cancelled", cancelled, "Aborted: 48 decrypted \u00b7 1,954 not processed (still encrypted)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(final_status_text(status_counts(Job::DECRYPT, r.account)), r.text);
    }
}

TEST(AccountText, NumbersAndBackupCopies) {
    for (const auto& [n, text] : std::vector<std::pair<std::uint64_t, std::string>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"}}) {
        EXPECT_EQ(count_text(n), text);
    }
    EXPECT_EQ(backup_copies_text(1), "backup keeps 1 unencrypted copy in backup/");
    EXPECT_EQ(backup_copies_text(1203), "backup keeps 1,203 unencrypted copies in backup/");
}

}  // namespace
}  // namespace quillvane
