// One description of a failure, and the one table that words it for a person. The window and the
// command line both format their texts from it; neither builds failure text of its own.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace quillvane {

// What went wrong, as a person would group it.
enum class FailureCause {
    WRONG_SECRET,      // the key check value refused the password or key, or the other kind was given
    DAMAGED,           // a check of the container failed
    CUT_SHORT,         // the container ends early
    NO_PERMISSION,     // the system refused access
    DISK_FULL,         // no space left
    CHANGED_KEPT,      // the input changed while it was read: input and output both kept
    NAME_NOT_ALLOWED,  // the stored name could not be used here and was changed
    OTHER,             // anything else: the failure's own words
};

// What the plain words need beyond the cause.
struct ReasonDetail {
    std::filesystem::path path;           // NO_PERMISSION: the entry refused
    bool reading = true;                  // NO_PERMISSION: refused to read it (else to write there)
    std::optional<std::uint64_t> frame;   // DAMAGED: the frame that failed, counted from 1, when known
    std::optional<std::uint64_t> frames;  // DAMAGED: how many frames the container has, when known
    bool encrypting = true;               // CHANGED_KEPT: changed while encrypted (else decrypted)
    // OTHER: the failure's message; NAME_NOT_ALLOWED: why the name changed, when it is known.
    std::string own_words;
};

// "Wrong password or key", "Damaged or altered (frame 12 of 40 fails its check)", "Cut short",
// "No permission to read <path>", "Disk full", "Changed while it was being encrypted: both kept",
// "Name changed: not allowed on this system"; OTHER gives the failure's own words without a final
// period.
std::string plain_reason(FailureCause cause, const ReasonDetail& detail = {});

// A failure of one file, or of a whole job, described once.
struct FailureDescription {
    FailureCause cause = FailureCause::OTHER;
    std::string kind;       // the failure kind as the log names it: "KCVError", "IoError", ...
    bool warning = false;   // logged as a WARNING (a wrong secret), otherwise as an ERROR
    std::string message;    // the user's message in the status line: "Error: invalid password/key (KCV)."
    std::string reason;     // plain words: "Wrong password or key"
    std::string technical;  // the failure's own text, for the log and a details field
    std::optional<std::string> original_name;  // the file's name before the job, where known
};

// The description of a file's failure; `file` is the file the job was working on.
FailureDescription describe_file_failure(const std::exception& failure, const std::filesystem::path& file);
// The description of a failure outside the per-file handling, which ends the job: the message is
// "Critical error: " and the failure's text ("unknown failure" when it is no exception).
FailureDescription describe_job_failure(const std::exception* failure);

}  // namespace quillvane
