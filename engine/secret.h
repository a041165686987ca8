// Secret bytes that wipe themselves: keys, passwords and key-file contents.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane {

void secure_wipe(void* data, std::size_t len);

// Appends `more` to `buf`. When `buf` must grow, its content moves to a new allocation and the old one
// is wiped before it is freed: a growing buffer of plaintext leaves no copy behind.
void append_wiping(std::vector<std::uint8_t>& buf, std::span<const std::uint8_t> more);

// The length of every key: the AES-256 key, the HMAC and HKDF keys, and a key file's contents.
inline constexpr std::size_t KEY_BYTES = 32;

// A fixed-size key; wiped when it goes out of scope.
template <std::size_t N>
class SecretArray {
  public:
    SecretArray() = default;
    SecretArray(const SecretArray& o) : bytes_(o.bytes_) {}
    SecretArray& operator=(const SecretArray& o) {
        bytes_ = o.bytes_;
        return *this;
    }
    ~SecretArray() { secure_wipe(bytes_.data(), N); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<std::uint8_t, N> span() { return bytes_; }
    std::span<const std::uint8_t, N> span() const { return bytes_; }
    bool operator==(const SecretArray& o) const { return bytes_ == o.bytes_; }  // tests only

  private:
    std::array<std::uint8_t, N> bytes_{};
};

using Key = SecretArray<KEY_BYTES>;

// Variable-length secret (a password's UTF-8 bytes, a key file's contents); wiped on destruction.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> b) : bytes_(b.begin(), b.end()) {}
    explicit SecretBytes(std::string_view s) : bytes_(s.begin(), s.end()) {}
    SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
    SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) {}
    SecretBytes& operator=(SecretBytes o) noexcept {
        wipe();
        bytes_.swap(o.bytes_);
        return *this;
    }
    ~SecretBytes() { wipe(); }

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const std::uint8_t> span() const { return bytes_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  private:
    void wipe() noexcept {
        if (!bytes_.empty()) {
            secure_wipe(bytes_.data(), bytes_.size());
        }
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace quillvane
