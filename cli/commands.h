// The four commands of quillvane-cli over the jobs and engine layers. Each returns the exit status.
#pragma once

#include "cli/options.h"

namespace quillvane::cli {

// Runs a parsed command line (not HELP or VERSION): checks every PATH and the secret first, so that a
// set-up problem touches nothing, then processes the PATHs in order and reports. Never throws.
int run_command(const CliOptions& options);

}  // namespace quillvane::cli
