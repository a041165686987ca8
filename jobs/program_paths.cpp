#include "jobs/program_paths.h"

#include <mutex>
#include <system_error>

#include "fs/platform.h"
#include "fs/system.h"

namespace quillvane {

namespace {

struct Recorded {
    std::mutex lock;
    std::optional<std::filesystem::path> start;
    std::optional<std::filesystem::path> resources;
};

Recorded& recorded() {
    static Recorded instance;
    return instance;
}

std::optional<std::filesystem::path> made_absolute(const std::filesystem::path& p) {
    if (p.empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    if (ec) {
        return std::nullopt;
    }
    return abs;
}

}  // namespace

void set_program_start(const std::filesystem::path& argv0) {
    std::optional<std::filesystem::path> abs = made_absolute(argv0);
    std::lock_guard guard(recorded().lock);
    recorded().start = std::move(abs);
}

void set_resource_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard guard(recorded().lock);
    recorded().resources = std::move(folder);
}

ProgramPaths current_program_paths() {
    ProgramPaths out;
    try {
        out.executable = os::executable_path();
    } catch (const std::exception&) {
        // Unknown: the test that needs it is passed over.
    }
    {
        std::lock_guard guard(recorded().lock);
        out.start_path = recorded().start;
        out.resource_folder = recorded().resources;
    }
    if (!out.start_path) {
        if (std::optional<std::filesystem::path> arg = os::process_start_argument()) {
            out.start_path = made_absolute(*arg);
        }
    }
    return out;
}

}  // namespace quillvane
