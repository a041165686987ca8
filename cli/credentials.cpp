// Reading the secret. The window gives the key schedule the UTF-8 bytes of the typed text, so a
// password here must be UTF-8 too, or a container written here could never be opened there.
#include "cli/credentials.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/terminal.h"
#include "common/errors.h"
#include "common/text.h"
#include "common/unicode.h"
#include "engine/crypto.h"
#include "fs/file.h"
#include "jobs/key_file.h"

namespace quillvane::cli {

namespace {

// What makes a password unusable: "is empty", "is not UTF-8 text"; nothing when it is usable.
std::optional<std::string> password_problem(const SecretBytes& password) {
    // The empty string is well-formed UTF-8, so the next test would let it through.
    if (password.empty()) {
        return "is empty";
    }
    if (!is_valid_utf8(password.view())) {
        return "is not UTF-8 text";
    }
    return std::nullopt;
}

// Serves the sources that cannot be asked again: an empty value ends the run with "the password
// from --password-fd is empty". The terminal prompt calls password_problem itself, so that it can
// retry.
SecretBytes checked_password(SecretBytes password, const std::string& source) {
    if (const std::optional<std::string> problem = password_problem(password)) {
        throw SetupError("the password from " + source + " " + *problem);
    }
    return password;
}

// Tested after a chunk is added, so the data may pass it by up to one chunk: 16 full reads of 4096
// bytes give exactly 65536 and go on, the 17th stops at 69632.
constexpr std::size_t MAX_PASSWORD_FILE_READ = 65536;

// The first line of the file (without CR LF or LF); the rest of the file is never read whole.
SecretBytes password_from_file(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    try {
        File file = File::open_read(path_from_utf8(name));
        std::array<std::uint8_t, 4096> buf{};
        for (;;) {
            const std::size_t n = file.read(buf);
            bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            // Only the new chunk is searched, since a line feed in an earlier one would have ended
            // the loop.
            const bool line_complete = std::find(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n),
                                                 '\n') != buf.begin() + static_cast<std::ptrdiff_t>(n);
            if (n == 0 || line_complete || bytes.size() > MAX_PASSWORD_FILE_READ) {
                break;
            }
        }
        secure_wipe(buf.data(), buf.size());
    } catch (const IoError& e) {
        secure_wipe(bytes.data(), bytes.size());
        throw SetupError(std::string("cannot read the password file: ") + e.what());
    }
    // Without a line feed the whole data is the line. In "abc\r\nx" the line feed is at index 4
    // with a CR before it, so end moves to 3 and the line is "abc". The begin test keeps *(end -
    // 1) inside the data when the file is empty or starts with a line feed.
    auto end = std::find(bytes.begin(), bytes.end(), '\n');
    if (end != bytes.begin() && *(end - 1) == '\r') {
        --end;
    }
    SecretBytes line(
        std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(end - bytes.begin())));
    // Growing to the capacity does not reallocate, and makes the wipe cover the whole buffer. It
    // has to follow the building of line, which reads from it.
    bytes.resize(bytes.capacity());
    secure_wipe(bytes.data(), bytes.size());
    return checked_password(std::move(line), "--password-file");
}

// A variable that is set but empty gives an empty secret, not nullopt, so the run stops with "is
// empty" and does not go on to the prompt.
std::optional<SecretBytes> password_from_environment() {
    char* value = std::getenv(PASSWORD_ENV);
    if (value == nullptr) {
        return std::nullopt;
    }
    // getenv points into the environment itself: the secret is taken first, then its text is
    // overwritten in place, and the variable is removed last because value may dangle after that.
    SecretBytes out(std::string_view(value, std::strlen(value)));
    secure_wipe(value, std::strlen(value));
    remove_environment_variable(PASSWORD_ENV);
    return out;
}

// An empty, non-UTF-8 or mismatched entry is a typing slip: asked for again, three tries in all.
constexpr int PROMPT_TRIES = 3;

SecretBytes password_from_terminal(bool confirm) {
    for (int attempt = 1;; ++attempt) {
        SecretBytes first;
        switch (prompt_secret("Password: ", first)) {
            case PromptResult::NO_TERMINAL:
                throw SetupError(
                    std::string("no password: give --key FILE, --password-fd N, --password-file FILE or ") +
                    PASSWORD_ENV + ", or run on a terminal");
            case PromptResult::INTERRUPTED:
                throw SetupInterrupted();
            case PromptResult::OK:
                break;
        }
        std::string problem;
        if (const std::optional<std::string> unusable = password_problem(first)) {
            problem = "the password " + *unusable;
        } else if (confirm) {
            SecretBytes second;
            if (prompt_secret("Repeat password: ", second) != PromptResult::OK) {
                throw SetupInterrupted();
            }
            // Lengths first, so ct_equal is given only spans of equal size.
            if (first.size() != second.size() || !ct_equal(first.span(), second.span())) {
                problem = "the two passwords differ";
            }
        }
        if (problem.empty()) {
            return first;
        }
        // The first two bad entries get "try again"; the third throws with its own problem.
        if (attempt == PROMPT_TRIES) {
            throw SetupError(problem + " (" + std::to_string(PROMPT_TRIES) + " tries)");
        }
        std::fprintf(stderr, "quillvane-cli: %s; try again.\n", problem.c_str());
    }
}

}  // namespace

// The first source present wins and the later ones are not looked at. On return exactly one of
// password and filekey is set, and confirm matters at the terminal alone.
Credentials obtain_credentials(const CliOptions& o, bool confirm) {
    Credentials c;
    if (o.key_file) {
        c.key_path = path_from_utf8(*o.key_file);
        try {
            c.filekey = read_key_file(*c.key_path);
        } catch (const std::exception& e) {
            throw SetupError("Failed to load key: " + std::string(e.what()));
        }
        return c;
    }
    if (o.password_fd) {
        std::optional<SecretBytes> line = read_secret_line(*o.password_fd);
        if (!line) {
            throw SetupError("cannot read a password from file descriptor " + std::to_string(*o.password_fd));
        }
        c.password = checked_password(std::move(*line), "--password-fd");
        return c;
    }
    if (o.password_file) {
        c.password = password_from_file(*o.password_file);
        return c;
    }
    if (std::optional<SecretBytes> env = password_from_environment()) {
        c.password = checked_password(std::move(*env), PASSWORD_ENV);
        return c;
    }
    c.password = password_from_terminal(confirm);
    return c;
}

}  // namespace quillvane::cli
