// Reading a container's plain facts: nothing here needs or proves a key, so the footer's summary is
// only what the container claims.
#include "engine/container_info.h"

#include <algorithm>
#include <array>

#include "engine/bytes.h"
#include "engine/format.h"
#include "fs/file.h"

namespace quillvane {

namespace {

// Reads exactly `buf.size()` bytes at `pos`; false when the file ends first.
bool read_at(File& file, std::uint64_t pos, std::span<std::uint8_t> buf) {
    file.seek(pos);
    return file.read(buf) == buf.size();
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

ContainerInfo read_container_info(const std::filesystem::path& enc_path) {
    ContainerInfo info;
    info.header = parse_header(enc_path);
    File file = File::open_read(enc_path);
    info.container_bytes = file.size();

    std::array<std::uint8_t, STREAM_PREAMBLE_LEN> preamble{};
    if (read_at(file, info.header.data_offset, preamble) && starts_with(preamble, STREAM_MAGIC)) {
        info.chunk_bytes = get_be<std::uint32_t>(std::span(preamble).subspan(STREAM_MAGIC.size()));
    }
    std::array<std::uint8_t, FOOTER_LEN> footer{};
    const std::uint64_t stream_min = info.header.data_offset + STREAM_PREAMBLE_LEN + CHUNK_LEN_FIELD;
    if (info.container_bytes >= stream_min + FOOTER_LEN &&
        read_at(file, info.container_bytes - FOOTER_LEN, footer) && starts_with(footer, FOOTER_MAGIC)) {
        const auto summary = std::span<const std::uint8_t>(footer).subspan(FOOTER_MAGIC.size());
        info.frames = get_be<std::uint32_t>(summary);
        info.plaintext_bytes = get_be<std::uint64_t>(summary.subspan(4));
    }
    return info;
}

}  // namespace quillvane
