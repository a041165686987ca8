// Terminal access on POSIX systems: /dev/tty with termios echo off, descriptors read byte by byte.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/terminal.h"

namespace quillvane::cli {

namespace {

constexpr std::size_t MAX_SECRET_LINE = 65536;
// How often a wait for a secret looks at the interrupt flag.
constexpr int INTERRUPT_POLL_MS = 100;

enum class LineEnd { NEWLINE, END, FAILED, INTERRUPTED };

// Reads up to a line break; the bytes go straight into a buffer that is wiped after use.
LineEnd read_line(int fd, std::vector<std::uint8_t>& line) {
    for (;;) {
        std::uint8_t c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            return errno == EINTR ? LineEnd::INTERRUPTED : LineEnd::FAILED;
        }
        if (n == 0) {
            return LineEnd::END;
        }
        if (c == '\n') {
            return LineEnd::NEWLINE;
        }
        if (line.size() >= MAX_SECRET_LINE) {
            return LineEnd::FAILED;
        }
        line.push_back(c);
    }
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::optional<SecretBytes> read_secret_line(int fd) {
    std::vector<std::uint8_t> line;
    line.reserve(256);
    const auto wipe = [&] {
        line.resize(line.capacity());
        secure_wipe(line.data(), line.size());
    };
    for (;;) {
        // A descriptor that never delivers a line (a pipe kept open) must not outlast Ctrl-C or
        // SIGTERM: the wait wakes up to look at the interrupt, whether or not the signal broke it.
        if (InterruptWatch::interrupted()) {
            wipe();
            throw SetupInterrupted();
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, INTERRUPT_POLL_MS);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        std::uint8_t c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            wipe();
            return std::nullopt;
        }
        if (n == 0 || c == '\n') {
            return _secret_from_line(line);
        }
        if (line.size() >= MAX_SECRET_LINE) {
            wipe();
            return std::nullopt;
        }
        line.push_back(c);
    }
}

PromptResult prompt_secret(const std::string& prompt, SecretBytes& out) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return PromptResult::NO_TERMINAL;
    }
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return PromptResult::NO_TERMINAL;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows, so that nothing typed after the prompt is echoed or flushed.
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    write_all(fd, prompt);
    std::vector<std::uint8_t> line;
    line.reserve(256);
    const LineEnd end = read_line(fd, line);
    // Echo comes back on every path, the interrupted one included.
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    if (end == LineEnd::INTERRUPTED) {
        write_all(fd, "\n");
    }
    ::close(fd);
    if (end == LineEnd::INTERRUPTED || end == LineEnd::FAILED) {
        line.resize(line.capacity());
        secure_wipe(line.data(), line.size());
        return end == LineEnd::INTERRUPTED ? PromptResult::INTERRUPTED : PromptResult::NO_TERMINAL;
    }
    out = _secret_from_line(line);
    return PromptResult::OK;
}

void remove_environment_variable(const char* name) {
    ::unsetenv(name);
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

int stderr_columns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        return ws.ws_col;
    }
    return 80;
}

}  // namespace quillvane::cli
