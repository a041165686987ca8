// The hand-over from an input to the new output that replaces it in the same folder: journaled
// publish, checked folder sync, then the removal of the input only if it is still the file that was
// read. Either the output takes the input's place, or the input stays as it was and the output goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fs/durable.h"
#include "fs/platform.h"

namespace quillvane {

// What became of the input once its output was published.
struct InputFate {
    enum class Kind {
        Removed,  // it was the file that was read, and it is gone
        Gone,     // someone else removed it already
        Kept,     // it changed since it was read: it stays beside the output
    };
    Kind kind = Kind::Removed;
    os::FileIdentity read;   // the input as it was read
    os::FileIdentity found;  // Kept: the entry under the input's name at the end

    // Kept: what differs between the two, for a report: "size 120 bytes, was 100; modified".
    std::string change() const;
};

class Handover {
  public:
    // `input_identity` is what the descriptor that was read saw; `what` names the job in failure texts
    // ("encryption", "decryption").
    Handover(std::filesystem::path input, os::FileIdentity input_identity, std::string what);
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    // A record still held (a hand-over abandoned between its steps) is left for the recovery.
    ~Handover() = default;

    // Journals the intent, renames the finished `out` onto `destination` (never replacing an entry)
    // and forces the folder to disk. False when the name is taken: nothing changed. IoError: nothing
    // changed either (a published output whose folder could not be synced is taken back first), unless
    // the text says both files are kept.
    bool publish(DurableOutput& out, const std::filesystem::path& destination);

    // After publish(): the input goes when its entry is still the file that was read; a changed input
    // is kept beside the output with a WARNING, and that counts as done. When the input cannot be
    // removed, the output is taken back and IoError "Could not remove the original after <what>: ...".
    InputFate remove_input();

    const std::filesystem::path& input() const { return input_; }

  private:
    [[noreturn]] void take_back(const std::string& reason);
    void drop_record() noexcept;

    std::filesystem::path input_;
    std::filesystem::path folder_;
    os::FileIdentity input_identity_;
    std::string what_;
    std::optional<std::filesystem::path> record_;
    std::optional<std::filesystem::path> output_;
};

}  // namespace quillvane
