// The hand-over sequence; the crash points of it and what the recovery finds are listed in
// fs/intent_journal.h.
#include "fs/handover.h"

#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "fs/intent_journal.h"
#include "fs/working_folder.h"

namespace quillvane {

Handover::Handover(std::filesystem::path input, os::FileIdentity input_identity, std::string what)
    : input_(std::move(input)),
      folder_(folder_of(input_)),
      input_identity_(input_identity),
      what_(std::move(what)) {}

void Handover::drop_record() noexcept {
    if (record_) {
        drop_intent(*record_);
        record_.reset();
    }
}

bool Handover::publish(DurableOutput& out, const std::filesystem::path& destination) {
    out.finish();
    const std::optional<os::FileStatus> temp = os::link_status(out.temp_path());
    if (!temp) {
        throw IoError("Temporary output vanished: " + path_utf8(out.temp_path()));
    }
    Intent intent{folder_, input_.filename(), destination.filename(), input_identity_, temp->identity};
    drop_record();
    record_ = write_intent(intent);
    try {
        if (!out.publish_no_replace(destination, FolderSync::Checked)) {
            drop_record();
            return false;
        }
    } catch (const IoError& e) {
        std::optional<os::FileStatus> there;
        try {
            there = os::link_status(destination);
        } catch (const IoError&) {
        }
        // A link + unlink publish that could not take its link back leaves the output under its name.
        const bool published = out.published_path() || (there && there->identity == temp->identity);
        if (!published) {
            drop_record();
            throw;
        }
        // Renamed, but the folder could not be synced: the rename may not survive a power cut, so the
        // input must not go.
        output_ = destination;
        take_back(e.what());
    }
    output_ = destination;
    return true;
}

void Handover::take_back(const std::string& reason) {
    const std::string text = "Could not remove the original after " + what_ + ": " + reason;
    try {
        os::remove_file(*output_);
    } catch (const std::exception& e) {
        // The record stays: the next job's recovery finishes the hand-over.
        record_.reset();
        throw IoError(text + "; the new output could not be removed either, both are kept: " +
                      path_utf8(*output_) + " (" + e.what() + ")");
    }
    try {
        os::fsync_folder(folder_);
    } catch (const std::exception& e) {
        log_debug("Folder not synced after taking an output back: %s (%s)", folder_, e);
    }
    drop_record();
    throw IoError(text);
}

std::string InputFate::change() const {
    std::vector<std::string> parts;
    if (found.device != read.device || found.inode != read.inode) {
        parts.emplace_back("replaced by another file");
    }
    if (found.size != read.size) {
        parts.push_back("size " + std::to_string(found.size) + " bytes, was " + std::to_string(read.size));
    }
    if (found.mtime_ns != read.mtime_ns) {
        parts.emplace_back("modified");
    }
    std::string out;
    for (const std::string& p : parts) {
        out += (out.empty() ? "" : "; ") + p;
    }
    return out;
}

InputFate Handover::remove_input() {
    InputFate fate;
    fate.read = input_identity_;
    std::optional<os::FileStatus> entry;
    try {
        entry = os::link_status(input_);
    } catch (const IoError& e) {
        take_back(e.what());
    }
    if (!entry) {
        // Gone already: nothing of the user's is left to remove.
        drop_record();
        fate.kind = InputFate::Kind::Gone;
        return fate;
    }
    if (entry->identity != input_identity_) {
        // Both stay: the output holds what was read, the input what was saved since. The job's
        // account says so; it is never a plain success.
        log_warning("Input changed while it was processed; kept: %s", input_);
        drop_record();
        fate.kind = InputFate::Kind::Kept;
        fate.found = entry->identity;
        return fate;
    }
    std::filesystem::path moved;
    try {
        moved = move_into_tmp_secure(input_, folder_);
    } catch (const std::exception& e) {
        take_back(e.what());
    }
    try {
        remove_from_tmp_secure(moved);
    } catch (const std::exception& e) {
        // Out of the user's tree already; the cleaning of the working folders deletes it.
        log_debug("Not deleted yet: %s (%s)", moved, e);
    }
    drop_record();
    return fate;
}

}  // namespace quillvane
