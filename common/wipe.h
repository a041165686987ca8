// Wiping memory that held plaintext, for the layers below the engine (which wipes keys with its own
// secret types): a buffer of file content is cleared before it is freed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillvane {

// Overwrites `len` bytes with zeros in a way the compiler may not drop.
void wipe_memory(void* data, std::size_t len);

// A byte buffer that is wiped when it goes out of scope. It changes size only through grow(), which
// wipes the old allocation, so its content never moves without leaving zeros behind.
class WipedBuffer {
  public:
    explicit WipedBuffer(std::size_t size) : bytes_(size) {}
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer() { wipe_memory(bytes_.data(), bytes_.size()); }

    std::uint8_t* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

    // Enlarges the buffer to `n` bytes, keeping its contents.
    void grow(std::size_t n) {
        if (n > bytes_.size()) {
            std::vector<std::uint8_t> larger(n);
            std::copy(bytes_.begin(), bytes_.end(), larger.begin());
            wipe_memory(bytes_.data(), bytes_.size());
            bytes_.swap(larger);
        }
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace quillvane
