// An advisory lock held on a file for the life of an object: flock on POSIX, LockFileEx on Windows.
// The lock is the kernel's, so a process that dies, however it dies, holds it no more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillvane {

class LockFile {
  public:
    // Opens `path` (created owner-only when absent; a link, a file of another user's or anything but a
    // regular file is refused with IoError) and takes the exclusive lock without waiting. No value
    // when another holder has it. A lock file that its holder deleted as it let go is never taken for
    // a held one: the lock is taken again on the file under the name.
    static std::optional<LockFile> try_acquire(const std::filesystem::path& path);

    // Whether some holder, in this process or another, has the lock on `path`: a regular file of the
    // user's that is locked. False when it is absent or not such a file. Changes nothing.
    static bool is_held(const std::filesystem::path& path);

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&&) = delete;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    // Lets go without deleting the file.
    ~LockFile();

    // Deletes the file while still holding it, then lets go. Failures are ignored.
    void release_and_remove() noexcept;

    const std::filesystem::path& path() const { return path_; }

  private:
    // The handle of no file: -1 as a descriptor, and INVALID_HANDLE_VALUE on Windows.
    static constexpr std::intptr_t NO_HANDLE = -1;

    LockFile(std::intptr_t handle, std::filesystem::path path);
    void close() noexcept;

    std::intptr_t handle_;
    std::filesystem::path path_;
};

}  // namespace quillvane
