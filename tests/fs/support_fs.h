// Shared helpers of the file-system tests: a temporary folder, file contents, captured log lines,
// and a small tmpfs (root only) for full disks and moves across volumes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"

namespace quillvane::testing {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);
std::uint32_t mode_of(const std::filesystem::path& p);
// The names directly inside a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

bool running_as_root();

// Records every log line from DEBUG up while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    // "LEVEL: message" of every record so far.
    std::vector<std::string> lines() const;
    void clear();

  private:
    std::shared_ptr<std::vector<LogRecord>> records_;
};

// A tmpfs of `size_bytes` mounted on `dir` (created if needed) while it lives; mounted() is false
// when not running as root or when the mount is refused.
class TmpfsMount {
  public:
    TmpfsMount(std::filesystem::path dir, std::uint64_t size_bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
};

}  // namespace quillvane::testing
