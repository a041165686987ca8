// An LD_PRELOAD library that counts the file-system calls a process makes below one folder and, at the
// N-th of them, kills the process (before or after the call) or fails the call with a chosen errno.
//
//   QV_FAULT_ROOT    only calls on paths below this folder, and writes and syncs on descriptors opened
//                    there, are counted
//   QV_FAULT_AT      the 1-based number of the call to act on; 0 or unset: count only
//   QV_FAULT_ACTION  "kill-before", "kill-after", or an errno name: ENOSPC, EIO, EPERM, EACCES, EROFS
//   QV_FAULT_TRACE   a file that receives one line per counted call ("<n> <call> <path>") at exit
//   QV_FAULT_NO_RENAMEAT2  when set, renameat2 with RENAME_NOREPLACE fails with EINVAL
//
// Calls: open/openat (all variants), write, fsync, fdatasync, rename/renameat/renameat2, link/linkat,
// unlink/unlinkat, mkdir/mkdirat, rmdir, chmod/fchmod/fchmodat.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Size of the g_tracked table. A descriptor numbered 4096 or higher is never marked, so its
// writes, syncs and fchmod calls go through uncounted.
constexpr int MAX_TRACKED_FD = 4096;

// Settings taken from the environment. The defaults only count: calls are numbered from 1, so an
// `at` of 0 matches none of them, and `err` has a meaning only with Action::Fail.
struct Config {
    std::string root;
    long at = 0;
    enum class Action { None, KillBefore, KillAfter, Fail } action = Action::None;
    int err = 0;
    std::string trace_path;
};

