/*
 * Converts hex text to bytes and back for the tests, high nibble first, reading either letter case
 * but writing lowercase.
 */
#include "engine/support_hex.h"

#include <stdexcept>

namespace quillvane::test {

Bytes unhex(std::string_view hex) {
    // With an even length, `hex[i + 1]` below stays inside the text; an empty text gives no bytes.
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd hex length");
    }
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<std::uint8_t>(c - 'A' + 10);
        throw std::invalid_argument("bad hex digit");
    };
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // "3f" gives 3 << 4 = 48, then 48 | 15 = 63.
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

std::string hex(ByteView bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0F]);
    }
    return out;
}

}  // namespace quillvane::test
