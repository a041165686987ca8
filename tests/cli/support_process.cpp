// fork and exec with pipes, or forkpty for the terminal cases; a poll loop gathers the output.
#include "cli/support_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#ifndef QUILLVANE_CLI_BINARY
#error "QUILLVANE_CLI_BINARY must name the built program"
#endif

namespace quillvane::test {

namespace {

// Runs the command-line program as a child and collects what it prints, how it ended and what it
// showed on its terminal. run_cli prepares pipes, environment and arguments, forks, feeds the
// input through write_all, then polls until standard output and standard error have both closed,
// and only then reaps the child. During that loop it also types terminal lines as prompts appear
// and calls the caller's tick function. lines_of is a separate helper that cuts captured text into
// lines.
void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

CliResult run_cli(const CliRun& run) {
    // Both ends of the fd3 pipe stay -1 unless data was given, and later steps test for that.
    int in_pipe[2], out_pipe[2], err_pipe[2], fd3_pipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the program, while the copies made by dup2
    // stay open. Otherwise the child would hold the write end of its own standard input and never
    // see it end.
    EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    if (run.fd3_data) {
        EXPECT_EQ(::pipe2(fd3_pipe, O_CLOEXEC), 0);
    }
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    // Passed on by hand because the child gets a fresh environment, and sanitizer settings would
    // otherwise be lost.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        env_text.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
        env_text.push_back(std::string("LSAN_OPTIONS=") + lsan);
    }
    for (const auto& [k, v] : run.env) {
        env_text.push_back(k + "=" + v);
    }
    // These pointers borrow from env_text, which must not grow after this point, since a
    // reallocation would leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {QUILLVANE_CLI_BINARY};
    argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int master = -1;
    // forkpty starts the child in a new session with the pseudo-terminal as its controlling
    // terminal, and sets master in the parent. With plain fork, master stays -1, which later means
    // no terminal.
    const pid_t pid = run.with_terminal ? ::forkpty(&master, nullptr, nullptr, nullptr) : ::fork();
    if (pid == 0) {
        if (!run.with_terminal) {
            ::setsid();  // no controlling terminal: /dev/tty cannot be opened
        } else {
            // Keeps the terminal open while standard input and output become pipes: a terminal whose last
            // descriptor closes hangs up before the program opens /dev/tty.
            [[maybe_unused]] const int keep = ::dup(0);
        }
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        if (fd3_pipe[0] >= 0) {
            ::dup2(fd3_pipe[0], 3);
        }
        // Exit code 127 stands for a failed chdir as well as a failed exec.
        if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) {
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    write_all(in_pipe[1], run.stdin_data);
    // Closing the write end is what gives the child its end of input.
    if (!run.keep_stdin_open) {
        ::close(in_pipe[1]);
    }
    if (fd3_pipe[0] >= 0) {
        ::close(fd3_pipe[0]);
        write_all(fd3_pipe[1], *run.fd3_data);
        ::close(fd3_pipe[1]);
    }

    CliResult result;
    std::size_t typed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    bool out_open = true;
    bool err_open = true;
    bool tty_open = master >= 0;
    // The terminal is left out of the condition: the run counts as finished once both output pipes
    // reach their end.
    while (out_open || err_open) {
        // Rebuilt on each pass so that closed streams drop out; a pipe at its end would keep
        // reporting and turn the loop into a busy one.
        std::vector<pollfd> fds;
        if (out_open) {
            fds.push_back({out_pipe[0], POLLIN, 0});
        }
        if (err_open) {
            fds.push_back({err_pipe[0], POLLIN, 0});
        }
        if (tty_open) {
            fds.push_back({master, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 20);
        for (const pollfd& p : fds) {
            // Descriptors with nothing to report are skipped because read would block on them. A
            // hangup counts as readable, so the read returning 0 can mark the stream closed.
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buf[65536];
            const ssize_t n = ::read(p.fd, buf, sizeof buf);
            std::string& sink = p.fd == out_pipe[0]   ? result.out
                                : p.fd == err_pipe[0] ? result.err
                                                      : result.terminal;
            if (n > 0) {
                sink.append(buf, static_cast<std::size_t>(n));
            } else {
                (p.fd == out_pipe[0] ? out_open : p.fd == err_pipe[0] ? err_open : tty_open) = false;
            }
        }
        if (master >= 0 && typed < run.terminal_lines.size()) {
            // Prompts are counted over all terminal text so far, so one split between two reads is
            // still found. With one prompt shown and typed at 0, the first line is sent; the next
            // pass compares 1 with 1 and waits for a second prompt.
            std::size_t prompts = 0;
            for (std::size_t at = result.terminal.find("assword: "); at != std::string::npos;
                 at = result.terminal.find("assword: ", at + 1)) {
                ++prompts;
            }
            if (prompts > typed) {
                write_all(master, run.terminal_lines[typed] + "\n");
                ++typed;
            }
        }
        // The child is not reaped until after the loop, so the id still refers to it here even if
        // it has already exited.
        if (run.on_tick) {
            run.on_tick(pid);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // A non-fatal failure, so the function still reaps the killed child and returns what
            // was gathered.
            ADD_FAILURE() << "quillvane-cli did not finish; killed";
            ::kill(pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (run.keep_stdin_open) {
        ::close(in_pipe[1]);
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (master >= 0) {
        ::close(master);
    }
    return result;
}

// Splits at newlines without parsing the content. "a\nb\n" gives "a" and "b", with no empty entry
// after the final newline, while an empty line in the middle is kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        // Without a closing newline nl is npos, and substr cuts the oversized length to the end of
        // the text.
        lines.push_back(text.substr(start, nl - start));
        // Needed before the step below, where npos + 1 would wrap to 0 and start over.
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
    return lines;
}

}  // namespace quillvane::test
