// The "EMETA2" record that carries a file's name and extension at the start of the encrypted plaintext
// when metadata is hidden, and its incremental unpacking from plaintext that may still be incomplete.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/crypto.h"

namespace quillvane {

// "EMETA2", u16 name length, u16 extension length, name bytes, extension bytes.
// FormatError when either text is longer than 65535 bytes. The limit on the sum is the writer's to enforce.
Bytes pack_inner_meta(std::string_view name, std::string_view ext);

enum class MetaStatus { NEED_MORE, TOO_LARGE };

// The record cannot be unpacked yet (NEED_MORE: `length` bytes from the start are required) or ever
// (TOO_LARGE: the stated lengths exceed the limit; `length` is the 10 bytes of the fixed part).
struct MetaShortfall {
    MetaStatus status;
    std::size_t length;
};

// A complete record; `consumed` is its length, which the caller drops from its buffer.
struct InnerMetaRecord {
    std::string name;  // empty when the stored bytes are not valid UTF-8
    std::string ext;   // likewise
    std::size_t consumed = 0;
};

using InnerMetaResult = std::variant<MetaShortfall, InnerMetaRecord>;

// Inspects the start of `buf` without failing: no value when `buf` does not begin with "EMETA2".
// Bytes after the record are not looked at.
std::optional<InnerMetaResult> try_unpack_inner_meta(ByteView buf);

// Gathers the first plaintext of a stream whose header says the record is hidden inside it, frame by
// frame, until the record is complete. The reader of a container turns what it finds into its errors:
// a start that is not a record, a record over the limit, and a stream that ends before the record does.
class InnerMetaGatherer {
  public:
    InnerMetaGatherer() = default;
    InnerMetaGatherer(const InnerMetaGatherer&) = delete;
    InnerMetaGatherer& operator=(const InnerMetaGatherer&) = delete;
    ~InnerMetaGatherer();

    // Appends one frame's plaintext. The record once it is complete (then rest() holds the file's first
    // bytes), else no value. FormatError "File requires internal metadata (META), but their start is
    // invalid." or MetaHeaderTooLargeError.
    std::optional<InnerMetaRecord> feed(ByteView plaintext);
    // The bytes after the record, valid until the next call.
    ByteView rest() const { return ByteView(pending_).subspan(consumed_); }
    // The frames ended: FormatError "Missing or corrupted inner metadata (META)." unless the record was
    // complete.
    void finish() const;
    // Wipes what was gathered.
    void clear() noexcept;

  private:
    Bytes pending_;
    std::size_t consumed_ = 0;
    bool complete_ = false;
};

}  // namespace quillvane
