// The header is parsed without keys; a wrong key shows only in the KCV comparison of decryption.
#include "engine/header.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/errors.h"
#include "common/unicode.h"
#include "engine/bytes.h"
#include "fs/file.h"

namespace quillvane {

// Builds and parses the container header, a fixed part of 72 bytes followed by name and extension.
// Writing starts from the 40-byte context, over which the key check value is computed, and appends
// that value and the two texts. Parsing takes the fields in the same order through one read-ahead
// buffer, checks them and collects their bytes, so that the context can later be taken from the
// header as stored. No key is needed for parsing, and the check value is only copied out.
std::array<std::uint8_t, HEADER_CTX_LEN> build_header_ctx(std::uint8_t mode_byte, std::uint16_t name_len,
                                                          std::uint16_t ext_len, std::uint32_t t,
                                                          std::uint32_t m, std::uint32_t p,
                                                          std::span<const std::uint8_t, SALT_LEN> salt) {
    Bytes b;
    b.reserve(HEADER_CTX_LEN);
    put_text(b, MAGIC);
    b.push_back(mode_byte);
    b.push_back(KDF_ARGON2ID);
    put_be<std::uint16_t>(b, name_len);
    put_be<std::uint16_t>(b, ext_len);
    put_be<std::uint32_t>(b, t);
    put_be<std::uint32_t>(b, m);
    put_be<std::uint32_t>(b, p);
    put_bytes(b, salt);
    b.push_back(static_cast<std::uint8_t>(KCV_LEN));
    // The fields above add up to exactly HEADER_CTX_LEN; a field added or widened without changing
    // that constant would make the copy overrun the array.
    std::array<std::uint8_t, HEADER_CTX_LEN> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

// The context holds the lengths of name and extension but not their bytes, so the value depends on
// the lengths alone.
std::array<std::uint8_t, KCV_LEN> compute_kcv(const Key& k_kcv, ByteView header_ctx) {
    return hmac_sha256(k_kcv.span(), header_ctx);
}

// The caller supplies the check value ready made; it must come from a context with the same mode
// byte, lengths, parameters and salt as the one rebuilt here, or the header contradicts itself.
Bytes build_header(std::string_view name, std::string_view ext, std::uint8_t mode, std::uint32_t t_cost,
                   std::uint32_t m_cost_kib, std::uint32_t p_lanes,
                   std::span<const std::uint8_t, SALT_LEN> salt, bool has_inner_meta,
                   std::span<const std::uint8_t, KCV_LEN> kcv) {
    constexpr std::size_t max_len = std::numeric_limits<std::uint16_t>::max();
    // Checked before the casts below, which would silently cut a longer length to its low 16 bits.
    if (name.size() > max_len || ext.size() > max_len) {
        throw FormatError("Name or extension too long.");
    }
    // The mask leaves bit 7 to has_inner_meta alone: mode 1 with inner metadata gives 1 | 128 =
    // 129, which parsing splits back into 1 and true.
    const auto mode_byte =
        static_cast<std::uint8_t>((mode & 0x7F) | (has_inner_meta ? MODE_FLAG_HAS_INNER_META : 0));
    const auto ctx =
        build_header_ctx(mode_byte, static_cast<std::uint16_t>(name.size()),
                         static_cast<std::uint16_t>(ext.size()), t_cost, m_cost_kib, p_lanes, salt);
    Bytes out(ctx.begin(), ctx.end());
    out.reserve(HEADER_FIXED_LEN + name.size() + ext.size());
    put_bytes(out, kcv);
    put_text(out, name);
    put_text(out, ext);
    return out;
}

namespace {

// The fixed part, a name and an extension of a usual length: the header of almost every container
// comes in one read.
constexpr std::size_t HEADER_READ_AHEAD = 4096;

// Serves the header's many small fields from one read ahead, then reads on directly.
class ReadAhead {
  public:
    // Holds a reference only, so the reader must outlive this object.
    explicit ReadAhead(Reader& in) : in_(in) {}

    std::size_t read(std::span<std::uint8_t> out) {
        if (!filled_) {
            filled_ = true;
            buf_.resize(HEADER_READ_AHEAD);
            // Shrunk to what was really read; a size below HEADER_READ_AHEAD later marks the end
            // of the input.
            buf_.resize(in_.read(buf_));
        }
        // Zero once the buffer is used up, after which requests go straight to the reader.
        const std::size_t from_buf = std::min(out.size(), buf_.size() - pos_);
        std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), from_buf, out.begin());
        pos_ += from_buf;
        if (from_buf == out.size() || buf_.size() < HEADER_READ_AHEAD) {
            // Served, or the input ended inside the read ahead.
            return from_buf;
        }
        // For a 5000-byte name, 4096 - 72 = 4024 bytes come from the buffer and the other 976 from
        // here. The reader already stands right behind the buffered bytes, so nothing is skipped
        // or read twice.
        return from_buf + in_.read(out.subspan(from_buf));
    }

  private:
    Reader& in_;
    Bytes buf_;
    std::size_t pos_ = 0;
    bool filled_ = false;
};

// Reads `n` bytes into `field`; false when the file ended first.
bool take(ReadAhead& file, std::size_t n, Bytes& field) {
    // A length of zero asks for nothing and succeeds, even at the end of the file, so an empty
    // name or extension needs no special case.
    field.assign(n, 0);
    const std::size_t got = file.read(field);
    field.resize(got);
    return got == n;
}

}  // namespace

EncHeader parse_header(const std::filesystem::path& path) {
    // The size comes from the open descriptor: the file measured is the file read.
    File file = File::open_read(path);
    return parse_header(file);
}

