// Permission hardening: the platform-independent rules, the per-process sets and the log lines.
#include "fs/permissions.h"

#include <mutex>
#include <set>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "fs/backup.h"
#include "fs/path_relations.h"
#include "fs/platform.h"

namespace quillvane {

using namespace internal;

namespace {

// A leading asterisk tells icacls that a numeric SID follows, so these groups are found whatever
// names the installed Windows language gives them.
constexpr std::string_view SID_SYSTEM = "*S-1-5-18";
constexpr std::string_view SID_ADMINISTRATORS = "*S-1-5-32-544";
constexpr std::string_view SID_CREATOR_OWNER = "*S-1-3-0";
constexpr std::string_view SID_EVERYONE = "*S-1-1-0";
constexpr std::string_view RIGHT_FILE = "(F)";
// (OI) and (CI) pass the grant on to files and subfolders. The (IO) in the next right limits its
// entry to what is inherited, so it has no effect on the folder itself.
constexpr std::string_view RIGHT_FOLDER = "(OI)(CI)(F)";
constexpr std::string_view RIGHT_CREATOR_OWNER = "(OI)(CI)(IO)(F)";
constexpr int ICACLS_ACCESS_DENIED = 5;

// Process-wide: the user name (looked up once) and the paths already hardened on Windows. The sets
// only grow; a path is attempted at most once per kind.
struct PermissionState {
    // Guards every field below. It is not recursive and run_silent() takes it too, so it must be
    // released before any program is run.
    std::mutex lock;
    // Kept apart from the name so that a failed lookup, which leaves the name absent, is
    // remembered as well and not run again.
    bool whoami_done = false;
    std::optional<std::string> whoami;
    std::set<std::string> secured_dirs;
    std::set<std::string> secured_files;
    // Empty means that run_silent() calls run_silent_raw().
    ProcessRunner runner;
};

PermissionState& state() {
    static PermissionState instance;
    return instance;
}

// For example, SID_SYSTEM with RIGHT_FILE gives "*S-1-5-18:(F)", one argument of icacls.
std::string grant(std::string_view principal, std::string_view right) {
    std::string out(principal);
    out += ':';
    out += right;
    return out;
}

std::string trim(std::string_view s) {
    constexpr std::string_view WS = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(WS);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(WS);
    return std::string(s.substr(first, last - first + 1));
}

// The detour through code points replaces bytes that are not valid UTF-8, so program output in
// another encoding can still be logged.
std::string decode_lossy(const std::string& raw) {
    return code_points_to_utf8(utf8_to_code_points(raw));
}

}  // namespace

void secure_path(const std::filesystem::path& path, bool is_dir) {
    try {
        // This is no template, so the branch not taken is still compiled: both functions must
        // build on every platform.
        if constexpr (IS_WIN) {
            secure_windows(path, is_dir);
        } else {
            secure_posix(path, is_dir);
        }
    } catch (const std::exception& e) {
        log_debug("secure_path: failed for %s: %s", path, e);
    }
}

void internal::secure_posix(const std::filesystem::path& path, bool is_dir) {
    try {
        // A folder needs the execute bit to be entered, hence 0700 against 0600. The bits are set
        // outright, so wider access given earlier is lost.
        os::set_mode(path, is_dir ? 0700 : 0600);
    } catch (const std::exception& e) {
        log_debug("chmod failed on %s: %s", path, e);
    }
}

void internal::secure_windows(const std::filesystem::path& path, bool is_dir) {
    std::filesystem::path resolved = path;
    try {
        // Resolving first lets several spellings of a path, or links to it, meet in one key, and
        // icacls then works on the entry itself.
        resolved = os::resolve(path);
    } catch (const std::exception&) {
        // Harden the path as given.
    }
    const std::string key = path_key(resolved, Platform::Windows);
    {
        PermissionState& st = state();
        std::lock_guard guard(st.lock);
        // A path asked for once as a file and once as a folder counts as two kinds and gets two
        // attempts.
        std::set<std::string>& done = is_dir ? st.secured_dirs : st.secured_files;
        // Entered before the attempt, whatever its outcome: one attempt per path and kind.
        if (!done.insert(key).second) {
            return;
        }
    }
    // Runs after the guard's block has ended, because both the name lookup and the icacls run lock
    // the same mutex again.
    run_icacls_batched(resolved, is_dir, whoami_cached());
}

std::vector<std::string> internal::icacls_args(std::string_view path_text, bool is_dir,
                                               std::string_view user_fq) {
    const std::string_view right = is_dir ? RIGHT_FOLDER : RIGHT_FILE;
    // Inheritance off first (inherited entries stay as explicit ones), then the grants, which add
    // to what each principal has, and last every grant of Everyone goes.
    std::vector<std::string> args = {"icacls",
                                     std::string(path_text),
                                     "/inheritance:d",
                                     "/grant",
                                     grant(user_fq, right),
                                     "/grant",
                                     grant(SID_SYSTEM, right),
                                     "/grant",
                                     grant(SID_ADMINISTRATORS, right)};
    // CREATOR OWNER stands for whoever creates an entry inside, giving that account full control
    // of it. A file has nothing below it to inherit this, so its list stays two arguments shorter.
    if (is_dir) {
        args.emplace_back("/grant");
        args.push_back(grant(SID_CREATOR_OWNER, RIGHT_CREATOR_OWNER));
    }
    args.emplace_back("/remove:g");
    args.emplace_back(SID_EVERYONE);
    return args;
}

void internal::run_icacls_batched(const std::filesystem::path& path, bool is_dir,
                                  const std::optional<std::string>& user_fq) {
    // The grants need a principal to name. Called from secure_windows(), a skipped path is already
    // in the set, so it is not tried again in this process.
    if (!user_fq || user_fq->empty()) {
        log_warning("ACL: skipped (current user not determined): %s", path);
        return;
    }
    RunResult result;
    try {
        result = run_silent(icacls_args(path_utf8(path), is_dir, *user_fq));
    } catch (const std::exception& e) {
        log_warning("icacls: call failed on %s: %s", path, e);
        return;
    }
    if (result.exit_code == 0) {
        return;
    }
    const std::string detail = trim(result.err);
    // Access denied is logged at debug level and other failures as warnings. Either way the
    // function returns normally, so callers learn of a failure from the log alone.
    if (result.exit_code == ICACLS_ACCESS_DENIED) {
        log_debug("icacls: error on %s (code=%s): %s", path, result.exit_code, detail);
    } else {
        log_warning("icacls: error on %s (code=%s): %s", path, result.exit_code, detail);
    }
}

std::optional<std::string> get_whoami(Platform platform) {
    PermissionState& st = state();
    {
        std::lock_guard guard(st.lock);
        if (st.whoami_done) {
            return st.whoami;
        }
    }
    if (platform != Platform::Windows) {
        // Nothing is stored here, so a later call for Windows still does the lookup.
        return std::nullopt;
    }
    std::optional<std::string> name;
    try {
        // The lock is free while whoami runs, since run_silent() takes it to read the runner.
        const RunResult r = run_silent({"whoami"});
        // The exit code is not looked at; only the printed name counts.
        if (!r.out.empty()) {
            // Output of nothing but white space becomes an empty string, not an absent name;
            // run_icacls_batched() treats both as undetermined.
            name = trim(r.out);
        }
    } catch (const std::exception&) {
        name = std::nullopt;
    }
    std::lock_guard guard(st.lock);
    // Two threads may both have run whoami. The first to get here stores its result, and both
    // return that one, so callers agree on the name.
    if (!st.whoami_done) {
        st.whoami_done = true;
        st.whoami = name;
    }
    return st.whoami;
}

std::optional<std::string> internal::whoami_cached() {
    return get_whoami();
}

RunResult internal::run_silent(const std::vector<std::string>& args) {
    ProcessRunner runner;
    {
        PermissionState& st = state();
        std::lock_guard guard(st.lock);
        // Copied under the lock and called outside it, so a long run blocks no other thread and
        // the runner can be replaced meanwhile.
        runner = st.runner;
    }
    RunResult r = runner ? runner(args) : run_silent_raw(args);
    r.out = decode_lossy(r.out);
    r.err = decode_lossy(r.err);
    return r;
}

void internal::set_process_runner_for_tests(ProcessRunner runner) {
    PermissionState& st = state();
    std::lock_guard guard(st.lock);
    st.runner = std::move(runner);
}

// The runner stays as it is; only set_process_runner_for_tests() changes it.
void internal::reset_permission_state_for_tests() {
    PermissionState& st = state();
    std::lock_guard guard(st.lock);
    st.whoami_done = false;
    st.whoami.reset();
    st.secured_dirs.clear();
    st.secured_files.clear();
}

void secure_backup_chain(const std::filesystem::path& dst_parent) {
    std::vector<std::filesystem::path> parts;
    for (const std::filesystem::path& part : dst_parent) {
        const std::string text = path_utf8(part);
        // A trailing separator yields an empty component, which would otherwise add a needless
        // step to the chain.
        if (text.empty() || text == ".") {
            continue;
        }
        parts.push_back(part);
    }
    std::filesystem::path prefix;
    bool started = false;
    for (const std::filesystem::path& part : parts) {
        // Grows from the first component on, even before the chain starts. For "/data/Backup/a/b",
        // "/" and "/data" are passed over, then "/data/Backup", "/data/Backup/a" and
        // "/data/Backup/a/b" are hardened in that order.
        prefix /= part;
        if (!started && is_backup_folder_name(path_utf8(part))) {
            started = true;
        }
        if (!started) {
            continue;
        }
        // A link in the chain is never followed: chmod would reach its target, outside the tree.
        const auto st = os::link_status(prefix);
        // Ends the walk instead of skipping one step, because every longer prefix would lead
        // through this entry. An IoError from link_status() goes on to the caller.
        if (!st || st->type != os::FileType::Directory) {
            return;
        }
        secure_path(prefix, true);
    }
}

void set_file_readonly(const std::filesystem::path& path) {
    try {
        // Only write bits go: 0644 becomes 0444 and 0755 becomes 0555. On Windows the missing
        // owner-write bit is what sets the read-only attribute.
        os::set_mode(path, os::mode(path) & ~static_cast<std::uint32_t>(0222));
    } catch (const std::exception& e) {
        log_warning("Failed to set read-only attribute for %s: %s", path, e);
    }
}

}  // namespace quillvane
