// How paths relate, by the rules of one platform: whether one lies inside a folder, whether two are
// equal, whether two name the same entry. These rules confine outputs and keep the program's own files
// out of a job, so every caller takes them from here.
//
// POSIX compares components exactly. Windows ignores letter case, takes either separator, and knows
// drive letters, UNC shares and the "\\?\" prefixes. The platform is a parameter, so the Windows rules
// run anywhere. Everything but same_entry() is lexical: nothing is resolved.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"

namespace quillvane {

// A path as the relations compare it.
struct PathForm {
    // "/" (POSIX), or "c:\", "\\server\share\" or "\" (Windows); empty for a relative path, such as a
    // drive-relative "c:x". Windows roots are in lower case with backslashes.
    std::string root;
    // The components without empty and "." ones, ".." kept as written. On Windows in lower case.
    std::vector<std::string> parts;

    bool operator==(const PathForm&) const = default;
};

PathForm path_form(std::string_view path_text, Platform platform);

// The text every path equal to `p` shares: the root followed by the components, joined by the
// platform's separator. A key for sets of paths, and an absolute path itself when `p` is one.
std::string path_key(const std::filesystem::path& p, Platform platform);

// The same path as written: same root and same components (on Windows in any letter case).
bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b, Platform platform);

// `p` lies strictly below `folder`: their roots agree (two relative paths are taken from the same
// folder), `folder`'s components begin `p`'s, and `p` has no ".." (it might climb back out).
bool path_inside(const std::filesystem::path& p, const std::filesystem::path& folder, Platform platform);

// `p` is `folder` or lies inside it.
bool path_within(const std::filesystem::path& p, const std::filesystem::path& folder, Platform platform);

// The components of `p` below `folder`, as written (not case-folded, ".." kept), when `folder`'s root
// and components begin `p`; no value otherwise. Empty when the two are equal.
std::optional<std::vector<std::filesystem::path>> parts_below(const std::filesystem::path& p,
                                                              const std::filesystem::path& folder,
                                                              Platform platform);

// Two single names (components) are the same name on this platform.
bool same_name(std::string_view a, std::string_view b, Platform platform);

// `p` made absolute with links followed as far as it exists; when that fails the plain absolute form,
// and when even that fails `p` as given. The form in which paths are compared as entries.
std::filesystem::path resolved_for_compare(const std::filesystem::path& p);

// The two paths name the same entry: equal once both are resolved.
bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b, Platform platform);

}  // namespace quillvane