EncHeader parse_header(Reader& container) {
    const std::uint64_t file_size = container.size();
    ReadAhead file(container);

    EncHeader hdr;
    // Each field is appended in file order after its check, which keeps these bytes identical to
    // the stored header.
    Bytes& h = hdr.header_bytes;
    Bytes field;

    if (!take(file, MAGIC.size(), field) || !std::equal(field.begin(), field.end(), MAGIC.begin())) {
        throw FormatError("Invalid header \u2014 expected ENCV2 (Argon2id).");
    }
    put_bytes(h, field);

    if (!take(file, 1, field)) {
        throw FormatError("Incomplete header (missing mode).");
    }
    const std::uint8_t mode_byte = field[0];
    hdr.has_inner_meta = (mode_byte & MODE_FLAG_HAS_INNER_META) != 0;
    hdr.mode = static_cast<std::uint8_t>(mode_byte & 0x7F);
    if (hdr.mode != MODE_PASSWORD && hdr.mode != MODE_FILEKEY) {
        throw FormatError("Unsupported file mode.");
    }
    // The raw byte is kept, flag included, because the key check value covers it in that form.
    h.push_back(mode_byte);

    if (!take(file, 1, field) || field[0] != KDF_ARGON2ID) {
        throw FormatError("Unsupported KDF \u2014 Argon2id constant required.");
    }
    h.push_back(KDF_ARGON2ID);

    Bytes name_len;
    Bytes ext_len;
    if (!take(file, 2, name_len) || !take(file, 2, ext_len)) {
        throw FormatError("Incomplete header (missing lengths).");
    }
    hdr.name_len = get_be<std::uint16_t>(name_len);
    hdr.ext_len = get_be<std::uint16_t>(ext_len);
    put_bytes(h, name_len);
    put_bytes(h, ext_len);

    Bytes t;
    Bytes m;
    Bytes p;
    if (!take(file, 4, t) || !take(file, 4, m) || !take(file, 4, p)) {
        throw FormatError("Incomplete header (Argon2 parameters).");
    }
    hdr.t = get_be<std::uint32_t>(t);
    hdr.m = get_be<std::uint32_t>(m);
    hdr.p = get_be<std::uint32_t>(p);
    // The ranges are enforced while parsing, so out-of-range costs from a damaged header never
    // reach a caller that would run Argon2id with them.
    if (hdr.t < MIN_ARGON_T || hdr.t > MAX_ARGON_T) {
        throw FormatError("Header parameter argon2.t out of range.");
    }
    if (hdr.m < MIN_ARGON_M_KIB || hdr.m > MAX_ARGON_M_KIB) {
        throw FormatError("Header parameter argon2.m out of range.");
    }
    if (hdr.p < MIN_ARGON_P || hdr.p > MAX_ARGON_P) {
        throw FormatError("Header parameter argon2.p out of range.");
    }
    put_bytes(h, t);
    put_bytes(h, m);
    put_bytes(h, p);

    if (!take(file, SALT_LEN, field)) {
        throw FormatError("Incomplete header (salt).");
    }
    std::copy(field.begin(), field.end(), hdr.salt.begin());
    put_bytes(h, field);

    if (!take(file, 1, field) || field[0] != KCV_LEN) {
        throw FormatError("Invalid header (KCV length).");
    }
    h.push_back(static_cast<std::uint8_t>(KCV_LEN));

    if (!take(file, KCV_LEN, field)) {
        throw FormatError("Incomplete header (KCV).");
    }
    std::copy(field.begin(), field.end(), hdr.kcv.begin());
    put_bytes(h, field);

    // The lengths are checked against what the file holds before anything is allocated for them.
    const std::uint64_t remaining = file_size > HEADER_FIXED_LEN ? file_size - HEADER_FIXED_LEN : 0;
    // Added in 64 bits, so two large lengths cannot wrap. A file of 100 bytes leaves 28 after the
    // fixed part: lengths 20 and 8 pass, 20 and 9 do not.
    if (remaining < std::uint64_t{hdr.name_len} + hdr.ext_len) {
        throw FormatError("Corrupted header \u2014 name/ext lengths exceed file size.");
    }
    Bytes name;
    Bytes ext;
    const bool complete = take(file, hdr.name_len, name) && take(file, hdr.ext_len, ext);
    const std::string_view name_text(reinterpret_cast<const char*>(name.data()), name.size());
    const std::string_view ext_text(reinterpret_cast<const char*>(ext.data()), ext.size());
    if (!complete || !is_valid_utf8(name_text) || !is_valid_utf8(ext_text)) {
        // A file that shrank after its size was taken ends up here too: its bytes cannot be a name.
        throw FormatError("Invalid name/extension encoding (UTF-8).");
    }
    hdr.name = std::string(name_text);
    hdr.ext = std::string(ext_text);
    put_bytes(h, name);
    put_bytes(h, ext);
    // With a 6-byte name and a 4-byte extension this is 72 + 10 = 82. It comes from the collected
    // bytes, since the reader itself may already be further on.
    hdr.data_offset = h.size();
    return hdr;
}

bool has_container_magic(const std::filesystem::path& path) {
    File file = File::open_read(path);
    std::array<std::uint8_t, MAGIC.size()> start{};
    // A file shorter than the magic, an empty one included, is answered with false rather than an
    // error.
    if (file.read(start) != start.size()) {
        return false;
    }
    return std::equal(start.begin(), start.end(), MAGIC.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

std::optional<std::string> peek_original_ext(const std::filesystem::path& path) {
    try {
        // Parses the whole header, so a bad field anywhere in it gives no value, even one
        // unrelated to the extension.
        return utf8_lower(parse_header(path).ext);
    } catch (const FormatError&) {
    } catch (const IoError&) {
    } catch (const InternalError&) {
    }
    return std::nullopt;
}

}  // namespace quillvane
