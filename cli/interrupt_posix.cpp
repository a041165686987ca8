// The self-pipe: the handler writes one byte, a watcher thread reads it and runs the callback, so
// nothing but a flag and a write happens in signal context.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "cli/interrupt.h"

namespace quillvane::cli {

namespace {

// Turns SIGINT and SIGTERM into a flag and a callback on an ordinary thread. The handler sets the
// flag and writes a byte to a pipe; the watcher thread sleeps in poll, reads that byte and runs
// the callback under the state's lock. The flag and the pipe's write end are globals because a
// signal handler gets no object. The flag is not cleared again, so an interrupt stays visible for
// the rest of the process.
std::atomic<bool> interrupted_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
int pipe_write_end = -1;

extern "C" void on_signal(int) {
    const int saved = errno;
    interrupted_flag.store(true);
    if (pipe_write_end >= 0) {
        const char byte = 'i';
        [[maybe_unused]] const ssize_t n = ::write(pipe_write_end, &byte, 1);
    }
    // write may change errno, and the code the signal broke into may be about to read it.
    errno = saved;
}

}  // namespace

struct InterruptWatch::State {
    int fds[2] = {-1, -1};
    struct sigaction old_int {};
    struct sigaction old_term {};
    std::mutex lock;
    std::function<void()> callback;
    std::thread watcher;
};

InterruptWatch::InterruptWatch() : state_(new State) {
    if (::pipe(state_->fds) != 0) {
        state_->fds[0] = state_->fds[1] = -1;
    } else {
        // Set before the handlers go in, so that the first signal already finds the pipe.
        pipe_write_end = state_->fds[1];
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a prompt waiting on the terminal must wake up
    ::sigaction(SIGINT, &sa, &state_->old_int);
    ::sigaction(SIGTERM, &sa, &state_->old_term);
    if (state_->fds[0] >= 0) {
        state_->watcher = std::thread([s = state_] {
            for (;;) {
                pollfd p{s->fds[0], POLLIN, 0};
                if (::poll(&p, 1, -1) < 0) {
                    // The handler may run on this very thread and cut poll short; that is no
                    // reason to stop watching.
                    if (errno == EINTR) {
                        continue;
                    }
                    return;
                }
                char byte = 0;
                const ssize_t n = ::read(s->fds[0], &byte, 1);
                if (n <= 0 || byte == 'q') {
                    return;
                }
                // Held while the callback runs, so on_interrupt waits for a running callback
                // before it swaps it. A callback must therefore not call on_interrupt itself.
                const std::lock_guard guard(s->lock);
                if (s->callback) {
                    s->callback();
                }
            }
        });
    }
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &state_->old_int, nullptr);
    ::sigaction(SIGTERM, &state_->old_term, nullptr);
    // The old handlers are back by now, so no new signal aims at the pipe. The quit byte queues
    // behind interrupts already written, and the join comes before the close and delete because
    // the thread uses both.
    pipe_write_end = -1;
    if (state_->watcher.joinable()) {
        const char quit = 'q';
        [[maybe_unused]] const ssize_t n = ::write(state_->fds[1], &quit, 1);
        state_->watcher.join();
    }
    for (const int fd : state_->fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    delete state_;
}

bool InterruptWatch::interrupted() {
    return interrupted_flag.load();
}

void InterruptWatch::on_interrupt(std::function<void()> callback) {
    const std::lock_guard guard(state_->lock);
    state_->callback = std::move(callback);
    // Catches an interrupt whose byte the watcher consumed while no callback was set.
    if (state_->callback && interrupted_flag.load()) {
        state_->callback();
    }
}

}  // namespace quillvane::cli
