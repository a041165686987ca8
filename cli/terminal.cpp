// What both platforms' terminal readers share.
#include "cli/terminal.h"

namespace quillvane::cli {

SecretBytes _secret_from_line(std::vector<std::uint8_t>& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    SecretBytes out(std::span<const std::uint8_t>(line.data(), line.size()));
    line.resize(line.capacity());
    secure_wipe(line.data(), line.size());
    return out;
}

}  // namespace quillvane::cli
