// Where the running program lives: the files that a job must never encrypt, whatever folder it is given.
#pragma once

#include <filesystem>
#include <optional>

namespace quillvane {

struct ProgramPaths {
    std::optional<std::filesystem::path> executable;  // the running executable
    std::optional<std::filesystem::path> start_path;  // the first command-line argument, made absolute
    // The packaged application's own resource folder; none when running unpackaged.
    std::optional<std::filesystem::path> resource_folder;
};

// Records the first command-line argument at start-up (before the current folder can change). Without
// it the start path is the one the OS recorded for the process, taken relative to the current folder.
void set_program_start(const std::filesystem::path& argv0);
// Records the packaged application's resource folder; none (the default) when running unpackaged.
void set_resource_folder(std::optional<std::filesystem::path> folder);

// The paths of the running process.
ProgramPaths current_program_paths();

}  // namespace quillvane
