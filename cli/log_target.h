// Where --log may write: never into a file the job reads or writes, nor into a secret the run reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillvane::cli {

// What a run reads or writes besides its log.
struct LogNeighbours {
    std::vector<std::filesystem::path> job_folders;  // each job's folder (a single file's folder included)
    std::vector<std::filesystem::path> job_files;    // the files named as PATH
    std::vector<std::filesystem::path> secrets;      // the key file, the password file
};

// Why `log` must not be the run log, or nothing when it may: it is (or is another name of) a secret
// or a PATH; or it lies inside a job folder and is not that folder's own "quillvane.log" (which every
// job leaves alone), so that a job would encrypt, decrypt or tidy it while it is written.
std::optional<std::string> log_target_conflict(const std::filesystem::path& log, const LogNeighbours& n);

}  // namespace quillvane::cli
