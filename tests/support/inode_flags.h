// Inode flags that even root's unlink and rename obey (the immutable flag, the append-only flag), and a
// folder that takes no new entry for as long as it lives: removals and renames that fail on demand.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quillvane::test {

// Sets or clears an inode flag of `p` (not followed); false when the file system has none.
inline bool set_inode_flag(const std::filesystem::path& p, int flag, bool on) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

inline bool set_immutable(const std::filesystem::path& p, bool on) {
    return set_inode_flag(p, FS_IMMUTABLE_FL, on);
}

inline bool set_append_only(const std::filesystem::path& p, bool on) {
    return set_inode_flag(p, FS_APPEND_FL, on);
}

// A folder that refuses every new or renamed entry while this lives, the entries of its sub-folders
// still free to change: mode 0500 for a user, the immutable flag for root, who ignores modes.
// frozen() is false when neither works here.
class FrozenFolder {
  public:
    explicit FrozenFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (::geteuid() == 0) {
            frozen_ = set_immutable(folder_, true);
        } else {
            frozen_ = ::chmod(folder_.c_str(), 0500) == 0;
        }
    }
    ~FrozenFolder() {
        if (frozen_) {
            if (::geteuid() == 0) {
                set_immutable(folder_, false);
            } else {
                ::chmod(folder_.c_str(), 0700);
            }
        }
    }
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;

    bool frozen() const { return frozen_; }

  private:
    std::filesystem::path folder_;
    bool frozen_ = false;
};

}  // namespace quillvane::test
