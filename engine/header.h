// The "ENCV2" container header: building it with its key check value, parsing it from a file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/crypto.h"
#include "engine/format.h"
#include "engine/secret.h"
#include "fs/stream.h"

namespace quillvane {

struct EncHeader {
    std::uint8_t mode = 0;  // key mode, bits 0 to 6 of the mode byte
    bool has_inner_meta = false;
    std::string name;
    std::string ext;
    std::uint32_t t = 0;
    std::uint32_t m = 0;
    std::uint32_t p = 0;
    std::array<std::uint8_t, SALT_LEN> salt{};
    std::array<std::uint8_t, KCV_LEN> kcv{};
    std::uint16_t name_len = 0;
    std::uint16_t ext_len = 0;
    Bytes header_bytes;             // the complete header exactly as stored
    std::uint64_t data_offset = 0;  // == header_bytes.size(): where the chunk stream starts
};

// The first 40 header bytes (magic through kcv_len), which the key check value covers.
std::array<std::uint8_t, HEADER_CTX_LEN> build_header_ctx(std::uint8_t mode_byte, std::uint16_t name_len,
                                                          std::uint16_t ext_len, std::uint32_t t,
                                                          std::uint32_t m, std::uint32_t p,
                                                          std::span<const std::uint8_t, SALT_LEN> salt);

// HMAC-SHA256 keyed with k_kcv over the header context.
std::array<std::uint8_t, KCV_LEN> compute_kcv(const Key& k_kcv, ByteView header_ctx);

// The header bytes; FormatError "Name or extension too long." when either exceeds 65535 UTF-8 bytes.
Bytes build_header(std::string_view name, std::string_view ext, std::uint8_t mode, std::uint32_t t_cost,
                   std::uint32_t m_cost_kib, std::uint32_t p_lanes,
                   std::span<const std::uint8_t, SALT_LEN> salt, bool has_inner_meta,
                   std::span<const std::uint8_t, KCV_LEN> kcv);

// Parses the header at the start of `path`: FormatError for a malformed header, IoError for the OS.
EncHeader parse_header(const std::filesystem::path& path);
// The same from a container already open at its start; its size() is the size the lengths are checked
// against. Reads ahead: the position it leaves is past the header, by up to a few KiB.
EncHeader parse_header(Reader& container);

// Whether the file begins with the container's magic "ENCV2": a file that does not is no container at
// all (a damaged container still begins so). IoError when it cannot be opened or read.
bool has_container_magic(const std::filesystem::path& path);

// The stored extension in lower case ("" when none is stored), or no value when the header is unreadable.
std::optional<std::string> peek_original_ext(const std::filesystem::path& path);

}  // namespace quillvane
