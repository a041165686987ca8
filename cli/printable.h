// Text from outside (file names, arguments) made safe to show on a terminal.
#pragma once

#include <string>

namespace quillvane::cli {

// The text with every control character, C1 control and byte of invalid UTF-8 written as \xNN, so that a
// hostile file name or argument cannot move the cursor, rewrite the terminal or break a line.
std::string printable(const std::string& text);

}  // namespace quillvane::cli
