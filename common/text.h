// Paths as UTF-8 text and back: the one conversion every layer uses for messages and names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/unicode.h"

namespace quillvane {

// On Windows a name may hold an unpaired surrogate, which has no UTF-8 form: such a path comes back
// with the surrogate escaped ("\\uD800") instead of failing, so that one odd name never stops a job.
inline std::string path_utf8(const std::filesystem::path& p) {
#ifdef _WIN32
    const std::wstring& wide = p.native();
    const std::u16string_view units(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
    if (!is_valid_utf16(units)) {
        return utf16_to_utf8_escaped(units);
    }
#endif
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

// A path as message text: on POSIX every byte that is not part of well-formed UTF-8 is written as
// "\\xNN", so that a log line or a status message is always text.
inline std::string path_display(const std::filesystem::path& p) {
    return escape_ill_formed_utf8(path_utf8(p));
}

// Whether the final component of `p` is text: well-formed UTF-8 on POSIX, UTF-16 without an unpaired
// surrogate on Windows. Only such a name can be stored in a container and given back.
inline bool file_name_is_text(const std::filesystem::path& p) {
#ifdef _WIN32
    const std::wstring& wide = p.filename().native();
    return is_valid_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
#else
    return is_valid_utf8(p.filename().native());
#endif
}

}  // namespace quillvane
