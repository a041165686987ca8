// Byte streams for the stream tests: patterned content, and a reader that fails where it is told to.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.h"
#include "engine/crypto.h"
#include "fs/memory_stream.h"

namespace quillvane::test {

// `n` bytes that differ with `seed` and look random enough for a cipher test.
inline Bytes pattern_bytes(std::size_t n, unsigned seed) {
    Bytes b(n);
    unsigned x = seed * 2654435761U + 1;
    for (auto& v : b) {
        x = x * 1103515245U + 12345U;
        v = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

// A reader with one unreadable byte at offset `bad`: any read that covers it fails with IoError.
class FailingReader final : public Reader {
  public:
    FailingReader(ByteView data, std::uint64_t bad) : inner_(data), bad_(bad) {}
    std::size_t read(std::span<std::uint8_t> buf) override {
        if (inner_.tell() <= bad_ && bad_ < inner_.tell() + buf.size()) {
            throw IoError("[Errno 5] Input/output error");
        }
        return inner_.read(buf);
    }
    void seek(std::uint64_t pos) override { inner_.seek(pos); }
    std::uint64_t tell() override { return inner_.tell(); }
    std::uint64_t size() override { return inner_.size(); }

  private:
    MemoryReader inner_;
    std::uint64_t bad_;
};

}  // namespace quillvane::test
