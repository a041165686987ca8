// The exit status of quillvane-cli, one meaning each, and the failures that end a run before any file.
#pragma once

#include <stdexcept>

namespace quillvane::cli {

inline constexpr int EXIT_ALL_OK = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;  // bad option, missing folder, unreadable key, no secret
inline constexpr int EXIT_INTERRUPTED = 130;

// A usage or set-up problem: one line for the user, exit 2, nothing has been touched.
class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An interrupt arrived before any file was touched (for instance at the password prompt).
class SetupInterrupted : public std::exception {};

}  // namespace quillvane::cli
