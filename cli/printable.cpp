// Escaping of control characters and invalid UTF-8 for the terminal.
#include "cli/printable.h"

#include <cstdio>
#include <string_view>

#include "common/unicode.h"

namespace quillvane::cli {

namespace {

// Length in bytes of the valid UTF-8 sequence that starts `s` at `i`, or 0.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length: 0xC3 shifted right by 5 is 6, so two bytes. A
    // continuation byte (0x80 to 0xBF) matches no case and gives 0.
    const std::size_t len = b0 < 0x80           ? 1
                            : (b0 >> 5) == 0x6  ? 2
                            : (b0 >> 4) == 0xE  ? 3
                            : (b0 >> 3) == 0x1E ? 4
                                                : 0;
    if (len == 0 || i + len > s.size()) {
        return 0;
    }
    return is_valid_utf8(std::string_view(s).substr(i, len)) ? len : 0;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8_sequence(text, i);
        const auto b0 = static_cast<unsigned char>(text[i]);
        const bool c0 = len == 1 && (b0 < 0x20 || b0 == 0x7F);
        // C1 controls, U+0080 to U+009F, are encoded as 0xC2 followed by 0x80 to 0x9F; from 0xA0
        // on, the character is kept.
        const bool c1 = len == 2 && b0 == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (len == 0 || c0 || c1) {
            // An invalid byte is skipped alone, so that a valid character right after it is still
            // recognised; a C1 control has both its bytes escaped.
            const std::size_t n = len == 0 ? 1 : len;
            for (std::size_t k = 0; k < n; ++k) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X",
                              static_cast<unsigned>(static_cast<unsigned char>(text[i + k])));
                out += buf;
            }
            i += n;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

}  // namespace quillvane::cli
