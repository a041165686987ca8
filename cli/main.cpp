// quillvane-cli: the command-line program over the same engine, file-system and job layers as the
// window. It parses the arguments, runs one command and exits with its status.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "jobs/program_paths.h"

#ifndef QUILLVANE_VERSION
#define QUILLVANE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace quillvane;
    using namespace quillvane::cli;
    if (argc > 0 && argv[0] != nullptr) {
        set_program_start(argv[0]);
    }
#ifdef SIGPIPE
    // A closed reader of our output is reported by the failed write, not by a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseResult parsed = parse_options(args);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "quillvane-cli: %s\n", error->message.c_str());
        return EXIT_USAGE;
    }
    const CliOptions& options = std::get<CliOptions>(parsed);
    if (options.command == Command::HELP) {
        std::fputs(help_text().c_str(), stdout);
        return EXIT_ALL_OK;
    }
    if (options.command == Command::VERSION) {
        std::printf("quillvane-cli %s\n", QUILLVANE_VERSION);
        return EXIT_ALL_OK;
    }
    return run_command(options);
}
