#include "jobs/selection.h"

#include <algorithm>
#include <numeric>
#include <system_error>
#include <utility>

#include "common/errors.h"
#include "common/log.h"
#include "common/names.h"
#include "common/text.h"
#include "common/unicode.h"
#include "engine/header.h"
#include "fs/backup.h"
#include "fs/durable.h"
#include "fs/path_relations.h"
#include "fs/platform.h"
#include "fs/working_folder.h"
#include "jobs/run_log.h"

namespace quillvane {

namespace fs = std::filesystem;

namespace {

// Absence of the entry, a component that is no longer a folder, or a link loop: the entry is gone.
bool is_absence(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
           ec == std::errc::too_many_symbolic_link_levels;
}

std::string failure_text(const std::error_code& ec, const fs::path& p) {
    return io_error_from_code(ec, p).what();
}

std::u32string match_form(std::string_view s, Platform platform) {
    return utf8_to_code_points(platform == Platform::Windows ? utf8_lower(s) : std::string(s));
}

// Whether `pred` holds for a segment of `p` after the components of `root`; false when `p` is not below it.
template <typename Pred>
bool any_segment_below(const fs::path& p, const fs::path& root, Pred pred) {
    const auto below = parts_below(p, root, HOST_PLATFORM);
    return below && std::any_of(below->begin(), below->end(),
                                [&](const fs::path& seg) { return pred(path_utf8(seg)); });
}

std::string lower_suffix(const fs::path& p) {
    return utf8_lower(suffix_of(file_name_utf8(p)));
}

// The program's own paths and the loaded key file, each resolved once; a path that cannot be resolved
// takes no part in the tests.
struct ResolvedExclusions {
    std::optional<fs::path> executable;
    std::optional<fs::path> start_path;
    std::optional<fs::path> resource_folder;
    std::optional<fs::path> loaded_key;
};

std::optional<fs::path> resolve_opt(const std::optional<fs::path>& p) {
    return p ? _resolve(*p) : std::nullopt;
}

ResolvedExclusions resolve_exclusions(const ProgramPaths& program, const std::optional<fs::path>& loaded_key,
                                      bool for_encrypt) {
    ResolvedExclusions out;
    out.resource_folder = resolve_opt(program.resource_folder);
    if (for_encrypt) {
        out.executable = resolve_opt(program.executable);
        out.start_path = resolve_opt(program.start_path);
        out.loaded_key = resolve_opt(loaded_key);
    }
    return out;
}

bool same_as(const fs::path& r, const std::optional<fs::path>& other) {
    return other && path_equal(r, *other, HOST_PLATFORM);
}

bool same_name_as(const fs::path& a, const std::optional<fs::path>& b) {
    return b && same_name(file_name_utf8(a), file_name_utf8(*b), HOST_PLATFORM);
}

// `f_not_link`: the caller has seen that f itself is not a symbolic link, so resolving f keeps its
// name, and f can only equal one of the program's files or the key when the names agree. Resolving
// costs a system call per path component: skip it when no test can apply.
bool admit_encrypt(const fs::path& f, const ExtFilter& exts, const ResolvedExclusions& ex, bool f_not_link) {
    const bool may_be_excluded_by_path = !f_not_link || ex.resource_folder ||
                                         same_name_as(f, ex.executable) || same_name_as(f, ex.start_path) ||
                                         same_name_as(f, ex.loaded_key);
    const fs::path r = may_be_excluded_by_path ? _resolve(f).value_or(f) : f;
    if (may_be_excluded_by_path &&
        (same_as(r, ex.executable) || same_as(r, ex.start_path) ||
         (ex.resource_folder && path_within(r, *ex.resource_folder, HOST_PLATFORM)) ||
         same_as(r, ex.loaded_key))) {
        return false;
    }
    const std::string suffix = lower_suffix(f);
    if (suffix == ENC_SUFFIX || is_run_log_name(file_name_utf8(r))) {
        return false;
    }
    return !exts || exts->contains(suffix);
}

bool admit_decrypt(const fs::path& enc, const ExtFilter& exts, const ResolvedExclusions& ex) {
    if (ex.resource_folder) {
        const fs::path r = _resolve(enc).value_or(enc);
        if (path_within(r, *ex.resource_folder, HOST_PLATFORM)) {
            return false;
        }
    }
    if (lower_suffix(enc) != ENC_SUFFIX) {
        return false;
    }
    if (!exts) {
        return true;
    }
    // A header that cannot be read passes: the container then fails on its own when decrypted.
    const std::optional<std::string> stored = peek_original_ext(enc);
    return !stored || exts->contains(*stored);
}

}  // namespace

ExtSet parse_filters(std::string_view text) {
    ExtSet out;
    std::u32string piece;
    const auto take_piece = [&] {
        if (piece.empty()) {
            return;
        }
        std::string ext = utf8_lower(code_points_to_utf8(piece));
        piece.clear();
        // "txt", ".txt", "*.txt" and ".*txt" (the placeholder's own form) all mean the suffix .txt; a
        // piece of wildcards and dots alone names no suffix and is dropped.
        ext.erase(0, std::min(ext.find_first_not_of("*."), ext.size()));
        if (ext.empty()) {
            return;
        }
        out.insert("." + ext);
    };
    for (const char32_t c : utf8_to_code_points(text)) {
        if (c == U',' || is_white_space_code_point(c)) {
            take_piece();
        } else {
            piece.push_back(c);
        }
    }
    take_piece();
    return out;
}

bool _name_matches(std::string_view name, std::string_view pattern, Platform platform) {
    const std::u32string n = match_form(name, platform);
    const std::u32string p = match_form(pattern, platform);
    // Greedy match with one backtrack point: the last "*" seen.
    std::size_t ni = 0;
    std::size_t pi = 0;
    std::size_t star = std::u32string::npos;
    std::size_t star_ni = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == n[ni]))) {
            ++ni;
            ++pi;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            star_ni = ni;
        } else if (star != std::u32string::npos) {
            pi = star + 1;
            ni = ++star_ni;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') {
        ++pi;
    }
    return pi == p.size();
}

