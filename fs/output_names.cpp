// Cleaning, fitting, de-duplicating and confining the names of decrypted files.
#include "fs/output_names.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/errors.h"
#include "common/names.h"
#include "common/text.h"
#include "common/unicode.h"
#include "fs/path_relations.h"
#include "fs/platform.h"
#include "fs/random_id.h"

namespace quillvane {

namespace {

using namespace output_names_internal;

std::u32string cps_of(std::string_view s) {
    return utf8_to_code_points(s);
}
std::string utf8_of(std::u32string_view s) {
    return code_points_to_utf8(s);
}

std::string nfc_or_same(std::string_view s) {
    std::optional<std::string> n = utf8_nfc(s);
    return n ? *n : std::string(s);
}

// Printable as a file-name character: every category except Other (Cc Cf Cs Co Cn) and Separator
// (Zs Zl Zp), with the plain space as the one separator that stays.
bool is_printable(char32_t c) {
    if (c == U' ') {
        return true;
    }
    const char* cat = general_category(c);
    return cat[0] != 'C' && cat[0] != 'Z';
}

void strip_spaces(std::u32string& s) {
    const std::size_t first = s.find_first_not_of(U' ');
    if (first == std::u32string::npos) {
        s.clear();
        return;
    }
    s.erase(s.find_last_not_of(U' ') + 1);
    s.erase(0, first);
}

void rstrip_dots_spaces(std::u32string& s) {
    const std::size_t last = s.find_last_not_of(U" .");
    s.erase(last == std::u32string::npos ? 0 : last + 1);
}

std::u32string lstrip_dots(std::u32string_view s) {
    const std::size_t first = s.find_first_not_of(U'.');
    return first == std::u32string_view::npos ? std::u32string() : std::u32string(s.substr(first));
}

// A device name, also when an extension follows it ("con.tar" opens the console as surely as
// "con" does) and in its superscript-digit forms (COM¹, LPT³).
bool is_reserved_word(const std::u32string& word) {
    std::u32string base = word.substr(0, word.find(U'.'));
    const std::size_t last = base.find_last_not_of(U' ');
    base.erase(last == std::u32string::npos ? 0 : last + 1);
    if (base.empty()) {
        return false;
    }
    const std::string upper = utf8_upper(utf8_of(base));
    if (std::find(WIN_RESERVED.begin(), WIN_RESERVED.end(), upper) != WIN_RESERVED.end()) {
        return true;
    }
    for (std::string_view sup : {"\u00B9", "\u00B2", "\u00B3"}) {
        for (std::string_view dev : {"COM", "LPT"}) {
            if (upper == std::string(dev) + std::string(sup)) {
                return true;
            }
        }
    }
    return false;
}

// The Windows rules of one value: no trailing dots or spaces, no bare device name.
void apply_windows_rules(std::u32string& value, bool is_ext) {
    rstrip_dots_spaces(value);
    const std::u32string word = is_ext ? lstrip_dots(value) : value;
    if (is_reserved_word(word)) {
        value.insert(value.begin(), U'_');
    }
}

std::string random_digits(std::int64_t count) {
    if (count <= 0) {
        return {};
    }
    return random_hex_id().substr(0, static_cast<std::size_t>(count));
}

std::int64_t len_of(std::string_view s) {
    return static_cast<std::int64_t>(code_point_count(s));
}

// A stem cut to `keep` characters around "...", or replaced by random digits when 8 or fewer could
// be kept; then the suffix, the dot and the extension.
std::string shorten(std::string_view stem, std::int64_t keep, std::string_view suffix, std::string_view dot,
                    std::string_view ext) {
    std::string out;
    if (keep <= 8) {
        out = random_digits(keep);
    } else {
        const std::u32string s = cps_of(stem);
        const auto head = static_cast<std::size_t>(keep / 2);
        const auto tail = static_cast<std::size_t>(keep - keep / 2);
        out = utf8_of(std::u32string_view(s).substr(0, head)) + "..." +
              utf8_of(std::u32string_view(s).substr(s.size() - tail));
    }
    out += suffix;
    out += dot;
    out += ext;
    return out;
}

std::int64_t name_budget(std::int64_t folder_len, std::int64_t reserved) {
    return std::max<std::int64_t>(static_cast<std::int64_t>(MIN_NAME_BUDGET),
                                  static_cast<std::int64_t>(WIN_PATH_BUDGET) - folder_len - reserved);
}

// The folder and the name of a path as the name rules see them (a trailing separator ignored).
std::pair<std::filesystem::path, std::string> split_folder_name(std::filesystem::path p) {
    if (!p.has_filename() && p.has_relative_path()) {
        p = p.parent_path();
    }
    return {p.parent_path(), file_name_utf8(p)};
}

// One component that names an entry of its folder: not empty, not "." or "..", no separator.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// No entry of any kind has the name; false also when that cannot be told.
bool is_free(const std::filesystem::path& p) {
    try {
        return !os::entry_exists(p);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string sanitize_header_component(std::string_view val, std::size_t max_len, bool is_ext,
                                      Platform platform) {
    const bool win = platform == Platform::Windows;
    std::u32string v = cps_of(nfc_or_same(val));
    std::erase_if(v, [](char32_t c) { return !is_printable(c); });
    strip_spaces(v);
    std::erase_if(v, [win](char32_t c) {
        return win ? (c < 0x80 && WIN_FORBIDDEN.find(static_cast<char>(c)) != std::string_view::npos)
                   : c == U'/';
    });
    if (win) {
        apply_windows_rules(v, is_ext);
    }
    std::u32string out = is_ext ? lstrip_dots(v) : v;
    if (out.size() > max_len) {
        out.resize(max_len);
        // A cut may end on a dot or a space, or leave a bare device name; Windows would change
        // such a name on its own, so the rules apply again.
        if (win) {
            apply_windows_rules(out, false);
            out.resize(std::min(out.size(), max_len));
        }
    }
    if (is_ext) {
        return out.empty() ? std::string() : "." + utf8_of(out);
    }
    return utf8_of(out);
}

std::pair<std::string, std::string> sanitize_header_name_ext(std::string_view name, std::string_view ext,
                                                             Platform platform) {
    std::string clean_name = sanitize_header_component(name, MAX_NAME_LEN, false, platform);
    std::string clean_ext =
        ext.empty() ? std::string() : sanitize_header_component(ext, MAX_EXT_LEN, true, platform);
    if (clean_name.empty()) {
        clean_name = "file";
    }
    return {std::move(clean_name), std::move(clean_ext)};
}

LastDotSplit split_last_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {std::string(name), {}, {}};
    }
    return {std::string(name.substr(0, dot)), ".", std::string(name.substr(dot + 1))};
}

std::string fit_name_to_bytes(std::string_view stem, std::string_view suffix, std::string_view dot,
                              std::string_view ext, std::size_t limit) {
    std::string name = std::string(stem) + std::string(suffix) + std::string(dot) + std::string(ext);
    if (name.size() <= limit) {
        return name;
    }
    constexpr std::int64_t MARKER = 3;
    const std::int64_t room =
        static_cast<std::int64_t>(limit) - static_cast<std::int64_t>(suffix.size() + dot.size() + ext.size());
    const std::int64_t keep = room - MARKER;
    if (keep <= 8 && !(dot.empty() && ext.empty()) && suffix.size() + 12 < limit) {
        // What follows the last dot is too long to be an extension that must stay whole: the name is
        // shortened as one, and still fits.
        return fit_name_to_bytes(std::string(stem) + std::string(dot) + std::string(ext), suffix, "", "",
                                 limit);
    }
    std::string out;
    if (keep <= 8) {
        out = random_digits(std::min<std::int64_t>(room, 32));
    } else {
        // Whole code points only: a cut inside one would leave a name that is not text.
        const std::u32string s = cps_of(stem);
        const auto head_bytes = static_cast<std::size_t>(keep / 2);
        const auto tail_bytes = static_cast<std::size_t>(keep - keep / 2);
        std::string head;
        for (const char32_t c : s) {
            const std::string one = utf8_of(std::u32string_view(&c, 1));
            if (head.size() + one.size() > head_bytes) {
                break;
            }
            head += one;
        }
        std::string tail;
        for (auto it = s.rbegin(); it != s.rend(); ++it) {
            const char32_t c = *it;
            const std::string one = utf8_of(std::u32string_view(&c, 1));
            if (tail.size() + one.size() > tail_bytes) {
                break;
            }
            tail.insert(0, one);
        }
        out = head + "..." + tail;
    }
    out += suffix;
    out += dot;
    out += ext;
    return out;
}

std::string fit_base_to_path_budget(const std::filesystem::path& dirpath, std::string_view base,
                                    std::size_t extra_suffix_len, Platform platform) {
    std::string b = nfc_or_same(base);
    if (platform != Platform::Windows) {
        const std::size_t limit = IS_WIN ? POSIX_NAME_MAX : os::name_max_bytes(dirpath);
        // Room for a conflict suffix is kept only in a name that has to be shortened anyway.
        const std::size_t budget = limit > 2 * extra_suffix_len ? limit - extra_suffix_len : limit;
        if (b.size() <= limit) {
            return b;
        }
        const LastDotSplit s = split_last_dot(b);
        return fit_name_to_bytes(s.stem, "", s.dot, s.ext, budget);
    }
    const std::int64_t folder_len = len_of(path_utf8(dirpath)) + 1;
    const std::int64_t budget = name_budget(folder_len, static_cast<std::int64_t>(extra_suffix_len));
    if (len_of(b) <= budget) {
        return b;
    }
    const LastDotSplit s = split_last_dot(b);
    const std::int64_t keep = budget - len_of(s.dot) - len_of(s.ext);
    return shorten(s.stem, keep, "", s.dot, s.ext);
}

std::string fit_with_suffix(std::string_view folder_text, std::string_view stem, std::string_view suffix,
                            std::string_view dot, std::string_view ext, Platform platform,
                            std::size_t name_max) {
    if (platform != Platform::Windows) {
        return fit_name_to_bytes(stem, suffix, dot, ext, name_max);
    }
    std::string name = std::string(stem) + std::string(suffix) + std::string(dot) + std::string(ext);
    const std::int64_t budget = name_budget(len_of(folder_text) + 1, 0);
    if (len_of(name) <= budget) {
        return name;
    }
    const std::int64_t keep = budget - len_of(suffix) - len_of(dot) - len_of(ext);
    return shorten(stem, keep, suffix, dot, ext);
}

std::filesystem::path join_name(const std::filesystem::path& folder, std::string_view name) {
    if (name == ".") {
        return folder.empty() ? std::filesystem::path(".") : folder;
    }
    return folder.empty() ? path_from_utf8(name) : folder / path_from_utf8(name);
}

std::filesystem::path next_nonconflicting_path(const std::filesystem::path& p, Platform platform) {
    const auto [folder, name] = split_folder_name(p);
    const LastDotSplit s = split_last_dot(name);
    const std::string folder_text = folder.empty() ? std::string(".") : path_utf8(folder);
    const std::size_t name_max = platform == Platform::Posix && !IS_WIN
                                     ? os::name_max_bytes(folder.empty() ? "." : folder)
                                     : POSIX_NAME_MAX;
    std::filesystem::path candidate =
        join_name(folder, fit_with_suffix(folder_text, s.stem, "", s.dot, s.ext, platform, name_max));
    // Any entry takes a name, a link too, dangling or looping: the publish will not replace it.
    for (std::uint64_t n = 1; os::entry_exists(candidate); ++n) {
        if (n > MAX_CONFLICT_NUMBER) {
            throw IoError("No free name for: " + path_display(p));
        }
        const std::string suffix = " (" + std::to_string(n) + ")";
        candidate =
            join_name(folder, fit_with_suffix(folder_text, s.stem, suffix, s.dot, s.ext, platform, name_max));
    }
    return candidate;
}

std::filesystem::path ensure_within(const std::filesystem::path& base_dir,
                                    const std::filesystem::path& candidate, Platform platform) {
    const std::string candidate_name = split_folder_name(candidate).second;
    const std::filesystem::path chosen =
        candidate.is_absolute() ? candidate : join_name(base_dir, candidate_name);
    if (platform == Platform::Posix && !IS_WIN && !base_dir.empty() && is_plain_name(candidate_name) &&
        chosen == join_name(base_dir, candidate_name) && is_free(chosen)) {
        // A plain name joined to the folder, with no entry of that name: whatever the folder's path
        // resolves to, the name resolves to an entry directly inside it. Resolving both paths (a
        // status for every component of each) would only say the same.
        return chosen;
    }
    const std::filesystem::path base = resolved_for_compare(base_dir);
    if (path_inside(resolved_for_compare(chosen), base, platform)) {
        return chosen;
    }
    std::string name;
    try {
        name = random_hex_id();
    } catch (const std::exception&) {
        name = "file";
    }
    name += suffix_of(candidate_name);
    return next_nonconflicting_path(path_from_utf8(path_key(base, platform)) / path_from_utf8(name),
                                    platform);
}

}  // namespace quillvane
