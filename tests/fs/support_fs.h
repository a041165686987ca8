// Helpers of the file-system tests beside the shared ones: modes, folder listings, root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace quillvane::testing {

using test::Ext4Mount;
using test::LogCapture;
using test::read_file;
using test::TempDir;
using test::TmpfsMount;
using test::write_file;

std::uint32_t mode_of(const std::filesystem::path& p);
// The names directly inside a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

bool running_as_root();

}  // namespace quillvane::testing
