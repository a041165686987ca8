// Byte streams the container format is read from and written to: files, or memory in tests and benchmarks.
#pragma once

#include <cstdint>
#include <span>

namespace quillvane {

class Reader {
  public:
    virtual ~Reader() = default;
    // Reads up to buf.size() bytes. Short reads are repeated until the count is met or the input
    // ends, so fewer bytes than asked means the end was reached.
    virtual std::size_t read(std::span<std::uint8_t> buf) = 0;
    virtual void seek(std::uint64_t pos) = 0;
    virtual std::uint64_t tell() = 0;
    virtual std::uint64_t size() = 0;
};

class Writer {
  public:
    virtual ~Writer() = default;
    // Writes all of `data` or fails.
    virtual void write(std::span<const std::uint8_t> data) = 0;
};

}  // namespace quillvane
