// Failure kinds to words. The status-line messages keep their long-standing texts; the plain reasons are
// what a person reads in a report.
#include "jobs/failure.h"

#include <cerrno>
#include <new>

#include "common/errors.h"
#include "common/text.h"

namespace quillvane {

namespace {

// Strips every period at the end, so "..." goes entirely and a text of periods alone becomes
// empty.
std::string without_final_period(std::string text) {
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// Sorts a failure by its dynamic type and fills only those fields of `detail` that the wording of
// the cause needs. An IoError with any other system code falls through to OTHER.
FailureCause cause_of(const std::exception& failure, ReasonDetail& detail,
                      const std::filesystem::path& file) {
    if (dynamic_cast<const KCVError*>(&failure) != nullptr ||
        dynamic_cast<const KeyModeError*>(&failure) != nullptr) {
        return FailureCause::WRONG_SECRET;
    }
    if (dynamic_cast<const IntegrityError*>(&failure) != nullptr) {
        return FailureCause::DAMAGED;
    }
    if (dynamic_cast<const CutShortError*>(&failure) != nullptr) {
        return FailureCause::CUT_SHORT;
    }
    if (const auto* io = dynamic_cast<const IoError*>(&failure)) {
        const std::error_code& ec = io->os_error();
        if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
            // The file itself is read; anything else the job touches for it lies in its folder.
            const std::filesystem::path& refused = io->path().empty() ? file : io->path();
            // For /a/b.txt, a refusal on that very path is worded as reading it; a refusal on
            // /a/tmp/x is worded as writing in /a. An empty `file` means a failure of the whole
            // job, where the refused path itself is named.
            const bool the_file = file.empty() || refused == file;
            detail.path = the_file ? refused : file.parent_path();
            detail.reading = the_file;
            return FailureCause::NO_PERMISSION;
        }
        // std::errc has no name for an exceeded quota, so EDQUOT is compared by number, which has
        // a meaning only within its category.
        if (ec == std::errc::no_space_on_device
#ifdef EDQUOT
            || (ec.category() == std::generic_category() && ec.value() == EDQUOT)
#endif
        ) {
            return FailureCause::DISK_FULL;
        }
    }
    detail.own_words = failure.what();
    return FailureCause::OTHER;
}

}  // namespace

// OTHER, the one cause without fixed words, leaves the switch and gets the failure's own text at
// the end.
std::string plain_reason(FailureCause cause, const ReasonDetail& detail) {
    switch (cause) {
        case FailureCause::WRONG_SECRET:
            return "Wrong password or key";
        case FailureCause::DAMAGED: {
            std::string text = "Damaged or altered";
            // The total is shown only beside a frame number; without one the whole bracket is left
            // out.
            if (detail.frame) {
                text += " (frame " + std::to_string(*detail.frame);
                if (detail.frames) {
                    text += " of " + std::to_string(*detail.frames);
                }
                text += " fails its check)";
            }
            return text;
        }
        case FailureCause::CUT_SHORT:
            return "Cut short";
        case FailureCause::NO_PERMISSION:
            return (detail.reading ? "No permission to read " : "No permission to write in ") +
                   path_display(detail.path);
        case FailureCause::DISK_FULL:
            return "Disk full";
        case FailureCause::CHANGED_KEPT:
            return std::string("Changed while it was being ") +
                   (detail.encrypting ? "encrypted" : "decrypted") + ": both kept";
        case FailureCause::NAME_NOT_ALLOWED:
            return "Name changed: " +
                   (detail.own_words.empty() ? "not allowed on this system" : detail.own_words);
        case FailureCause::OTHER:
            break;
    }
    return without_final_period(detail.own_words);
}

// The reason comes from the cause, but the kind, the warning flag and the message are chosen by
// the exception's type.
FailureDescription describe_file_failure(const std::exception& failure, const std::filesystem::path& file) {
    FailureDescription d;
    ReasonDetail detail;
    d.cause = cause_of(failure, detail, file);
    // cause_of() must have run before this, as it fills `detail`.
    d.reason = plain_reason(d.cause, detail);
    d.technical = failure.what();
    if (const auto* known = dynamic_cast<const Error*>(&failure)) {
        d.kind = known->kind();
    } else {
        // Exceptions outside the Error family have no kind() of their own: running out of memory
        // gets its own name, the rest share one.
        d.kind = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ? "MemoryError" : "Exception";
    }
    if (dynamic_cast<const KCVError*>(&failure) != nullptr) {
        d.warning = true;
        d.message = "Error: invalid password/key (KCV).";
    } else if (dynamic_cast<const IntegrityError*>(&failure) != nullptr) {
        d.message = "Error: integrity/authentication failed (GCM/HMAC).";
    } else if (d.technical.empty()) {
        // Handled apart because back() on an empty string, as used below, is undefined.
        d.message = "Error: .";
    } else {
        // A message that ends a sentence already keeps its one period.
        d.message = "Error: " + d.technical + (d.technical.back() == '.' ? "" : ".");
    }
    return d;
}

FailureDescription describe_job_failure(const std::exception* failure) {
    FailureDescription d;
    if (failure == nullptr) {
        d.kind = "Exception";
        d.technical = "unknown failure";
    } else {
        // The empty path tells cause_of() that no single file was being worked on.
        d = describe_file_failure(*failure, {});
        // A failure that ends the job is logged as an ERROR, even when it is a wrong secret.
        d.warning = false;
    }
    // Replaces the per-file message; the text is taken as it is, with no period added.
    d.message = "Critical error: " + d.technical;
    return d;
}

}  // namespace quillvane
