// Running the real quillvane-cli as a child process: its arguments, environment, standard input, an
// extra descriptor, optionally a pseudo-terminal as its controlling terminal; its exit and its output.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillvane::test {

struct CliRun {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // on top of PATH and HOME only
    std::string stdin_data;
    bool keep_stdin_open = false;             // standard input stays an open pipe until the child ends
    std::optional<std::string> fd3_data;      // given on descriptor 3 when set
    bool with_terminal = false;               // a pseudo-terminal as controlling terminal, else none at all
    std::vector<std::string> terminal_lines;  // typed, one per "Password: " prompt
    std::filesystem::path cwd;
    // Called about every 20 ms while the child runs, with its process id.
    std::function<void(pid_t)> on_tick;
};

struct CliResult {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    std::string terminal;  // what the child wrote to its terminal
};

CliResult run_cli(const CliRun& run);

// The lines of standard output, each parsed as one JSON object; fails the test when one does not parse.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace quillvane::test
