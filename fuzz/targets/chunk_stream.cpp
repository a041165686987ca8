// The chunk stream reader on arbitrary bytes after a fixed header, with fixed keys. A stream it
// verifies never hands on a frame longer than its chunk size and sums to the footer's total; when
// framed as the writer frames, it is exactly what the writer makes of that plaintext.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/bytes.h"
#include "engine/format.h"
#include "fuzz/support.h"

using namespace quillvane;
using quillvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView stream(data, size);
    fuzz::RecordingSink sink;
    std::uint64_t end = 0;
    if (!fuzz::read_fixture_stream(stream, sink, &end)) {
        return 0;
    }

    check(end <= size, "the footer ends beyond the input");
    const auto chunk_bytes = get_be<std::uint32_t>(stream.subspan(STREAM_MAGIC.size()));
    bool writer_framing = true;
    for (std::size_t i = 0; i < sink.frames.size(); ++i) {
        const std::size_t len = sink.frames[i].size();
        check(len > 0 && len <= chunk_bytes, "a frame outside 1..chunk size");
        writer_framing = writer_framing && (i + 1 == sink.frames.size() || len == chunk_bytes);
    }
    const Bytes plaintext = fuzz::joined(sink.frames);
    const auto footer = stream.subspan(static_cast<std::size_t>(end) - FOOTER_LEN);
    check(get_be<std::uint32_t>(footer.subspan(FOOTER_MAGIC.size())) == sink.frames.size(), "frame count");
    check(get_be<std::uint64_t>(footer.subspan(FOOTER_MAGIC.size() + 4)) == plaintext.size(), "total");
    if (writer_framing) {
        const ByteView prefix = stream.subspan(STREAM_MAGIC.size() + 4, NONCE_PREFIX_LEN);
        const Bytes resealed = fuzz::seal_stream(plaintext, chunk_bytes,
                                                 std::span<const std::uint8_t, NONCE_PREFIX_LEN>(prefix));
        check(
            ByteView(resealed).size() == end && std::equal(resealed.begin(), resealed.end(), stream.begin()),
            "a verified stream differs from the writer's stream of its plaintext");
    }
    return 0;
}
