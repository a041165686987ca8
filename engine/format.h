// Constants of the container format: magics, field widths and mode bits. Fixed forever once written.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/limits.h"

namespace quillvane {

// Fixes the byte layout that the header and inner metadata code write and parse by. The widths
// depend on each other: the header context is 5 + 1 + 1 + 2 + 2 + 12 + 16 + 1 = 40 bytes, and the
// key check value brings the fixed part to 72.
inline constexpr std::string_view MAGIC = "ENCV2";
inline constexpr std::string_view STREAM_MAGIC = "SGCM2";
inline constexpr std::string_view FOOTER_MAGIC = "SGCM2F";
inline constexpr std::string_view META_MAGIC = "EMETA2";

inline constexpr std::uint8_t MODE_PASSWORD = 0;
inline constexpr std::uint8_t MODE_FILEKEY = 1;
// Bit 7 of the mode byte, so key modes must stay below 128.
inline constexpr std::uint8_t MODE_FLAG_HAS_INNER_META = 128;
inline constexpr std::uint8_t KDF_ARGON2ID = 1;

inline constexpr std::size_t SALT_LEN = 16;
inline constexpr std::size_t KCV_LEN = 32;
inline constexpr std::size_t HEADER_CTX_LEN = 40;
inline constexpr std::size_t HEADER_FIXED_LEN = 72;
inline constexpr std::size_t NONCE_PREFIX_LEN = 8;
inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t GCM_TAG_LEN = 16;
inline constexpr std::size_t CHUNK_LEN_FIELD = 4;
inline constexpr std::size_t FILEMAC_LEN = 32;
inline constexpr std::size_t STREAM_PREAMBLE_LEN = 17;
inline constexpr std::size_t FOOTER_LEN = 82;
// The 6 magic bytes and two 2-byte lengths.
inline constexpr std::size_t META_FIXED_LEN = 10;

static_assert(MAX_INNER_META_TOTAL > 0 && MAX_INNER_META_TOTAL <= 65535,
              "MAX_INNER_META_TOTAL must fit in uint16.");
static_assert(NONCE_PREFIX_LEN + 4 == NONCE_LEN, "Nonce = 8B prefix + 4B counter must equal 12B.");

}  // namespace quillvane
