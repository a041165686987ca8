// Random identifiers from the operating system's secure random source.
#pragma once

#include <string>

namespace quillvane {

// A fresh version-4 identifier as 32 lower-case hexadecimal digits.
std::string random_hex_id();

}  // namespace quillvane
