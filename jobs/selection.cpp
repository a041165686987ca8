#include "jobs/selection.h"

#include <algorithm>
#include <numeric>
#include <set>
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
    return p ? resolved_path(*p) : std::nullopt;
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

// What the selection does with one entry: takes it, leaves it without a word (folders, working folders,
// what the filter leaves out, containers met by an encryption), or skips it with a reason.
struct Verdict {
    enum class Kind { Take, Leave, Skip };
    Kind kind = Kind::Leave;
    SkipReason reason = SkipReason::Unreadable;
    std::string detail;

    static Verdict take() { return Verdict{Kind::Take, {}, {}}; }
    static Verdict leave() { return Verdict{}; }
    static Verdict skip(SkipReason reason, std::string detail = {}) {
        return Verdict{Kind::Skip, reason, std::move(detail)};
    }
};

// A failure to examine an entry or list a folder: too long a path is a reason of its own.
Verdict unreadable(const std::error_code& ec, const fs::path& p) {
    return Verdict::skip(
        ec == std::errc::filename_too_long ? SkipReason::PathTooLong : SkipReason::Unreadable,
        failure_text(ec, p));
}

// Which of the program's own files `r` (resolved) is, if any.
std::optional<std::string> program_file(const fs::path& r, const ResolvedExclusions& ex) {
    if (same_as(r, ex.executable)) {
        return "the running program";
    }
    if (same_as(r, ex.start_path)) {
        return "the program's start file";
    }
    if (ex.resource_folder && path_within(r, *ex.resource_folder, HOST_PLATFORM)) {
        return "the program's resource folder";
    }
    if (same_as(r, ex.loaded_key)) {
        return "the loaded key file";
    }
    return std::nullopt;
}

// A ".enc" file: one that does not begin as a container is the user's, and stays readable. One that
// cannot be read gets the `container` verdict when `unreadable_is_container`, so that its decryption
// fails with its own reason, and is skipped as unreadable otherwise.
Verdict judge_enc_start(const fs::path& f, Verdict container, bool unreadable_is_container) {
    try {
        return has_container_magic(f) ? container : Verdict::skip(SkipReason::NotContainer);
    } catch (const IoError& e) {
        return unreadable_is_container ? container : Verdict::skip(SkipReason::Unreadable, e.what());
    }
}

// Whether the filter leaves `f` out, so that nothing is said of it; for decryption only a readable
// header's extension can tell (one that cannot be read passes: the container then fails on its own).
bool filtered_out(const fs::path& f, bool encrypting, const ExtFilter& exts, bool regular) {
    if (!exts) {
        return false;
    }
    if (encrypting) {
        return !exts->contains(lower_suffix(f));
    }
    if (!regular) {
        return false;
    }
    const std::optional<std::string> stored = peek_original_ext(f);
    return stored && !exts->contains(*stored);
}

// `f_not_link`: the caller has seen that f itself is not a symbolic link, so resolving f keeps its
// name, and f can only equal one of the program's files or the key when the names agree. Resolving
// costs a system call per path component: skip it when no test can apply. What the filter leaves out
// is never reported, whatever else it is.
Verdict judge_encrypt(const fs::path& f, const ExtFilter& exts, const ResolvedExclusions& ex,
                      bool f_not_link) {
    if (filtered_out(f, true, exts, true)) {
        return Verdict::leave();
    }
    const bool may_be_excluded_by_path = !f_not_link || ex.resource_folder ||
                                         same_name_as(f, ex.executable) || same_name_as(f, ex.start_path) ||
                                         same_name_as(f, ex.loaded_key);
    const fs::path r = may_be_excluded_by_path ? resolved_path(f).value_or(f) : f;
    if (may_be_excluded_by_path) {
        if (std::optional<std::string> which = program_file(r, ex)) {
            return Verdict::skip(SkipReason::ProgramFile, std::move(*which));
        }
    }
    if (lower_suffix(f) == ENC_SUFFIX) {
        // A container is encrypted already.
        return judge_enc_start(f, Verdict::leave(), false);
    }
    if (is_run_log_name(file_name_utf8(r))) {
        return Verdict::skip(SkipReason::ProgramFile, "the run log");
    }
    return Verdict::take();
}

