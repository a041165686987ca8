// The chunk stream reader behind its tag and MAC checks: the input chooses a plaintext, a chunk size
// and one change (a byte flipped, inserted or removed, a cut, a frame swapped, dropped or repeated,
// bytes appended) to a valid stream. The changed stream verifies exactly when everything up to its
// footer is unchanged, and whatever reached the sink is a prefix of the real plaintext.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/format.h"
#include "fuzz/support.h"

using namespace quillvane;
using quillvane::fuzz::check;

namespace {

// Seals a plaintext taken from the input, applies one change to the stream and checks how the
// reader responds. The control bytes come first: one for the chunk size, one for the change, four
// for the offset and one for the value; the plaintext follows. Whole-frame changes go through
// frame_spans and with_frames, the others edit bytes directly. The expected verdict comes from
// comparing the result with the original, not from the kind of change, because some changes have
// no effect.
constexpr std::size_t CONTROL_LEN = 7;
// Input past this length is ignored. With a chunk size of 1 it still allows 4096 frames.
constexpr std::size_t MAX_PLAINTEXT_BYTES = 4096;

// COUNT must stay last, as it is the modulus that turns an input byte into a change: byte 9 gives
// 9 % 8 = 1, INSERT. Reordering the entries changes what existing corpus inputs do.
enum class Change : std::uint8_t {
    FLIP,
    INSERT,
    REMOVE,
    CUT,
    SWAP_FRAMES,
    DROP_FRAME,
    REPEAT_FRAME,
    APPEND,
    COUNT
};

// Where each frame (length field, ciphertext, tag) starts and ends in a stream the writer made.
std::vector<std::pair<std::size_t, std::size_t>> frame_spans(std::size_t plaintext_len, std::size_t chunk) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t at = STREAM_PREAMBLE_LEN;
    for (std::size_t left = plaintext_len; left > 0;) {
        // Must follow the writer's framing, where only the last frame may be short: 10 bytes in
        // chunks of 4 give frames of 4, 4 and 2. An empty plaintext gives no spans.
        const std::size_t len = std::min(left, chunk);
        spans.emplace_back(at, at + CHUNK_LEN_FIELD + len + GCM_TAG_LEN);
        at = spans.back().second;
        left -= len;
    }
    return spans;
}

// Needs at least one span, as the first and last mark where the preamble ends and the footer
// begins. Both are kept as they were, so the footer still describes the original frames. An empty
// order is fine and leaves no frames.
Bytes with_frames(const Bytes& stream, const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                  const std::vector<std::size_t>& order) {
    const auto begin = [&](std::size_t off) { return stream.begin() + static_cast<std::ptrdiff_t>(off); };
    Bytes out(stream.begin(), begin(spans.front().first));
    for (const std::size_t i : order) {
        out.insert(out.end(), begin(spans[i].first), begin(spans[i].second));
    }
    out.insert(out.end(), begin(spans.back().second), stream.end());
    return out;
}

Bytes changed(const Bytes& stream, Change change, std::size_t offset, std::uint8_t value,
              std::size_t plaintext_len, std::size_t chunk) {
    Bytes out = stream;
    const auto at = [&](std::size_t pos) { return out.begin() + static_cast<std::ptrdiff_t>(pos); };
    const auto spans = frame_spans(plaintext_len, chunk);
    switch (change) {
        case Change::FLIP:
            // A value of 0 leaves the byte, and so the stream, unchanged.
            out[offset % out.size()] ^= value;
            break;
        case Change::INSERT:
            // One more position than the other edits have, so that a byte can also go after the
            // last one.
            out.insert(at(offset % (out.size() + 1)), value);
            break;
        case Change::REMOVE:
            out.erase(at(offset % out.size()));
            break;
        case Change::CUT:
            // Keeps at most size - 1 bytes, so a cut shortens the stream every time.
            out.resize(offset % out.size());
            break;
        case Change::SWAP_FRAMES:
        case Change::DROP_FRAME:
        case Change::REPEAT_FRAME: {
            if (spans.empty()) {
                break;
            }
            std::vector<std::size_t> order(spans.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                order[i] = i;
            }
            const std::size_t i = offset % spans.size();
            if (change == Change::SWAP_FRAMES) {
                // Both picks can be the same frame, which changes nothing.
                std::swap(order[i], order[value % spans.size()]);
            } else if (change == Change::DROP_FRAME) {
                order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                // Puts the copy next to its original: 0, 1, 2 with i = 1 becomes 0, 1, 1, 2.
                order.insert(order.begin() + static_cast<std::ptrdiff_t>(i), i);
            }
            out = with_frames(stream, spans, order);
            break;
        }
        case Change::APPEND:
        // Not reachable through the modulus; listed to complete the switch.
        case Change::COUNT:
            // Adds 0 to 63 bytes behind the footer, which the reader is expected to accept.
            out.insert(out.end(), offset % 64, value);
            break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < CONTROL_LEN) {
        return 0;
    }
    // Gives 1 to 32, never a chunk size of zero.
    const auto chunk = static_cast<std::uint32_t>(1 + data[0] % 32);
    const auto change = static_cast<Change>(data[1] % static_cast<std::uint8_t>(Change::COUNT));
    // Widened before the shift, since a byte of 128 or more shifted by 24 would not fit an int.
    const std::size_t offset = std::size_t{data[2]} << 24 | std::size_t{data[3]} << 16 |
                               std::size_t{data[4]} << 8 | std::size_t{data[5]};
    const std::uint8_t value = data[6];
    const ByteView plaintext(data + CONTROL_LEN, std::min(size - CONTROL_LEN, MAX_PLAINTEXT_BYTES));

    const Bytes original = fuzz::seal_stream(plaintext, chunk);
    const Bytes stream = changed(original, change, offset, value, plaintext.size(), chunk);

    fuzz::RecordingSink sink;
    const bool verified = fuzz::read_fixture_stream(stream, sink);
    // The size test comes first, so the comparison cannot run past a shortened stream. Bytes after
    // the original's end do not count as a change.
    const bool intact =
        stream.size() >= original.size() && std::equal(original.begin(), original.end(), stream.begin());
    check(verified == intact, verified ? "a changed stream verified" : "an intact stream failed");
    const Bytes received = fuzz::joined(sink.frames);
    // Checked for failed reads too: frames delivered before the failure must still be the true
    // beginning of the plaintext.
    check(received.size() <= plaintext.size() &&
              std::equal(received.begin(), received.end(), plaintext.begin()),
          "plaintext that is not a prefix of the real one reached the sink");
    check(!verified || received.size() == plaintext.size(), "a verified stream lost plaintext");
    return 0;
}
