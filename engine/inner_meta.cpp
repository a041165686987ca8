// Packing and incremental unpacking of the inner metadata record.
#include "engine/inner_meta.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/errors.h"
#include "common/limits.h"
#include "common/unicode.h"
#include "engine/bytes.h"
#include "engine/format.h"
#include "engine/secret.h"

namespace quillvane {

namespace {

// Strict UTF-8 or nothing: a name that does not decode is dropped, never guessed at.
std::string strict_utf8(ByteView bytes) {
    // The caller cannot tell a dropped text from one stored empty: both come back as "".
    std::string text(bytes.begin(), bytes.end());
    return is_valid_utf8(text) ? text : std::string();
}

}  // namespace

Bytes pack_inner_meta(std::string_view name, std::string_view ext) {
    constexpr std::size_t max_len = std::numeric_limits<std::uint16_t>::max();
    // Each length must fit its 16-bit field, or the casts below would cut it.
    if (name.size() > max_len || ext.size() > max_len) {
        throw FormatError("Name/extension too long (internal metadata).");
    }
    Bytes out;
    out.reserve(META_FIXED_LEN + name.size() + ext.size());
    put_text(out, META_MAGIC);
    put_be<std::uint16_t>(out, static_cast<std::uint16_t>(name.size()));
    put_be<std::uint16_t>(out, static_cast<std::uint16_t>(ext.size()));
    put_text(out, name);
    put_text(out, ext);
    return out;
}

std::optional<InnerMetaResult> try_unpack_inner_meta(ByteView buf) {
    // The size test comes first, so the comparison never reads past a short buffer. Too few bytes
    // and a wrong magic give the same answer here; feed() tells them apart.
    if (buf.size() < META_MAGIC.size() || !std::equal(META_MAGIC.begin(), META_MAGIC.end(), buf.begin())) {
        return std::nullopt;
    }
    if (buf.size() < META_FIXED_LEN) {
        return MetaShortfall{MetaStatus::NEED_MORE, META_FIXED_LEN};
    }
    const std::size_t name_len = get_be<std::uint16_t>(buf.subspan(META_MAGIC.size()));
    const std::size_t ext_len = get_be<std::uint16_t>(buf.subspan(META_MAGIC.size() + 2));
    const std::size_t stated = name_len + ext_len;
    // Tested before the record's completeness, so an oversized record is refused from its first 10
    // bytes instead of being gathered frame by frame.
    if (stated > MAX_INNER_META_TOTAL) {
        return MetaShortfall{MetaStatus::TOO_LARGE, META_FIXED_LEN};
    }
    // A name of 8 and an extension of 4 bytes make 10 + 12 = 22; a buffer of 15 bytes then reports
    // NEED_MORE with 22.
    const std::size_t record_len = META_FIXED_LEN + stated;
    if (buf.size() < record_len) {
        return MetaShortfall{MetaStatus::NEED_MORE, record_len};
    }
    return InnerMetaRecord{strict_utf8(buf.subspan(META_FIXED_LEN, name_len)),
                           strict_utf8(buf.subspan(META_FIXED_LEN + name_len, ext_len)), record_len};
}

InnerMetaGatherer::~InnerMetaGatherer() {
    clear();
}

std::optional<InnerMetaRecord> InnerMetaGatherer::feed(ByteView plaintext) {
    // Grown without leaving an unwiped copy of the name behind in freed memory.
    append_wiping(pending_, plaintext);
    // Unpacking restarts from the first gathered byte with each frame, so no parsing state is kept
    // between calls.
    const auto result = try_unpack_inner_meta(pending_);
    if (!result) {
        // A frame shorter than the record's magic (chunk sizes below 6 bytes) is not yet a verdict.
        if (pending_.size() < META_MAGIC.size() &&
            std::equal(pending_.begin(), pending_.end(), META_MAGIC.begin())) {
            return std::nullopt;
        }
        throw FormatError("File requires internal metadata (META), but their start is invalid.");
    }
    if (const auto* shortfall = std::get_if<MetaShortfall>(&*result)) {
        if (shortfall->status == MetaStatus::TOO_LARGE) {
            throw MetaHeaderTooLargeError("Corrupted file: an internal metadata entry exceeds limit " +
                                          std::to_string(MAX_INNER_META_TOTAL) + " B.");
        }
        return std::nullopt;  // NEED_MORE: the next frame is appended
    }
    InnerMetaRecord record = std::get<InnerMetaRecord>(*result);
    // The record's bytes stay in pending_; this offset is what makes rest() begin at the file's
    // own content.
    consumed_ = record.consumed;
    complete_ = true;
    return record;
}

void InnerMetaGatherer::finish() const {
    // Also catches a stream that delivered no frame at all, where feed() never had a chance to
    // fail.
    if (!complete_) {
        throw FormatError("Missing or corrupted inner metadata (META).");
    }
}

void InnerMetaGatherer::clear() noexcept {
    if (!pending_.empty()) {
        // Must precede clear(), which drops the size but does not overwrite the memory.
        secure_wipe(pending_.data(), pending_.size());
    }
    pending_.clear();
    // Reset together with the buffer, or rest() would take a subspan beyond its end. complete_ is
    // left alone, so finish() still passes after a wipe.
    consumed_ = 0;
}

}  // namespace quillvane
