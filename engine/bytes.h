// Big-endian integers in byte buffers: every integer of the container format is unsigned and big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quillvane {

// The width comes from T, so callers name it: put_be<std::uint32_t> of 258 appends 00 00 01 02.
template <typename T>
void put_be(std::vector<std::uint8_t>& out, T v) {
    for (int shift = static_cast<int>(sizeof(T) * 8) - 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// `in` must hold at least sizeof(T) bytes; any after those are ignored, so a longer view may be
// passed.
template <typename T>
T get_be(std::span<const std::uint8_t> in) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        v = static_cast<T>((v << 8) | in[i]);
    }
    return v;
}

inline void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
}

inline void put_text(std::vector<std::uint8_t>& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

// The result borrows the characters of `s` without copying, so they must outlive it.
inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace quillvane
