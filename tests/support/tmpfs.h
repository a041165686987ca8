// A small tmpfs mounted on a folder while it lives: a real full disk, or a real second volume.
// Mounting needs root; mounted() is false otherwise and the test skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quillvane::test {

class TmpfsMount {
  public:
    TmpfsMount(const std::filesystem::path& dir, std::uint64_t size_bytes) : dir_(dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        if (::geteuid() == 0) {
            const std::string opts = "size=" + std::to_string(size_bytes) + ",mode=0700";
            mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
        }
    }
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
};

}  // namespace quillvane::test
