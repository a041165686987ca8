// Restricting what the system creates to its owner: permission bits on POSIX systems, access-control
// lists rewritten with icacls on Windows. Hardening is best effort: it logs and never fails its caller.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"

namespace quillvane {

// Hardens one existing file (is_dir false) or folder (is_dir true). Raises nothing.
void secure_path(const std::filesystem::path& path, bool is_dir);

// Hardens, as folders, the first component named "backup" (any letter case) of `dst_parent` and
// every existing folder below it down to `dst_parent`, shortest first. IoError only when testing a
// prefix fails other than by its absence.
void secure_backup_chain(const std::filesystem::path& dst_parent);

// Clears the write bits of owner, group and others (on Windows: sets the read-only attribute).
// Raises nothing.
void set_file_readonly(const std::filesystem::path& path);

// The pieces behind secure_path and their test seams.
namespace internal {

// chmod 0700 (folder) or 0600 (file), every time.
void secure_posix(const std::filesystem::path& path, bool is_dir);
// icacls once per resolved path and kind in a process.
void secure_windows(const std::filesystem::path& path, bool is_dir);

// The exact icacls argument list for one path: 11 arguments for a file, 13 for a folder.
std::vector<std::string> icacls_args(std::string_view path_text, bool is_dir, std::string_view user_fq);
// Runs icacls for one path and logs the outcome; skips (with a warning) without a user name.
void run_icacls_batched(const std::filesystem::path& path, bool is_dir,
                        const std::optional<std::string>& user_fq);

// get_whoami() for this platform.
std::optional<std::string> whoami_cached();

}  // namespace internal

// The current user's "DOMAIN\account" as whoami prints it, trimmed; computed once per process, an
// absent result included. Absent on other platforms.
std::optional<std::string> get_whoami(Platform platform = HOST_PLATFORM);

struct RunResult {
    int exit_code = 0;
    std::string out;  // standard output, UTF-8 (undecodable bytes become U+FFFD)
    std::string err;  // standard error, the same
};

// The platform's runner behind internal::run_silent, outputs as raw bytes.
RunResult run_silent_raw(const std::vector<std::string>& args);

namespace internal {

// Runs a program (argument list, no shell, found through the search path) without a console window,
// waits for it, and captures both outputs. A non-zero exit code is a result; IoError when the
// program cannot be started.
RunResult run_silent(const std::vector<std::string>& args);

// Test seams: replace the raw runner (an empty function restores the real one), and forget the
// process-wide user name and the two sets of hardened paths.
using ProcessRunner = std::function<RunResult(const std::vector<std::string>&)>;
void set_process_runner_for_tests(ProcessRunner runner);
void reset_permission_state_for_tests();

}  // namespace internal

}  // namespace quillvane
