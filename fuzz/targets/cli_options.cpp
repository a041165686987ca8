// The command line's option parser on arbitrary arguments (the input split at NUL bytes). It raises
// nothing; it never accepts a password given as an argument and never repeats one in its message; what
// it accepts has a command, and a secret source at most once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/options.h"
#include "fuzz/support.h"

using namespace quillvane;
using quillvane::fuzz::check;

namespace {

std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            out.emplace_back();
        } else {
            out.back().push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

// The arguments with the value of every "--password=VALUE" style argument before "--" replaced, and
// whether there was one. Only arguments that follow a command or a path count: after an option, the
// same text may be that option's value (a filter, a file name), which is not a password.
bool redact_passwords(std::vector<std::string>& args) {
    bool found = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string& a = args[i];
        if (a == "--") {
            break;
        }
        if (i > 0 && args[i - 1].starts_with("-")) {
            continue;
        }
        for (std::string_view refused : {"--password=", "--passphrase=", "--pass="}) {
            if (a.starts_with(refused)) {
                a = std::string(refused) + "redacted";
                found = true;
                break;
            }
        }
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> args = split_arguments(data, size);
    cli::ParseResult result;
    try {
        result = cli::parse_options(args);
    } catch (...) {
        fuzz::fail_unexpected_exception();
    }
    std::vector<std::string> redacted = args;
    const bool has_password = redact_passwords(redacted);
    if (const auto* error = std::get_if<cli::UsageError>(&result)) {
        check(!error->message.empty(), "a usage error without a message");
        check(error->message.find('\n') == std::string::npos, "a usage error of more than one line");
        if (has_password) {
            // The message must not depend on the password's value: it never repeats it.
            const cli::ParseResult again = cli::parse_options(redacted);
            const auto* other = std::get_if<cli::UsageError>(&again);
            check(other != nullptr && other->message == error->message, "a usage error repeats a password");
        }
        return 0;
    }
    check(!has_password, "a password given as an argument was accepted");
    const auto& options = std::get<cli::CliOptions>(result);
    const int sources =
        (options.key_file ? 1 : 0) + (options.password_fd ? 1 : 0) + (options.password_file ? 1 : 0);
    check(sources <= 1, "more than one secret source was accepted");
    check(cli::command_name(options.command) != nullptr, "an accepted command without a name");
    return 0;
}
