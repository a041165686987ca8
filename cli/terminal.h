// The few terminal and descriptor calls of the command line, behind one small interface: POSIX and
// Windows implementations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/secret.h"

namespace quillvane::cli {

// One line read from descriptor `fd` (without its line break; a final CR is dropped too), or up to the
// end of the input. No value when the descriptor cannot be read. Reads byte by byte, so nothing after
// the line is consumed. SetupInterrupted once an interrupt (InterruptWatch) has arrived, also while
// the descriptor has nothing to read.
std::optional<SecretBytes> read_secret_line(int fd);

enum class PromptResult { OK, NO_TERMINAL, INTERRUPTED };

// Asks on the controlling terminal (not standard input) with echo off. NO_TERMINAL when the process has
// none; INTERRUPTED when a signal arrived while waiting (echo is restored either way).
PromptResult prompt_secret(const std::string& prompt, SecretBytes& out);

// The line read (a final CR dropped) as a secret; the buffer is wiped, spare capacity included.
SecretBytes _secret_from_line(std::vector<std::uint8_t>& line);

// Removes a variable from the process's environment.
void remove_environment_variable(const char* name);

// Whether standard error is a terminal, and its width in columns (80 when unknown).
bool stderr_is_terminal();
int stderr_columns();

}  // namespace quillvane::cli
