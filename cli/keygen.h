// quillvane-cli keygen FILE: a new key file, written as the window writes one.
#pragma once

#include "cli/options.h"

namespace quillvane::cli {

// Writes a new random key to the one PATH, never over an existing entry, and reports where it is: the
// path on standard output (a JSON object with --json), the advice to keep it safe on standard error.
// Returns the exit status; a taken name or a failed write is a set-up error (exit 2, nothing left).
int run_keygen(const CliOptions& options);

}  // namespace quillvane::cli
