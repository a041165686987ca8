// The command line of quillvane-cli, parsed without side effects: arguments in, either the options of
// one command or a usage error out. Nothing is read, opened or checked on disk here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillvane::cli {

enum class Command { ENCRYPT, DECRYPT, VERIFY, INFO, KEYGEN, HELP, VERSION };

struct CliOptions {
    Command command = Command::HELP;
    std::vector<std::string> paths;  // as given, in order

    // Secret sources; at most one of key_file, password_fd, password_file.
    std::optional<std::string> key_file;
    std::optional<int> password_fd;
    std::optional<std::string> password_file;

    std::optional<std::string> filter;  // the text after --filter, parsed by the jobs layer
    bool hide_metadata = false;
    bool backup = false;
    bool verify_before_remove = false;
    std::optional<std::string> log_file;
    std::uint32_t chunk_mib;
    std::uint32_t t;
    std::uint32_t m;
    std::uint32_t p;
    bool derive_once = false;                  // encrypt: one Argon2id run for the whole job
    std::optional<std::uint64_t> max_kdf_mib;  // the most memory one derivation may take

    bool quiet = false;
    bool json = false;

    CliOptions();
};

struct UsageError {
    std::string message;  // one line, without the program name
};

using ParseResult = std::variant<CliOptions, UsageError>;

// `args` are the arguments after the program name. Options may stand before or after the paths;
// "--" ends the options. A password is never accepted as an argument.
ParseResult parse_options(const std::vector<std::string>& args);

// The text of --help: every option, and an example for each command.
std::string help_text();

// "encrypt", "decrypt", "verify", "info", "keygen", "help" or "version".
const char* command_name(Command command);

}  // namespace quillvane::cli