TreeWalk::TreeWalk(fs::path folder, std::string pattern, Platform platform)
    : root_(std::move(folder)), pattern_(std::move(pattern)), platform_(platform) {}

bool TreeWalk::open_listing(const fs::path& dir, bool is_root) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        if (is_root) {
            log_warning("Skipped scanning folder %s: %s", dir, failure_text(ec, dir));
        } else {
            log_debug("Skipped branch during scan: %s", failure_text(ec, dir));
        }
        return false;
    }
    listing_.emplace(std::move(it));
    return true;
}

std::optional<fs::path> TreeWalk::next() {
    if (!started_) {
        started_ = true;
        std::error_code ec;
        if (!fs::is_directory(root_, ec)) {
            return std::nullopt;
        }
        open_listing(root_, true);
    }
    for (;;) {
        while (listing_ && *listing_ != fs::directory_iterator()) {
            const fs::directory_entry entry = **listing_;
            std::error_code ec;
            listing_->increment(ec);
            if (ec) {
                log_debug("Skipped branch during scan: %s", failure_text(ec, entry.path().parent_path()));
                listing_.reset();
            }
            std::error_code kind_ec;
            const bool is_link = entry.is_symlink(kind_ec);
            const bool enter = !is_link && !kind_ec && entry.is_directory(kind_ec) && !kind_ec &&
                               !os::is_reparse_point(entry.path());
            if (enter) {
                subfolders_.push_back(entry.path());
            }
            if (_name_matches(file_name_utf8(entry.path()), pattern_, platform_)) {
                return entry.path();
            }
        }
        // This folder is listed: its sub-folders come next, the first one on top.
        listing_.reset();
        pending_.insert(pending_.end(), subfolders_.rbegin(), subfolders_.rend());
        subfolders_.clear();
        if (pending_.empty()) {
            return std::nullopt;
        }
        const fs::path dir = std::move(pending_.back());
        pending_.pop_back();
        open_listing(dir, false);
    }
}

TreeWalk safe_rglob(const fs::path& folder, std::string_view pattern, Platform platform) {
    return TreeWalk(folder, std::string(pattern), platform);
}

