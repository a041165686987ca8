// Running a child process on POSIX systems: posix_spawnp, both outputs captured through pipes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "fs/permissions.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the child
// gets this process's environment.
extern char** environ;

namespace quillvane {

namespace {

// Closes its descriptor on every way out, exceptions included. -1 means nothing is held, so a
// second reset() does nothing.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

void make_pipe(Fd& read_end, Fd& write_end, const std::string& program) {
    int fds[2];
    // Close-on-exec is set as the pipe is made, so a child started by another thread at that
    // moment cannot keep an end open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw io_error_from_errno(errno, program);
    }
    read_end.fd = fds[0];
    write_end.fd = fds[1];
}

}  // namespace

RunResult run_silent_raw(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw io_error_from_errno(EINVAL, "");
    }
    const std::string& program = args.front();
    Fd out_r, out_w, err_r, err_w;
    make_pipe(out_r, out_w, program);
    make_pipe(err_r, err_w, program);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads end of input at once instead of waiting on the parent's standard input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so descriptors 1 and 2 survive in the
    // child while the original ends close.
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        throw io_error_from_errno(rc, program);
    }
    // While the parent holds a write end, read() never reports end of file and the loop below
    // would not finish.
    out_w.reset();
    err_w.reset();

    // Drain both pipes together so that neither can fill up and stall the child.
    RunResult result;
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors. Any event counts, not just POLLIN, since a closed
            // pipe may report only POLLHUP and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Only takes the entry out of polling; the Fd still owns the descriptor and closes
                // it on return.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }

    int status = 0;
    // Also reaps the child, which would otherwise remain as a zombie.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw io_error_from_errno(errno, program);
        }
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Death by signal 9 gives -9, which cannot be confused with an exit status of 0 to 255.
        result.exit_code = -WTERMSIG(status);
    }
    return result;
}

}  // namespace quillvane
