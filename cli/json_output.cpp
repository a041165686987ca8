// Writing JSON lines that every parser accepts, whatever bytes the names hold.
#include "cli/json_output.h"

#include <cstdio>

#include "common/text.h"
#include "common/unicode.h"

namespace quillvane::cli {

// Builds JSON objects from raw byte strings and prints them one per line. The raw bytes go into
// the object unchanged; the hex copy is added here, while invalid sequences are replaced only when
// print_json_line dumps the object.
void put_text(Json& object, const std::string& key, const std::string& bytes) {
    object[key] = bytes;
    if (!is_valid_utf8(bytes)) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(bytes.size() * 2);
        for (const char c : bytes) {
            // char may be signed; unsigned, byte 0xE9 indexes 14 and 9 and gives "e9".
            const auto b = static_cast<unsigned char>(c);
            hex += digits[b >> 4];
            hex += digits[b & 0xF];
        }
        object[key + "_hex"] = hex;
    }
}

void put_path(Json& object, const std::string& key, const std::filesystem::path& path) {
    put_text(object, key, path_utf8(path));
}

void print_json_line(const Json& object) {
    const std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace quillvane::cli