bool _is_in_tmp_secure(const fs::path& p, const fs::path& root) {
    return any_segment_below(p, root, [](const std::string& seg) { return seg == TMP_SECURE_NAME; });
}

bool _is_in_backup(const fs::path& p, const fs::path& root) {
    return any_segment_below(p, root, is_backup_folder_name);
}

bool _has_multiple_hardlinks(const fs::path& p) {
    std::error_code ec;
    const std::uintmax_t n = fs::hard_link_count(p, ec);
    return !ec && n != static_cast<std::uintmax_t>(-1) && n > 1;
}

bool _extra_links_are_ours(const fs::path& p, const fs::path& root) {
    try {
        const auto st = os::link_status(p);
        if (!st || st->link_count < 2) {
            return false;
        }
        // A publish by link + unlink that was interrupted leaves the second name in the working folder
        // where the temporary was written: the job folder's (encryption) or the file's own (decryption).
        std::vector<fs::path> folders{root / TMP_SECURE_NAME};
        if (p.parent_path() != root) {
            folders.push_back(p.parent_path() / TMP_SECURE_NAME);
        }
        std::uint64_t ours = 0;
        for (const fs::path& folder : folders) {
            const auto wf = os::link_status(folder);
            if (!wf || wf->type != os::FileType::Directory) {
                continue;
            }
            for (const fs::path& entry : os::list_folder(folder)) {
                const auto e = os::link_status(entry);
                if (e && e->type == os::FileType::Regular && matches_tmp_pattern(file_name_utf8(entry)) &&
                    e->identity.device == st->identity.device && e->identity.inode == st->identity.inode) {
                    ++ours;
                }
            }
        }
        return ours == st->link_count - 1;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<fs::path> _resolve(const fs::path& p) {
    try {
        return os::resolve(p);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_run_log_name(std::string_view name) {
    const std::u32string lower = utf8_to_code_points(utf8_lower(name));
    const std::u32string base = utf8_to_code_points(RUN_LOG_FILE_NAME);
    if (lower.size() < base.size() || lower.compare(0, base.size(), base) != 0) {
        return false;
    }
    const std::u32string_view rest = std::u32string_view(lower).substr(base.size());
    if (rest.empty()) {
        return true;
    }
    return rest.size() >= 2 && rest.front() == U'.' &&
           std::all_of(rest.begin() + 1, rest.end(), [](char32_t c) { return is_digit_code_point(c); });
}

bool should_process_for_encrypt(const fs::path& f, const ExtFilter& exts,
                                const std::optional<fs::path>& loaded_key_path, const ProgramPaths& program) {
    return admit_encrypt(f, exts, resolve_exclusions(program, loaded_key_path, true), false);
}

bool should_process_for_decrypt(const fs::path& enc, const ExtFilter& exts, const ProgramPaths& program) {
    return admit_decrypt(enc, exts, resolve_exclusions(program, std::nullopt, false));
}

namespace {

// The tests of one entry found by the walk: what the job leaves alone and what it takes.
bool admit_entry(const fs::path& f, const fs::path& folder, bool encrypting, const ExtFilter& exts,
                 const ResolvedExclusions& exclusions, bool exclude_backup) {
    if (_is_in_tmp_secure(f, folder) || (exclude_backup && _is_in_backup(f, folder))) {
        log_debug("Skipped (tmp_secure/backup): %s", f);
        return false;
    }
    if constexpr (!IS_WIN) {
        // One status of the entry itself answers every question below: it is not a link, so its own
        // link count and type are those of the file.
        std::optional<os::FileStatus> st;
        try {
            st = os::link_status(f);
        } catch (const IoError& e) {
            log_debug("Error while checking symlink/reparse: %s (%s)", f, e);
            return false;
        }
        if (st && st->type == os::FileType::Symlink) {
            log_debug("Skipped (symlink): %s", f);
            return false;
        }
        if (st && st->link_count > 1 && !_extra_links_are_ours(f, folder)) {
            log_debug("Skipped (hardlink): %s", f);
            return false;
        }
        if (!st || st->type != os::FileType::Regular) {
            return false;
        }
        return encrypting ? admit_encrypt(f, exts, exclusions, true) : admit_decrypt(f, exts, exclusions);
    }
    std::error_code link_ec;
    const fs::file_status link_status = fs::symlink_status(f, link_ec);
    if (!link_ec && fs::is_symlink(link_status)) {
        log_debug("Skipped (symlink): %s", f);
        return false;
    }
    if (IS_WIN && os::is_reparse_point(f)) {
        log_debug("Skipped (reparse/junction): %s", f);
        return false;
    }
    if (link_ec && !is_absence(link_ec)) {
        log_debug("Error while checking symlink/reparse: %s (%s)", f, failure_text(link_ec, f));
        return false;
    }
    if (_has_multiple_hardlinks(f) && !_extra_links_are_ours(f, folder)) {
        log_debug("Skipped (hardlink): %s", f);
        return false;
    }
    std::error_code stat_ec;
    const fs::file_status status = fs::status(f, stat_ec);
    if (stat_ec && !is_absence(stat_ec)) {
        log_debug("Skipped (is_file/stat): %s (%s)", f, failure_text(stat_ec, f));
        return false;
    }
    if (stat_ec || !fs::is_regular_file(status)) {
        return false;
    }
    return encrypting ? admit_encrypt(f, exts, exclusions, true) : admit_decrypt(f, exts, exclusions);
}

}  // namespace

std::vector<fs::path> collect_files(Job job, const fs::path& folder, const ExtFilter& exts,
                                    const std::optional<fs::path>& loaded_key_path, bool exclude_backup,
                                    const ProgramPaths& program, const CancelCallback& cancel_cb) {
    const bool encrypting = job == Job::ENCRYPT;
    const ResolvedExclusions exclusions = resolve_exclusions(program, loaded_key_path, encrypting);
    std::vector<fs::path> selected;
    for (const fs::path& f : safe_rglob(folder, encrypting ? "*" : "*.enc")) {
        if (cancel_cb && cancel_cb()) {
            throw CancelledError();
        }
        // One entry that cannot be examined is skipped; it never ends the selection of the others.
        try {
            if (admit_entry(f, folder, encrypting, exts, exclusions, exclude_backup)) {
                selected.push_back(f);
            }
        } catch (const std::exception& e) {
            log_debug("Skipped (cannot be examined): %s (%s)", f, e);
        }
    }
    sort_selection(selected);
    return selected;
}

bool select_single_file(Job job, const fs::path& file, const ExtFilter& exts,
                        const std::optional<fs::path>& loaded_key_path, const ProgramPaths& program) {
    const bool encrypting = job == Job::ENCRYPT;
    const ResolvedExclusions exclusions = resolve_exclusions(program, loaded_key_path, encrypting);
    // The walk's name pattern: for decryption only names that end in ".enc" (case-sensitive on POSIX).
    if (!encrypting && !_name_matches(file_name_utf8(file), "*.enc", HOST_PLATFORM)) {
        return false;
    }
    return admit_entry(file, folder_of(file), encrypting, exts, exclusions, true);
}

std::vector<fs::path> collect_files(std::string_view job, const fs::path& folder, const ExtFilter& exts,
                                    const std::optional<fs::path>& loaded_key_path, bool exclude_backup,
                                    const ProgramPaths& program) {
    return collect_files(job_from_text(job), folder, exts, loaded_key_path, exclude_backup, program);
}

void sort_selection(std::vector<fs::path>& files) {
    struct Keyed {
        std::string suffix;
        std::string name;
        fs::path path;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(files.size());
    for (fs::path& f : files) {
        const std::string lower_name = utf8_lower(file_name_utf8(f));
        keyed.push_back(Keyed{lower_suffix(f), lower_name, std::move(f)});
    }
    // UTF-8 compared byte by byte (as unsigned) orders like code points.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.suffix, a.name) < std::tie(b.suffix, b.name);
    });
    files.clear();
    for (Keyed& k : keyed) {
        files.push_back(std::move(k.path));
    }
}

}  // namespace quillvane
