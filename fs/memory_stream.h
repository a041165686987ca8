// Byte streams over memory: tests, fuzzers and benchmarks drive the container format without a disk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "fs/stream.h"

namespace quillvane {

// Reads from bytes the caller keeps alive. Seeking past the end is allowed, as with a file; reads there
// return nothing.
class MemoryReader final : public Reader {
  public:
    explicit MemoryReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t read(std::span<std::uint8_t> buf) override {
        if (pos_ >= data_.size()) {
            return 0;
        }
        const std::size_t avail = data_.size() - static_cast<std::size_t>(pos_);
        const std::size_t n = std::min(buf.size(), avail);
        if (n > 0) {
            std::memcpy(buf.data(), data_.data() + pos_, n);
        }
        pos_ += n;
        return n;
    }
    void seek(std::uint64_t pos) override { pos_ = pos; }
    std::uint64_t tell() override { return pos_; }
    std::uint64_t size() override { return data_.size(); }

  private:
    std::span<const std::uint8_t> data_;
    std::uint64_t pos_ = 0;
};

// Collects everything written into one growing buffer.
class MemoryWriter final : public Writer {
  public:
    void write(std::span<const std::uint8_t> data) override {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }

    void reserve(std::size_t n) { bytes_.reserve(n); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::exchange(bytes_, {}); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Counts what is written and keeps nothing.
class CountingWriter final : public Writer {
  public:
    void write(std::span<const std::uint8_t> data) override { count_ += data.size(); }
    std::uint64_t count() const { return count_; }

  private:
    std::uint64_t count_ = 0;
};

}  // namespace quillvane
