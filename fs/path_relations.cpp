// Path relations by platform: one parser of path forms and the comparisons built on it.
#include "fs/path_relations.h"

#include <algorithm>

#include "common/text.h"
#include "common/unicode.h"
#include "fs/platform.h"

namespace quillvane {

namespace {

// A path split as written: its root and its components, without empty and "." ones. On Windows both
// separators are taken and the root is written with backslashes.
struct Split {
    std::string root;
    std::vector<std::string> parts;
};

// Takes the next component off the front of `s`, up to a backslash or the end.
std::string take_component(std::string& s) {
    const std::size_t cut = s.find('\\');
    std::string part = s.substr(0, cut);
    s.erase(0, cut == std::string::npos ? s.size() : cut + 1);
    return part;
}

// The root of a Windows path, taken off the front of `s` (backslashes only).
std::string take_windows_root(std::string& s) {
    if (s.starts_with("\\\\?\\UNC\\")) {
        s.erase(0, 8);
    } else {
        if (s.starts_with("\\\\?\\")) {
            s.erase(0, 4);
        }
        if (!s.starts_with("\\\\")) {
            if (s.size() >= 3 && s[1] == ':' && s[2] == '\\') {
                std::string root = s.substr(0, 3);
                s.erase(0, 3);
                return root;
            }
            if (s.starts_with("\\")) {
                // Rooted without a drive: the current drive's root.
                s.erase(0, 1);
                return "\\";
            }
            // Relative, also a drive-relative "c:x".
            return {};
        }
        s.erase(0, 2);
    }
    // A share: server and share name belong to the root.
    std::string root = "\\\\";
    for (int i = 0; i < 2; ++i) {
        root.append(take_component(s));
        root.push_back('\\');
    }
    return root;
}

Split split(std::string_view text, Platform platform) {
    Split out;
    std::string s(text);
    char sep = '/';
    if (platform == Platform::Windows) {
        sep = '\\';
        std::replace(s.begin(), s.end(), '/', '\\');
        out.root = take_windows_root(s);
    } else if (s.starts_with("/")) {
        out.root.assign(1, '/');
    }
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(sep, start);
        if (end == std::string::npos) {
            end = s.size();
        }
        std::string part = s.substr(start, end - start);
        if (!part.empty() && part != ".") {
            out.parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return out;
}

// Windows file names are compared ignoring letter case.
std::string folded(std::string text, Platform platform) {
    return platform == Platform::Windows ? utf8_lower(text) : text;
}

PathForm form_of(const Split& s, Platform platform) {
    PathForm f;
    f.root = folded(s.root, platform);
    f.parts.reserve(s.parts.size());
    for (const std::string& part : s.parts) {
        f.parts.push_back(folded(part, platform));
    }
    return f;
}

bool has_parent_step(const PathForm& f) {
    return std::find(f.parts.begin(), f.parts.end(), "..") != f.parts.end();
}

// `folder`'s root and components begin `p`'s.
bool begins_with(const PathForm& p, const PathForm& folder) {
    return p.root == folder.root && p.parts.size() >= folder.parts.size() &&
           std::equal(folder.parts.begin(), folder.parts.end(), p.parts.begin());
}

}  // namespace

PathForm path_form(std::string_view path_text, Platform platform) {
    return form_of(split(path_text, platform), platform);
}

std::string path_key(const std::filesystem::path& p, Platform platform) {
    const PathForm f = path_form(path_utf8(p), platform);
    const char sep = platform == Platform::Windows ? '\\' : '/';
    std::string key = f.root;
    for (std::size_t i = 0; i < f.parts.size(); ++i) {
        if (i > 0) {
            key += sep;
        }
        key += f.parts[i];
    }
    return key.empty() ? std::string(".") : key;
}

bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b, Platform platform) {
    return path_form(path_utf8(a), platform) == path_form(path_utf8(b), platform);
}

bool path_inside(const std::filesystem::path& p, const std::filesystem::path& folder, Platform platform) {
    const PathForm pf = path_form(path_utf8(p), platform);
    const PathForm ff = path_form(path_utf8(folder), platform);
    // Strictly below: an entry cannot take the place of the folder itself.
    return pf.parts.size() > ff.parts.size() && begins_with(pf, ff) && !has_parent_step(pf);
}

bool path_within(const std::filesystem::path& p, const std::filesystem::path& folder, Platform platform) {
    return path_equal(p, folder, platform) || path_inside(p, folder, platform);
}

std::optional<std::vector<std::filesystem::path>> parts_below(const std::filesystem::path& p,
                                                              const std::filesystem::path& folder,
                                                              Platform platform) {
    const Split ps = split(path_utf8(p), platform);
    if (!begins_with(form_of(ps, platform), path_form(path_utf8(folder), platform))) {
        return std::nullopt;
    }
    const std::size_t skip = split(path_utf8(folder), platform).parts.size();
    std::vector<std::filesystem::path> below;
    for (std::size_t i = skip; i < ps.parts.size(); ++i) {
        below.push_back(path_from_utf8(ps.parts[i]));
    }
    return below;
}

bool same_name(std::string_view a, std::string_view b, Platform platform) {
    return folded(std::string(a), platform) == folded(std::string(b), platform);
}

std::filesystem::path resolved_for_compare(const std::filesystem::path& p) {
    try {
        return os::resolve(p);
    } catch (const std::exception&) {
    }
    try {
        return os::absolute(p);
    } catch (const std::exception&) {
    }
    return p;
}

bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b, Platform platform) {
    return path_equal(resolved_for_compare(a), resolved_for_compare(b), platform);
}

}  // namespace quillvane
