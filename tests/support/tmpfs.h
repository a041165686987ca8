// A small tmpfs, or a small ext4 volume in an image file, mounted on a folder while it lives: a real
// full disk, or a real second volume. Mounting needs root (and, for ext4, a loop device and mkfs.ext4);
// mounted() is false otherwise and the test skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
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

// ext4 takes writes that bypass the page cache, which tmpfs refuses: the path a large output takes on a
// real disk, full or not.
class Ext4Mount {
  public:
    Ext4Mount(const std::filesystem::path& dir, std::uint64_t size_bytes)
        : dir_(dir), image_(dir.string() + ".img") {
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        if (::geteuid() != 0) {
            return;
        }
        const std::string make = "truncate -s " + std::to_string(size_bytes) + " '" + image_.string() +
                                 "' && mkfs.ext4 -q -F -m 0 '" + image_.string() + "' >/dev/null 2>&1";
        mounted_ =
            std::system(make.c_str()) == 0 &&
            std::system(
                ("mount -o loop '" + image_.string() + "' '" + dir_.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~Ext4Mount() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
        std::error_code ec;
        std::filesystem::remove(image_, ec);
    }
    Ext4Mount(const Ext4Mount&) = delete;
    Ext4Mount& operator=(const Ext4Mount&) = delete;

    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path image_;
    bool mounted_ = false;
};

}  // namespace quillvane::test
