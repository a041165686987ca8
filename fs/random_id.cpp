/*
 * Draws 16 bytes from os::random_bytes, fixes the version and variant bits, and spells each byte
 * as two digits, giving 32 characters without hyphens.
 */
#include "fs/random_id.h"

#include <array>

#include "fs/system.h"

namespace quillvane {

std::string random_hex_id() {
    std::array<std::uint8_t, 16> b{};
    os::random_bytes(b);
    // For example, 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (std::uint8_t v : b) {
        out.push_back(HEX[v >> 4]);
        out.push_back(HEX[v & 0x0F]);
    }
    return out;
}

}  // namespace quillvane
