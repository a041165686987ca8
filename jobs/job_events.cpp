// The texts of the outcomes a job reports, and accounts added up.
#include "jobs/job_events.h"

namespace quillvane {

// Each enumerator returns inside the switch; the empty text after it is left for a value outside
// the enum.
std::string_view outcome_text(FileOutcome outcome) {
    switch (outcome) {
        case FileOutcome::DONE:
            return "done";
        case FileOutcome::FAILED:
            return "failed";
        case FileOutcome::SKIPPED:
            return "skipped";
        case FileOutcome::KEPT:
            return "kept";
        case FileOutcome::RENAMED:
            return "renamed";
        case FileOutcome::WARNED:
            return "warning";
        case FileOutcome::NOT_PROCESSED:
            return "not processed";
    }
    return "";
}

// Adds field by field, so a new field of JobAccount must be added here or it is lost from the
// total. The balance selected = done + failed + not_processed survives: 5 = 4 + 1 + 0 and 3 = 1 +
// 0 + 2 give 8 = 5 + 1 + 2.
JobAccount& operator+=(JobAccount& total, const JobAccount& more) {
    total.selected += more.selected;
    total.done += more.done;
    total.failed += more.failed;
    total.skipped += more.skipped;
    total.kept += more.kept;
    total.renamed += more.renamed;
    total.warned += more.warned;
    total.plaintext_backups += more.plaintext_backups;
    total.not_processed += more.not_processed;
    // One cancelled job is enough to mark the whole total as cancelled.
    total.cancelled = total.cancelled || more.cancelled;
    total.job_failed = total.job_failed || more.job_failed;
    total.refused = total.refused || more.refused;
    total.wrong_secret = total.wrong_secret || more.wrong_secret;
    total.job_warnings += more.job_warnings;
    return total;
}

}  // namespace quillvane
