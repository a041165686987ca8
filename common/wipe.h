// Wiping memory that held plaintext, for the layers below the engine (which wipes keys with its own
// secret types): a buffer of file content is cleared before it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillvane {

// Overwrites `len` bytes with zeros in a way the compiler may not drop.
void wipe_memory(void* data, std::size_t len);

// A byte buffer that is wiped when it goes out of scope; its size is fixed when it is made, so the
// content never moves to a new allocation behind its back.
class WipedBuffer {
  public:
    explicit WipedBuffer(std::size_t size) : bytes_(size) {}
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer() { wipe_memory(bytes_.data(), bytes_.size()); }

    std::uint8_t* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace quillvane
