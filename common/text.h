// Paths as UTF-8 text and back: the one conversion every layer uses for messages and names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillvane {

inline std::string path_utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

inline std::filesystem::path path_from_utf8(std::string_view s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// The final component of a path as text.
inline std::string file_name_utf8(const std::filesystem::path& p) {
    return path_utf8(p.filename());
}

}  // namespace quillvane
