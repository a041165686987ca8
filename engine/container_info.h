// What a container tells without a secret: its header, its chunk size and the summary in its footer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/header.h"

namespace quillvane {

struct ContainerInfo {
    EncHeader header;
    std::uint64_t container_bytes = 0;
    std::optional<std::uint32_t> chunk_bytes;  // no value when the stream preamble is unreadable
    // From a footer found at the very end; unverified without the key. No value when there is none.
    std::optional<std::uint32_t> frames;
    std::optional<std::uint64_t> plaintext_bytes;  // of the stream: a hidden name record counts
};

// Reads the header (FormatError or IoError as parse_header), the stream preamble and the footer; a
// missing preamble or footer is no failure here, only an absent value.
ContainerInfo read_container_info(const std::filesystem::path& enc_path);

}  // namespace quillvane
