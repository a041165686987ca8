// The inner metadata record on arbitrary plaintext: every verdict is consistent with the bytes, a
// record is packed again byte for byte, and every shorter prefix of it asks for more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "common/limits.h"
#include "common/unicode.h"
#include "engine/bytes.h"
#include "engine/format.h"
#include "engine/inner_meta.h"
#include "fuzz/support.h"

using namespace quillvane;
using quillvane::fuzz::check;

namespace {

// A view into buf, not a copy. Nothing is bounds-checked here: the caller must know that at + len
// lies within buf.
std::string_view text_at(ByteView buf, std::size_t at, std::size_t len) {
    return {reinterpret_cast<const char*>(buf.data()) + at, len};
}

// The prefix must contain the whole magic, or the parser rightly returns nothing. The length asked
// for must exceed the prefix, or a reader would wait without progress, and must not pass the
// record's end, or it could wait for bytes that never come.
void check_prefix_asks_for_more(ByteView buf, std::size_t prefix_len, std::size_t record_len) {
    const auto result = try_unpack_inner_meta(buf.first(prefix_len));
    check(result.has_value(), "a prefix of a record is not recognised");
    const auto* shortfall = std::get_if<MetaShortfall>(&*result);
    check(shortfall != nullptr && shortfall->status == MetaStatus::NEED_MORE,
          "a prefix of a record does not ask for more");
    check(shortfall->length > prefix_len && shortfall->length <= record_len,
          "a prefix asks for a length outside the record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView buf(data, size);
    std::optional<InnerMetaResult> result;
    try {
        result = try_unpack_inner_meta(buf);
    } catch (...) {
        fuzz::fail_unexpected_exception();
    }

    // The size is tested first, so that text_at never reads past a short input.
    const bool has_magic = size >= META_MAGIC.size() && text_at(buf, 0, META_MAGIC.size()) == META_MAGIC;
    check(result.has_value() == has_magic, "recognised without the magic, or not recognised with it");
    if (!result) {
        return 0;
    }
    // Both length fields lie in the fixed part, so this case must return before they are read
    // below.
    if (size < META_FIXED_LEN) {
        const auto* shortfall = std::get_if<MetaShortfall>(&*result);
        check(shortfall != nullptr && shortfall->status == MetaStatus::NEED_MORE &&
                  shortfall->length == META_FIXED_LEN,
              "a record cut inside its fixed part does not ask for the fixed part");
        return 0;
    }

    // The lengths are read from the raw bytes, independently of the parser's answer: two
    // big-endian 16-bit numbers after the magic, name first.
    const std::size_t name_len = get_be<std::uint16_t>(buf.subspan(META_MAGIC.size()));
    const std::size_t ext_len = get_be<std::uint16_t>(buf.subspan(META_MAGIC.size() + 2));
    const std::size_t record_len = META_FIXED_LEN + name_len + ext_len;
    if (const auto* shortfall = std::get_if<MetaShortfall>(&*result)) {
        if (shortfall->status == MetaStatus::TOO_LARGE) {
            // The limit applies to the sum of both lengths, and the verdict needs only the fixed
            // part, however few text bytes have arrived.
            check(name_len + ext_len > MAX_INNER_META_TOTAL && shortfall->length == META_FIXED_LEN,
                  "TOO_LARGE for lengths within the limit");
        } else {
            check(name_len + ext_len <= MAX_INNER_META_TOTAL, "NEED_MORE for lengths beyond the limit");
            check(shortfall->length == record_len && record_len > size, "NEED_MORE with the record at hand");
        }
        return 0;
    }

    const auto& record = std::get<InnerMetaRecord>(*result);
    check(name_len + ext_len <= MAX_INNER_META_TOTAL, "a record beyond the limit was accepted");
    check(record.consumed == record_len && record_len <= size, "the record's length");
    const std::string_view raw_name = text_at(buf, META_FIXED_LEN, name_len);
    const std::string_view raw_ext = text_at(buf, META_FIXED_LEN + name_len, ext_len);
    // A text that is not UTF-8 decodes as empty, each of the two on its own, while consumed still
    // counts its raw bytes.
    check(record.name == (is_valid_utf8(raw_name) ? raw_name : std::string_view()), "the decoded name");
    check(record.ext == (is_valid_utf8(raw_ext) ? raw_ext : std::string_view()), "the decoded extension");
    // Packed from the raw texts, since record.name and record.ext may have been emptied and would
    // then give a shorter record.
    const Bytes packed = pack_inner_meta(raw_name, raw_ext);
    // With both ends given, a packed record of another length fails too. Plaintext after the
    // record is left out.
    check(std::equal(packed.begin(), packed.end(), buf.begin(),
                     buf.begin() + static_cast<std::ptrdiff_t>(record_len)),
          "the record does not pack to the same bytes");

    // Frames may split the record anywhere: every cut before its end must wait for more.
    for (const std::size_t cut : {META_FIXED_LEN - 1, META_FIXED_LEN, record_len / 2, record_len - 1}) {
        // Drops cuts inside the magic and cuts that are no cut at all: with two empty texts
        // record_len equals META_FIXED_LEN, so that entry is the whole record.
        if (cut >= META_MAGIC.size() && cut < record_len) {
            check_prefix_asks_for_more(buf, cut, record_len);
        }
    }
    return 0;
}