Config load_config() {
    Config c;
    if (const char* r = std::getenv("QV_FAULT_ROOT")) {
        c.root = r;
        // below_root expects a separator or the end of the path right after the root's text. With
        // "/tmp/w/" kept as given, "/tmp/w/a" would show 'a' at that place and not match; stripped
        // to "/tmp/w", it shows '/'.
        while (c.root.size() > 1 && c.root.back() == '/') {
            c.root.pop_back();
        }
    }
    if (const char* a = std::getenv("QV_FAULT_AT")) {
        // Text that is not a number yields 0, which means count only.
        c.at = std::strtol(a, nullptr, 10);
    }
    if (const char* t = std::getenv("QV_FAULT_TRACE")) {
        c.trace_path = t;
    }
    const char* act = std::getenv("QV_FAULT_ACTION");
    const std::string action = act != nullptr ? act : "";
    struct Named {
        const char* name;
        int err;
    };
    static const Named ERRNOS[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EPERM", EPERM}, {"EACCES", EACCES}, {"EROFS", EROFS}};
    if (action == "kill-before") {
        c.action = Config::Action::KillBefore;
    } else if (action == "kill-after") {
        c.action = Config::Action::KillAfter;
    } else {
        // An unset or unknown action matches no name and leaves Action::None, so the chosen call
        // then runs normally.
        for (const Named& n : ERRNOS) {
            if (action == n.name) {
                c.action = Config::Action::Fail;
                c.err = n.err;
            }
        }
    }
    return c;
}

// Never destroyed: the trace is written by a destructor that may run after the statics are gone.
const Config& config() {
    // Built on first use, so a hook that runs before this library's own initialisers still gets
    // its settings. The language makes this initialisation happen once even when several threads
    // arrive together; later changes to the environment have no effect on it.
    static const Config* c = new Config(load_config());
    return *c;
}

std::atomic<long> g_count{0};
// Indexed by descriptor and all false at start. open_common sets an entry and close clears it.
std::atomic<bool> g_tracked[MAX_TRACKED_FD];
std::mutex g_trace_mutex;
// A plain pointer needs no constructor or destructor, so the list can be filled early and read
// late in the life of the process. It stays null until the first traced call.
std::vector<std::string>* g_trace = nullptr;

// Compares text only, so callers pass the joined path from fd_path. The root itself counts as
// below; an unset root matches nothing, which turns counting off.
bool below_root(const char* path) {
    const Config& c = config();
    if (c.root.empty() || path == nullptr) {
        return false;
    }
    // The prefix must match first: it proves the path has at least that many characters, so the
    // index then reads at worst the terminator. The extra character keeps "/tmp/work2" out of
    // "/tmp/work".
    return std::strncmp(path, c.root.c_str(), c.root.size()) == 0 &&
           (path[c.root.size()] == '/' || path[c.root.size()] == '\0');
}

bool tracked(int fd) {
    return fd >= 0 && fd < MAX_TRACKED_FD && g_tracked[fd].load();
}

void set_tracked(int fd, bool on) {
    // Out-of-range values are ignored, including the -1 of a failed open, so callers need not
    // check the result first.
    if (fd >= 0 && fd < MAX_TRACKED_FD) {
        g_tracked[fd].store(on);
    }
}

// What the caller does next. A pending kill-after is reported as Run, because leave() carries it
// out once the real call has returned.
enum class Verdict { Run, Fail };

// Counts one call; kills before it, or says whether to fail it. `n` receives the call's number.
Verdict enter(const char* call, const char* path, long& n) {
    // fetch_add returns the old value, so the first call gets 1. Being atomic, it gives each
    // thread a different number, and at most one call can equal `at`.
    n = g_count.fetch_add(1) + 1;
    const Config& c = config();
    if (!c.trace_path.empty()) {
        // The number is taken before the lock, so with several threads the lines may be stored out
        // of numerical order.
        std::lock_guard<std::mutex> lock(g_trace_mutex);
        if (g_trace == nullptr) {
            g_trace = new std::vector<std::string>();
        }
        g_trace->push_back(std::to_string(n) + " " + call + " " + (path != nullptr ? path : "-"));
    }
    if (n != c.at) {
        return Verdict::Run;
    }
    // SIGKILL cannot be caught and runs no exit code, so a killed process leaves no trace file.
    if (c.action == Config::Action::KillBefore) {
        ::kill(::getpid(), SIGKILL);
    }
    return c.action == Config::Action::Fail ? Verdict::Fail : Verdict::Run;
}

// Must follow the real call with the number enter() gave. It kills even if that call failed, since
// the result is not looked at.
void leave(long n) {
    const Config& c = config();
    if (n == c.at && c.action == Config::Action::KillAfter) {
        ::kill(::getpid(), SIGKILL);
    }
}

// RTLD_NEXT searches the libraries after this one, which finds the real function instead of the
// hook and so avoids endless recursion. Each hook keeps the result in a static, so the lookup is
// done once.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Builds the path used for counting and tracing; the real call still gets the caller's own
// arguments. With dirfd open on "/tmp/w", "a/b" becomes "/tmp/w/a/b". Dots and symbolic links in
// `path` are not resolved.
std::string fd_path(int dirfd, const char* path) {
    if (path == nullptr || path[0] == '/' || dirfd == AT_FDCWD) {
        if (path != nullptr && path[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd) != nullptr) {
                return std::string(cwd) + "/" + path;
            }
        }
        // Absolute paths come back unchanged whatever dirfd is. A null becomes an empty string,
        // which below_root rejects.
        return path != nullptr ? path : "";
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    char buf[4096];
    // readlink does not terminate its result, so one byte is held back for the zero added below.
    const ssize_t len = ::readlink(link, buf, sizeof buf - 1);
    // A bad descriptor gives no folder name. The bare relative path is used, and the real call
    // reports its own error.
    if (len < 0) {
        return path;
    }
    buf[len] = '\0';
    return std::string(buf) + "/" + path;
}

// One path call: counted when the path (or the second path) is below the root.
template <typename Call>
int path_call(const char* name, const std::string& p1, const std::string& p2, Call call) {
    // One side is enough, so a move into or out of the root counts. Calls with a single path pass
    // "" as the second, which never matches.
    if (!below_root(p1.c_str()) && !below_root(p2.c_str())) {
        return call();
    }
    long n = 0;
    if (enter(name, p1.c_str(), n) == Verdict::Fail) {
        // The real call is skipped, so an injected failure changes nothing on disk.
        errno = config().err;
        return -1;
    }
    const int rc = call();
    // The caller must see the errno of the real call, whatever leave() does in between.
    const int saved = errno;
    leave(n);
    errno = saved;
    return rc;
}

// Shared end of the open variants. The opened descriptor is marked so that later calls on it,
// which carry no path, can be counted. This includes folders, so syncing one counts too.
int open_common(const char* name, int dirfd, const char* path, int flags, mode_t mode,
                int (*real)(int, const char*, int, ...)) {
    const std::string full = fd_path(dirfd, path);
    const int fd = path_call(name, full, "", [&] { return real(dirfd, path, flags, mode); });
    if (below_root(full.c_str())) {
        set_tracked(fd, true);
    }
    return fd;
}

using openat_fn = int (*)(int, const char*, int, ...);

// The mode is an optional argument, fetched as int. When none of these flag bits is set, nothing
// is read from the list and the mode is 0.
mode_t mode_arg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

// Runs at normal exit or when the library is unloaded. If no call was counted, no file is created.
__attribute__((destructor)) void qv_fault_write_trace() {
    const Config& c = config();
    if (c.trace_path.empty() || g_trace == nullptr) {
        return;
    }
    FILE* f = std::fopen(c.trace_path.c_str(), "w");
    if (f == nullptr) {
        return;
    }
    for (const std::string& line : *g_trace) {
        std::fprintf(f, "%s\n", line.c_str());
    }
    std::fclose(f);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    static const auto real = next<openat_fn>("openat");
    return open_common("open", dirfd, path, flags, mode, real);
}
// Entry point used by fortified glibc headers for calls without a mode, hence the 0.
int __openat_2(int dirfd, const char* path, int flags) {
    static const auto real = next<openat_fn>("openat");
    return open_common("open", dirfd, path, flags, 0, real);
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    // Goes to the hook above, which does the counting, so one open gets one number. The mode is
    // always passed, and openat reads it under the same flag test.
    return openat(AT_FDCWD, path, flags, mode);
}
int __open_2(const char* path, int flags) {
    return __openat_2(AT_FDCWD, path, flags);
}

// On 64-bit glibc the "64" names are the same calls.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    // Cleared before the real close: afterwards another thread could be given the same number by
    // open, and a late clear would wipe its mark. Closing is not itself counted.
    set_tracked(fd, false);
    return real(fd);
}

