// The key file of the command line is the window's: the same writer, the same owner-only mode.
#include "cli/keygen.h"

#include <cstdio>
#include <exception>

#include "cli/exit_status.h"
#include "cli/json_output.h"
#include "cli/printable.h"
#include "common/text.h"
#include "jobs/key_file.h"

namespace quillvane::cli {

int run_keygen(const CliOptions& o) {
    const std::filesystem::path chosen = path_from_utf8(o.paths.front());
    std::filesystem::path written;
    try {
        written = write_new_key_file(chosen, KeyNaming::EXACT).path;
    } catch (const std::exception& e) {
        throw SetupError("cannot write the key file: " + printable(e.what()));
    }
    if (o.json) {
        Json r;
        r["type"] = "key";
        put_path(r, "path", written);
        print_json_line(r);
    } else {
        const std::string line = printable(path_utf8(written)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (!o.quiet) {
        // The advice as a sentence of its own: "Keep a copy…".
        std::string advice = KEY_SAVED_ADVICE;
        advice.front() = 'K';
        std::fprintf(stderr, "quillvane-cli: key saved: %s. %s\n", printable(path_utf8(written)).c_str(),
                     advice.c_str());
    }
    return EXIT_ALL_OK;
}

}  // namespace quillvane::cli
