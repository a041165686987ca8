// The words of a job's account.
#include "jobs/account_text.h"

#include <algorithm>

namespace quillvane {

// The account's done includes the kept and renamed files; they are taken out here so that no file
// is reported twice. With done 5, kept 1 and renamed 1, c.done is 3.
StatusCounts status_counts(Job job, const JobAccount& a) {
    // Negative counts become 0 before the cast, which would otherwise turn -1 into a huge number.
    const auto n = [](int v) { return static_cast<std::uint64_t>(std::max(v, 0)); };
    StatusCounts c;
    c.job = job;
    c.cancelled = a.cancelled;
    c.kept = n(a.kept);
    c.renamed = n(a.renamed);
    const std::uint64_t noted = c.kept + c.renamed;
    // Compared before subtracting, because the unsigned difference would wrap below zero.
    c.done = n(a.done) > noted ? n(a.done) - noted : 0;
    c.skipped = n(a.skipped);
    c.not_processed = n(a.not_processed);
    c.failed = n(failures_counted(a));
    c.warnings = n(a.warned) + n(a.job_warnings);
    return c;
}

// A failure of the job itself counts as one more, so it shows even when no file failed.
int failures_counted(const JobAccount& a) {
    return a.failed + (a.job_failed ? 1 : 0);
}

std::string count_text(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    const std::size_t size = digits.size();
    for (std::size_t i = 0; i < size; ++i) {
        // A comma goes wherever a multiple of three digits remains: 1234567 gets one at i = 1 and
        // i = 4, giving 1,234,567. The test i > 0 keeps 123 from starting with one.
        if (i > 0 && (size - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string final_status_text(const StatusCounts& c, bool notes) {
    const bool encrypting = c.job == Job::ENCRYPT;
    struct Part {
        std::uint64_t count;
        const char* words;
        const char* note;
        bool always;
    };
    // The order here is the order in the text. Only the first part is shown at zero, so the line
    // is never left without a count: "Completed: 0 encrypted".
    const Part parts[] = {
        {c.done, encrypting ? "encrypted" : "decrypted", nullptr, true},
        // Done files with something to read (bytes after a container's end), and what the job's start or
        // end found: never a plain success.
        {c.warnings, c.warnings == 1 ? "warning" : "warnings", nullptr, false},
        {c.renamed, "renamed", nullptr, false},
        {c.kept, "kept", "both versions", false},
        {c.skipped, "skipped", encrypting ? "still readable" : "left as they are", false},
        {c.not_processed, "not processed", encrypting ? "still readable" : "still encrypted", false},
        {c.failed, "failed", nullptr, false},
    };
    std::string text = c.cancelled ? "Aborted: " : "Completed: ";
    bool first = true;
    for (const Part& p : parts) {
        if (p.count == 0 && !p.always) {
            continue;
        }
        if (!first) {
            text += " \u00b7 ";
        }
        first = false;
        text += count_text(p.count) + ' ' + p.words;
        if (notes && p.note != nullptr) {
            text += std::string(" (") + p.note + ')';
        }
    }
    return text;
}

std::string nothing_selected_text(bool filtered) {
    return filtered ? "No files to process (after filter)." : "No files to process.";
}

// Only exactly 1 takes the singular; 0 reads "0 unencrypted copies".
std::string backup_copies_text(std::uint64_t copies) {
    return "backup keeps " + count_text(copies) +
           (copies == 1 ? " unencrypted copy" : " unencrypted copies") + " in backup/";
}

}  // namespace quillvane
