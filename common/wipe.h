// Wiping memory that held plaintext, for the layers below the engine (which wipes keys with its own
// secret types): a buffer of file content is cleared before it is freed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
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

// The same for memory aligned to PAGE_ALIGN bytes, as writes that bypass the OS cache need it. Its size
// is always a multiple of PAGE_ALIGN; it starts empty.
class PageBuffer {
  public:
    static constexpr std::size_t PAGE_ALIGN = 4096;

    PageBuffer() = default;
    PageBuffer(PageBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PageBuffer& operator=(PageBuffer&&) = delete;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer() { release(); }

    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }

    // Enlarges the buffer to at least `n` bytes (rounded up to whole pages), keeping its first `keep`
    // bytes; the old allocation is wiped.
    void grow(std::size_t n, std::size_t keep) {
        const std::size_t rounded = (n + PAGE_ALIGN - 1) / PAGE_ALIGN * PAGE_ALIGN;
        if (rounded <= size_) {
            return;
        }
        auto* larger = static_cast<std::uint8_t*>(::operator new (rounded, std::align_val_t{PAGE_ALIGN}));
        std::copy_n(data_, std::min(keep, size_), larger);
        release();
        data_ = larger;
        size_ = rounded;
    }

    // Wipes and frees the memory; the buffer is empty again.
    void release() noexcept {
        if (data_ != nullptr) {
            wipe_memory(data_, size_);
            ::operator delete (data_, std::align_val_t{PAGE_ALIGN});
            data_ = nullptr;
            size_ = 0;
        }
    }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quillvane