Verdict judge_decrypt(const fs::path& enc, const ExtFilter& exts, const ResolvedExclusions& ex) {
    if (ex.resource_folder) {
        const fs::path r = resolved_path(enc).value_or(enc);
        if (path_within(r, *ex.resource_folder, HOST_PLATFORM)) {
            return Verdict::skip(SkipReason::ProgramFile, "the program's resource folder");
        }
    }
    if (lower_suffix(enc) != ENC_SUFFIX) {
        return Verdict::leave();
    }
    const Verdict start = judge_enc_start(enc, Verdict::take(), true);
    if (start.kind != Verdict::Kind::Take || !exts) {
        return start;
    }
    return filtered_out(enc, false, exts, true) ? Verdict::leave() : Verdict::take();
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

bool name_matches(std::string_view name, std::string_view pattern, Platform platform) {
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

void TreeWalk::branch_failed(const fs::path& dir, const std::error_code& ec, bool is_root) {
    if (is_root) {
        log_warning("Skipped scanning folder %s: %s", dir, failure_text(ec, dir));
    } else {
        log_debug("Skipped branch during scan: %s", failure_text(ec, dir));
    }
    if (branch_skipped_) {
        branch_skipped_(dir, ec);
    }
}

bool TreeWalk::open_listing(const fs::path& dir, bool is_root) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        branch_failed(dir, ec, is_root);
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
                branch_failed(entry.path().parent_path(), ec, false);
                listing_.reset();
            }
            std::error_code kind_ec;
            const bool is_link = entry.is_symlink(kind_ec);
            const bool enter = !is_link && !kind_ec && entry.is_directory(kind_ec) && !kind_ec &&
                               !os::is_reparse_point(entry.path());
            if (enter) {
                subfolders_.push_back(entry.path());
            }
            if (name_matches(file_name_utf8(entry.path()), pattern_, platform_)) {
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

bool is_in_tmp_secure(const fs::path& p, const fs::path& root) {
    return any_segment_below(p, root, [](const std::string& seg) { return seg == TMP_SECURE_NAME; });
}

bool is_in_backup(const fs::path& p, const fs::path& root) {
    return any_segment_below(p, root, is_backup_folder_name);
}

bool has_multiple_hardlinks(const fs::path& p) {
    std::error_code ec;
    const std::uintmax_t n = fs::hard_link_count(p, ec);
    return !ec && n != static_cast<std::uintmax_t>(-1) && n > 1;
}

bool extra_links_are_ours(const fs::path& p, const fs::path& root) {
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

std::optional<fs::path> resolved_path(const fs::path& p) {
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
    return judge_encrypt(f, exts, resolve_exclusions(program, loaded_key_path, true), false).kind ==
           Verdict::Kind::Take;
}

bool should_process_for_decrypt(const fs::path& enc, const ExtFilter& exts, const ProgramPaths& program) {
    return judge_decrypt(enc, exts, resolve_exclusions(program, std::nullopt, false)).kind ==
           Verdict::Kind::Take;
}

namespace {

// The topmost entry named "backup" (any letter case) on the way from `root` down to `p`, as a prefix
// of `p`; no value when there is none or `p` is not below `root`.
std::optional<fs::path> backup_ancestor(const fs::path& p, const fs::path& root) {
    if (!is_in_backup(p, root)) {
        return std::nullopt;
    }
    const std::size_t root_parts = static_cast<std::size_t>(
        std::count_if(root.begin(), root.end(), [](const fs::path& c) { return !c.empty(); }));
    fs::path prefix;
    std::size_t seen = 0;
    for (const fs::path& c : p) {
        if (c.empty()) {
            continue;
        }
        prefix /= c;
        if (++seen > root_parts && utf8_lower(path_utf8(c)) == BACKUP_FOLDER_NAME) {
            return prefix;
        }
    }
    return std::nullopt;
}

// What the platform tells of one entry itself, its links not followed.
struct EntryKind {
    bool link = false;  // a symbolic link, or a junction or other reparse point
    bool folder = false;
    bool regular = false;
    std::uint64_t links = 1;
};

// The kind of `f`; a verdict instead when that settles it: the entry is gone or cannot be examined.
std::optional<Verdict> read_entry_kind(const fs::path& f, EntryKind& kind) {
    if constexpr (!IS_WIN) {
        // One status of the entry itself answers every question: it is not a link, so its own link
        // count and type are those of the file.
        std::optional<os::FileStatus> st;
        try {
            st = os::link_status(f);
        } catch (const IoError& e) {
            log_debug("Error while checking symlink/reparse: %s (%s)", f, e);
            return Verdict::skip(e.os_error() == std::errc::filename_too_long ? SkipReason::PathTooLong
                                                                              : SkipReason::Unreadable,
                                 e.what());
        }
        if (!st) {
            return Verdict::leave();
        }
        kind.link = st->type == os::FileType::Symlink;
        kind.folder = st->type == os::FileType::Directory;
        kind.regular = st->type == os::FileType::Regular;
        kind.links = st->link_count;
        if (kind.link) {
            log_debug("Skipped (symlink): %s", f);
        }
        return std::nullopt;
    }
    std::error_code link_ec;
    const fs::file_status link_status = fs::symlink_status(f, link_ec);
    if (!link_ec && fs::is_symlink(link_status)) {
        log_debug("Skipped (symlink): %s", f);
        kind.link = true;
        return std::nullopt;
    }
    if (IS_WIN && os::is_reparse_point(f)) {
        log_debug("Skipped (reparse/junction): %s", f);
        kind.link = true;
        return std::nullopt;
    }
    if (link_ec && !is_absence(link_ec)) {
        log_debug("Error while checking symlink/reparse: %s (%s)", f, failure_text(link_ec, f));
        return unreadable(link_ec, f);
    }
    std::error_code stat_ec;
    const fs::file_status status = fs::status(f, stat_ec);
    if (stat_ec && !is_absence(stat_ec)) {
        log_debug("Skipped (is_file/stat): %s (%s)", f, failure_text(stat_ec, f));
        return unreadable(stat_ec, f);
    }
    if (stat_ec) {
        return Verdict::leave();
    }
    kind.folder = fs::is_directory(status);
    kind.regular = fs::is_regular_file(status);
    kind.links = has_multiple_hardlinks(f) ? 2 : 1;
    return std::nullopt;
}

// The tests of one entry found by the walk: what the job takes, what it leaves alone and why. For a
// skip of the Backup reason, `at` is the backup folder, reported in place of the entry.
Verdict judge_entry(const fs::path& f, const fs::path& folder, bool encrypting, const ExtFilter& exts,
                    const ResolvedExclusions& exclusions, bool exclude_backup, std::optional<fs::path>& at) {
    at.reset();
    if (is_in_tmp_secure(f, folder)) {
        log_debug("Skipped (tmp_secure/backup): %s", f);
        return Verdict::leave();
    }
    if (exclude_backup) {
        if (std::optional<fs::path> backup = backup_ancestor(f, folder)) {
            log_debug("Skipped (tmp_secure/backup): %s", f);
            // The folder is reported for what it holds; an entry the filter leaves out tells nothing.
            std::error_code ec;
            const bool the_folder_itself = f == *backup && fs::is_directory(fs::symlink_status(f, ec));
            if (the_folder_itself || filtered_out(f, encrypting, exts, false)) {
                return Verdict::leave();
            }
            at = std::move(backup);
            return Verdict::skip(SkipReason::Backup);
        }
    }
    EntryKind kind;
    if (std::optional<Verdict> settled = read_entry_kind(f, kind)) {
        return *settled;
    }
    const auto unless_filtered = [&](SkipReason reason) {
        return filtered_out(f, encrypting, exts, kind.regular) ? Verdict::leave() : Verdict::skip(reason);
    };
    if (kind.link) {
        return unless_filtered(SkipReason::Link);
    }
    // Folders have several links on POSIX systems; only a file's links are another name for its bytes.
    if (kind.links > 1 && (kind.folder || !extra_links_are_ours(f, folder))) {
        log_debug("Skipped (hardlink): %s", f);
        return kind.folder ? Verdict::leave() : unless_filtered(SkipReason::HardLink);
    }
    if (kind.folder) {
        return Verdict::leave();
    }
    if (!kind.regular) {
        return unless_filtered(SkipReason::SpecialFile);
    }
    return encrypting ? judge_encrypt(f, exts, exclusions, true) : judge_decrypt(f, exts, exclusions);
}

// Adds the verdict on `f` to `out`; a path is reported once (a backup folder stands for all it holds).
void record(Selection& out, std::set<fs::path>& reported, const fs::path& f, Verdict v,
            const std::optional<fs::path>& at) {
    if (v.kind == Verdict::Kind::Take) {
        out.files.push_back(f);
    } else if (v.kind == Verdict::Kind::Skip) {
        const fs::path& subject = at ? *at : f;
        if (reported.insert(subject).second) {
            out.skipped.push_back(SkippedEntry{v.reason, subject, std::move(v.detail)});
        }
    }
}

}  // namespace

std::string_view skip_reason_text(SkipReason reason) {
    switch (reason) {
        case SkipReason::HardLink:
            return "Hard link: the file has more than one name";
        case SkipReason::Link:
            return "Link or junction: never followed";
        case SkipReason::SpecialFile:
            return "Not a regular file (pipe, socket or device)";
        case SkipReason::PathTooLong:
            return "Path too long for the system";
        case SkipReason::ProgramFile:
            return "The program's own file";
        case SkipReason::Backup:
            return "Backup folder: never processed";
        case SkipReason::NotContainer:
            return "Ends in .enc but is not an encrypted file";
        case SkipReason::Unreadable:
            return "Could not be read";
    }
    return "Skipped";
}

Selection select_files(Job job, const fs::path& folder, const ExtFilter& exts,
                       const std::optional<fs::path>& loaded_key_path, bool exclude_backup,
                       const ProgramPaths& program, const CancelCallback& cancel_cb) {
    const bool encrypting = job == Job::ENCRYPT;
    const ResolvedExclusions exclusions = resolve_exclusions(program, loaded_key_path, encrypting);
    Selection out;
    std::set<fs::path> reported;
    TreeWalk walk = safe_rglob(folder, encrypting ? "*" : "*.enc");
    walk.on_branch_skipped([&](const fs::path& dir, const std::error_code& ec) {
        record(out, reported, dir, unreadable(ec, dir), std::nullopt);
    });
    std::optional<fs::path> at;
    for (const fs::path& f : walk) {
        if (cancel_cb && cancel_cb()) {
            throw CancelledError();
        }
        // One entry that cannot be examined is skipped; it never ends the selection of the others.
        try {
            record(out, reported, f, judge_entry(f, folder, encrypting, exts, exclusions, exclude_backup, at),
                   at);
        } catch (const std::exception& e) {
            log_debug("Skipped (cannot be examined): %s (%s)", f, e);
            record(out, reported, f, Verdict::skip(SkipReason::Unreadable, e.what()), std::nullopt);
        }
    }
    sort_selection(out.files);
    return out;
}

std::vector<fs::path> collect_files(Job job, const fs::path& folder, const ExtFilter& exts,
                                    const std::optional<fs::path>& loaded_key_path, bool exclude_backup,
                                    const ProgramPaths& program, const CancelCallback& cancel_cb) {
    return select_files(job, folder, exts, loaded_key_path, exclude_backup, program, cancel_cb).files;
}

Selection examine_single_file(Job job, const fs::path& file, const ExtFilter& exts,
                              const std::optional<fs::path>& loaded_key_path, const ProgramPaths& program) {
    const bool encrypting = job == Job::ENCRYPT;
    const ResolvedExclusions exclusions = resolve_exclusions(program, loaded_key_path, encrypting);
    Selection out;
    // The walk's name pattern: for decryption only names that end in ".enc" (case-sensitive on POSIX).
    if (!encrypting && !name_matches(file_name_utf8(file), "*.enc", HOST_PLATFORM)) {
        return out;
    }
    std::set<fs::path> reported;
    std::optional<fs::path> at;
    record(out, reported, file, judge_entry(file, folder_of(file), encrypting, exts, exclusions, true, at),
           at);
    return out;
}

bool select_single_file(Job job, const fs::path& file, const ExtFilter& exts,
                        const std::optional<fs::path>& loaded_key_path, const ProgramPaths& program) {
    return !examine_single_file(job, file, exts, loaded_key_path, program).files.empty();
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
