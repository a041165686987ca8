// What the lock file is on every platform: a handle and the name it was opened under.
#include "fs/lock_file.h"

#include <utility>

namespace quillvane {

LockFile::LockFile(std::intptr_t handle, std::filesystem::path path)
    : handle_(handle), path_(std::move(path)) {}

LockFile::LockFile(LockFile&& other) noexcept
    : handle_(std::exchange(other.handle_, NO_HANDLE)), path_(std::move(other.path_)) {}

LockFile::~LockFile() {
    close();
}

}  // namespace quillvane
