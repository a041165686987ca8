// What became of one file beyond its output path, as plain data for the job's account: an input kept
// because it changed while it was read, and a decrypted file written under another name than the one
// stored.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane {

// The input changed while it was read: the output holds the version that was read, and the input stays
// beside it as it is now, so that neither version is lost.
struct KeptInput {
    std::filesystem::path input;
    std::string change;  // what differs: "size 120 bytes, was 100; modified"
};

// Why a decrypted file's name differs from the name stored in its container.
enum class RenameCause {
    Cleaned,    // characters a name may not hold here were dropped (spaces at the ends, tabs, "/", ...)
    Shortened,  // cut to fit the path length limit
    Taken,      // another file has the name: " (n)" was added
    Confined,   // the name led out of the container's folder: a random name inside it was taken
};

// The cause in plain words: "not allowed on this system".
std::string_view rename_cause_text(RenameCause cause);

struct NameChange {
    // The name the container asks for (its stored name and extension as stored, or, when it stores
    // none, its own name without ".enc") and the name the file was written under.
    std::string stored;
    std::string written;
    std::vector<RenameCause> causes;  // each once, in the order they applied

    // The causes in plain words, joined by "; ".
    std::string why() const;
};

}  // namespace quillvane
