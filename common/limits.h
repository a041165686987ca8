// Limits and defaults shared by the engine, the jobs and the window.
#pragma once

#include <array>
#include <cstdint>

namespace quillvane {

inline constexpr std::uint32_t DEFAULT_ARGON_T = 5;
inline constexpr std::uint32_t DEFAULT_ARGON_M = 262144;  // KiB (256 MiB)
inline constexpr std::uint32_t DEFAULT_ARGON_P = 6;
inline constexpr std::uint32_t MIN_ARGON_T = 1;
inline constexpr std::uint32_t MAX_ARGON_T = 10;
// 32768 KiB is 32 MiB. Argon2 needs at least 8 KiB per lane, and even 16 lanes ask for only 128
// KiB, so each pair within these ranges meets that rule.
inline constexpr std::uint32_t MIN_ARGON_M_KIB = 32768;
inline constexpr std::uint32_t MAX_ARGON_M_KIB = 1048576;  // 1 GiB
inline constexpr std::uint32_t MIN_ARGON_P = 1;
inline constexpr std::uint32_t MAX_ARGON_P = 16;

inline constexpr std::uint32_t DEFAULT_CHUNK_MIB = 8;
inline constexpr std::uint32_t DEFAULT_CHUNK_BYTES = DEFAULT_CHUNK_MIB * 1024 * 1024;
// The largest choice, 256 MiB, equals MAX_CHUNK_BYTES; the two must change together.
inline constexpr std::array<std::uint32_t, 9> CHUNK_CHOICES_MIB = {1, 2, 4, 8, 16, 32, 64, 128, 256};
inline constexpr std::uint32_t MAX_CHUNK_BYTES = 268435456;       // 256 MiB
inline constexpr std::uint64_t MAX_CHUNKS = 4294967295ULL;        // 2^32 - 1: indices 0..2^32 - 2
// This is 2^41 bytes. Even at the smallest choice of 1 MiB it makes 2^21 full chunks, far below
// MAX_CHUNKS.
inline constexpr std::uint64_t MAX_PLAINTEXT = 2199023255552ULL;  // 2 TiB
inline constexpr std::uint32_t MAX_INNER_META_TOTAL = 65535;

static_assert(DEFAULT_CHUNK_BYTES == 8388608);

}  // namespace quillvane