ssize_t write(int fd, const void* buf, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    // Output to descriptors not opened below the root, such as an inherited stdout, passes through
    // unnumbered.
    if (!tracked(fd)) {
        return real(fd, buf, count);
    }
    long n = 0;
    // No path is known here, so the trace shows "-". A failed write transfers no bytes at all, and
    // a short count from the real call is returned as it is.
    if (enter("write", nullptr, n) == Verdict::Fail) {
        errno = config().err;
        return -1;
    }
    const ssize_t rc = real(fd, buf, count);
    const int saved = errno;
    leave(n);
    errno = saved;
    return rc;
}

// The descriptor counterpart of path_call, for calls whose only argument is the descriptor.
static int fd_call(const char* name, int fd, int (*real)(int)) {
    if (!tracked(fd)) {
        return real(fd);
    }
    long n = 0;
    if (enter(name, nullptr, n) == Verdict::Fail) {
        errno = config().err;
        return -1;
    }
    const int rc = real(fd);
    const int saved = errno;
    leave(n);
    errno = saved;
    return rc;
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    return fd_call("fsync", fd, real);
}
int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    return fd_call("fdatasync", fd, real);
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return path_call("rename", fd_path(AT_FDCWD, from), fd_path(AT_FDCWD, to),
                     [&] { return real(from, to); });
}
int renameat(int fd1, const char* from, int fd2, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    // Traced as "rename", like the plain form, so the trace does not tell the two apart.
    return path_call("rename", fd_path(fd1, from), fd_path(fd2, to),
                     [&] { return real(fd1, from, fd2, to); });
}
int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    // A file system without the no-replace flag, as some network and FUSE file systems are: the caller
    // falls back to link + unlink. Not counted, as such a file system would not make the call at all.
    static const bool no_replace_unsupported = std::getenv("QV_FAULT_NO_RENAMEAT2") != nullptr;
    // Only no-replace requests are refused; other flags go on to the real call and are counted.
    if (no_replace_unsupported && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return path_call("renameat2", fd_path(fd1, from), fd_path(fd2, to),
                     [&] { return real(fd1, from, fd2, to, flags); });
}
int link(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("link");
    return path_call("link", fd_path(AT_FDCWD, from), fd_path(AT_FDCWD, to), [&] { return real(from, to); });
}
int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return path_call("link", fd_path(fd1, from), fd_path(fd2, to),
                     [&] { return real(fd1, from, fd2, to, flags); });
}
int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    return path_call("unlink", fd_path(AT_FDCWD, path), "", [&] { return real(path); });
}
int unlinkat(int dirfd, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    // Removing a folder through the AT_REMOVEDIR flag is also traced as "unlink", whereas rmdir
    // has its own name.
    return path_call("unlink", fd_path(dirfd, path), "", [&] { return real(dirfd, path, flags); });
}
int rmdir(const char* path) {
    static const auto real = next<int (*)(const char*)>("rmdir");
    return path_call("rmdir", fd_path(AT_FDCWD, path), "", [&] { return real(path); });
}
int mkdir(const char* path, mode_t mode) {
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return path_call("mkdir", fd_path(AT_FDCWD, path), "", [&] { return real(path, mode); });
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
    return path_call("mkdir", fd_path(dirfd, path), "", [&] { return real(dirfd, path, mode); });
}
int chmod(const char* path, mode_t mode) {
    static const auto real = next<int (*)(const char*, mode_t)>("chmod");
    return path_call("chmod", fd_path(AT_FDCWD, path), "", [&] { return real(path, mode); });
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
    static const auto real = next<int (*)(int, const char*, mode_t, int)>("fchmodat");
    return path_call("chmod", fd_path(dirfd, path), "", [&] { return real(dirfd, path, mode, flags); });
}
int fchmod(int fd, mode_t mode) {
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    // Repeats the steps of fd_call, whose function type has no room for the mode.
    if (!tracked(fd)) {
        return real(fd, mode);
    }
    long n = 0;
    if (enter("fchmod", nullptr, n) == Verdict::Fail) {
        errno = config().err;
        return -1;
    }
    const int rc = real(fd, mode);
    const int saved = errno;
    leave(n);
    errno = saved;
    return rc;
}

}  // extern "C"
