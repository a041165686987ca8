// The intent journal: a durable note, in a folder's working folder, that a new output is about to take
// the place of an input of that folder, and the recovery that finishes or forgets an interrupted one.
//
// The hand-over of one file (fs/handover.h) runs these steps; a crash (kill, power cut) can stop it
// between any two of them. What the recovery at the start of the next job finds at each point:
//
//  1. The temporary output is written and fsynced in a working folder.
//     Crash here: no record; the temporary ("*.tmp") is deleted by the cleaning of working folders;
//     the input is untouched. The file is simply done again.
//  2. The record is written to "<id>.intent.tmp", fsynced, renamed to "<id>.intent", folder fsynced.
//     Crash before the rename: a "*.tmp" only, deleted by the cleaning, as in 1.
//     Crash after it: a record, no output under the recorded name (or an entry there that is not the
//     recorded output): the input is kept and the record dropped; the temporary goes with the cleaning.
//  3. The temporary is renamed onto the output name without replacing (renameat2, or link + unlink on
//     file systems without it). Crash after the rename: record, output (its identity as recorded:
//     complete, because it was fsynced before the rename), input unchanged: the recovery syncs the
//     folder, moves the input into the working folder and deletes it, and drops the record.
//     Crash between link and unlink: the same, and the temporary name, a second link to the output,
//     is a "*.tmp" the cleaning deletes, so the output is a single-link file again.
//  4. The output's folder is fsynced (checked; a file system without folder sync counts as success).
//     Crash here: as after 3.
//  5. Optional backup of the input (best effort). Crash here: as after 3; a half-written backup
//     temporary is the backup's own concern.
//  6. The input is checked against its recorded identity, moved into the working folder ("*.tmp"),
//     its folder fsynced, and deleted there. Crash before the move: as after 3. Crash after the move:
//     the input name is free (or, before the fsync, perhaps not yet on disk: as after 3), so the
//     record is dropped and the moved copy is deleted by the cleaning.
//  7. The record is deleted. Crash before: as after 6. The fsync of step 6 comes first: a deletion
//     of the record that reached the disk before the removal of the input would leave both files
//     with nothing to tell that the input is done.
//  At any point, an input that is no longer the recorded file (edited, replaced) is kept beside the
//  output with a WARNING, and the record dropped: both files stay, nothing is lost.
//  A failure (not a crash) after 3 takes the output back (fs/handover.h), then drops the record; when
//  even that fails the record stays and the next recovery finishes the hand-over as after 3.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fs/platform.h"

namespace quillvane {

inline constexpr std::string_view INTENT_SUFFIX = ".intent";

// That `output` is to replace `input`: both directly inside `folder`, given by their names.
struct Intent {
    std::filesystem::path folder;
    std::filesystem::path input_name;
    std::filesystem::path output_name;
    os::FileIdentity input_identity;
    os::FileIdentity output_identity;

    std::filesystem::path input() const { return folder / input_name; }
    std::filesystem::path output() const { return folder / output_name; }
};

// Writes the record durably into the working folder of `intent.folder` and returns its path. IoError
// (nothing left behind but perhaps a "*.tmp" the cleaning deletes).
std::filesystem::path write_intent(const Intent& intent);

// Reads a record; no value when it is not a complete record of ours. `folder` is the folder whose
// working folder holds it.
std::optional<Intent> read_intent(const std::filesystem::path& record, const std::filesystem::path& folder);

// Deletes a record. A failure is logged at DEBUG and remembered, for the job's end to try again
// (take_journal_leftovers).
void drop_intent(const std::filesystem::path& record) noexcept;

// The records in the working folder of `folder`; none when it has no working folder, or when that is
// not ours (working_folder_state).
std::vector<std::filesystem::path> intent_records(const std::filesystem::path& folder);

// Why a well-formed record must not be acted on, or nothing when it may. A record is trusted only
// when it is a regular file of the user's, its input and output are different entries, each a
// regular file of the user's or absent, both directly in the record's own folder.
std::optional<std::string> untrusted_reason(const std::filesystem::path& record, const Intent& intent);

// Whether recover_intents acts, or only tells what it would do (for a job that never writes).
enum class RecoveryMode { Act, Report };

// What a recovery found.
struct RecoveryReport {
    int settled = 0;                          // records finished or forgotten (or that would be)
    std::vector<std::string> actions;         // what was (or would be) done, each logged at INFO
    std::vector<std::string> warnings;        // each logged at WARNING
    std::vector<std::filesystem::path> held;  // inputs of records left in place: not to be processed
};

// Finishes or forgets every trusted record in the working folder of `folder`, as described above. A
// record that is not trusted, or that cannot be settled now, stays with a WARNING, and nothing is
// removed on its word. Raises nothing.
RecoveryReport recover_intents(const std::filesystem::path& folder, RecoveryMode mode = RecoveryMode::Act);

// What the hand-overs since the last call left to the end of the job: records whose removal failed.
// Process-wide (jobs run one at a time); the call clears it.
struct JournalLeftovers {
    std::vector<std::filesystem::path> undropped;
};
JournalLeftovers take_journal_leftovers();

}  // namespace quillvane
