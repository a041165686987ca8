// Secure random bytes from the operating system, and the random identifiers built on them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillvane {

// Fills `out` from the OS CSPRNG (getrandom, BCryptGenRandom); InternalError when it cannot.
void os_random_bytes(std::span<std::uint8_t> out);

// A fresh version-4 identifier as 32 lower-case hexadecimal digits.
std::string random_hex_id();

}  // namespace quillvane
