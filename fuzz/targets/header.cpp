// The container header parser on arbitrary bytes: a header it accepts holds only values in range and
// is rebuilt byte for byte from its fields; anything else is a FormatError.
#include <cstddef>
#include <cstdint>

#include "common/errors.h"
#include "common/unicode.h"
#include "engine/format.h"
#include "engine/header.h"
#include "fuzz/support.h"

using namespace quillvane;
using quillvane::fuzz::check;

// The parser takes a path, so the input goes to a scratch file first; parse_header and
// peek_original_ext then read the same bytes. After a rejection only the peek is checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const std::filesystem::path path = fuzz::scratch_root() / "header.enc";
    fuzz::write_bytes(path, input);

    EncHeader hdr;
    try {
        hdr = parse_header(path);
    } catch (const FormatError&) {
        check(!peek_original_ext(path).has_value(), "an extension was peeked from a rejected header");
        return 0;
    } catch (...) {
        fuzz::fail_unexpected_exception();
    }

    // Equality with the two plain modes also shows that the hidden-metadata flag is not left in
    // mode; has_inner_meta carries it.
    check(hdr.mode == MODE_PASSWORD || hdr.mode == MODE_FILEKEY, "mode out of range");
    check(hdr.t >= MIN_ARGON_T && hdr.t <= MAX_ARGON_T, "t out of range");
    check(hdr.m >= MIN_ARGON_M_KIB && hdr.m <= MAX_ARGON_M_KIB, "m out of range");
    check(hdr.p >= MIN_ARGON_P && hdr.p <= MAX_ARGON_P, "p out of range");
    check(hdr.name.size() == hdr.name_len && hdr.ext.size() == hdr.ext_len,
          "lengths disagree with the texts");
    check(is_valid_utf8(hdr.name) && is_valid_utf8(hdr.ext), "a text that is not UTF-8");
    check(hdr.data_offset == HEADER_FIXED_LEN + hdr.name_len + hdr.ext_len, "data offset");
    // std::equal below gets no end for input, so it relies on this bound to stay inside the data.
    check(hdr.data_offset == hdr.header_bytes.size() && hdr.data_offset <= size, "header length");
    check(std::equal(hdr.header_bytes.begin(), hdr.header_bytes.end(), input.begin()),
          "the stored header bytes differ from the input");
    // Built from the parsed fields, so one that is in range but misread shows up as a differing
    // byte.
    const Bytes rebuilt =
        build_header(hdr.name, hdr.ext, hdr.mode, hdr.t, hdr.m, hdr.p, hdr.salt, hdr.has_inner_meta, hdr.kcv);
    check(rebuilt == hdr.header_bytes, "the parsed fields do not rebuild the header");
    // For an accepted header without an extension the peek must hold an empty text: an empty
    // optional would not compare equal.
    check(peek_original_ext(path) == utf8_lower(hdr.ext), "the peeked extension differs from the parsed one");
    return 0;
}
