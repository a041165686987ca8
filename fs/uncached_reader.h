// Reading a file as the disk holds it, not as the OS cache remembers it: for a check that must see
// what was really stored.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/wipe.h"
#include "fs/file.h"
#include "fs/stream.h"

namespace quillvane {

// Reads in aligned blocks that bypass the OS cache where the file system allows it (direct reads);
// elsewhere the file's cached pages are dropped when it is opened, so that the reads fetch them from
// the disk again (on Linux; on other systems the cache may still serve them). IoError as File.
class UncachedReader final : public Reader {
  public:
    static constexpr std::size_t BLOCK_BYTES = 8 << 20;

    explicit UncachedReader(const std::filesystem::path& path);

    std::size_t read(std::span<std::uint8_t> buf) override;
    void seek(std::uint64_t pos) override { pos_ = pos; }
    std::uint64_t tell() override { return pos_; }
    std::uint64_t size() override { return size_; }

    // Whether the reads bypass the cache.
    bool direct() const { return direct_; }

  private:
    // Reads the block that holds `pos`; false at the end of the file.
    bool fill(std::uint64_t pos);

    File file_;
    std::uint64_t size_ = 0;
    bool direct_ = false;
    PageBuffer block_;
    std::uint64_t block_start_ = 0;
    std::size_t block_len_ = 0;
    std::uint64_t pos_ = 0;
};

}  // namespace quillvane
