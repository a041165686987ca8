/*
 * Checks, escapes, converts and classifies Unicode text through ICU. Validation and escaping walk
 * the raw units with ICU's macros, while case mapping and NFC go through a UTF-16 UnicodeString
 * and back. Only the validity checks report ill-formed input; the other text functions escape it
 * or replace it with U+FFFD, so a caller that must refuse such text has to check first.
 */
#include "common/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace quillvane {

namespace {

icu::UnicodeString to_icu(std::string_view s) {
    // fromUTF8 puts U+FFFD in place of ill-formed sequences, so case mapping and NFC do not fail
    // on them.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c = 0;
        // U8_NEXT moves i past the sequence and sets c negative when it is ill-formed.
        U8_NEXT(p, i, len, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

namespace {

void append_escape(std::string& out, std::string_view prefix, unsigned value, int digits) {
    static constexpr std::string_view HEX = "0123456789ABCDEF";
    out += prefix;
    // Takes the highest hex digit first: 0xD800 with 4 digits uses shifts 12, 8, 4 and 0 and
    // appends D, 8, 0, 0.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += HEX[(value >> static_cast<unsigned>(shift)) & 0xFU];
    }
}

}  // namespace

std::string escape_ill_formed_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    std::string out;
    out.reserve(s.size());
    int32_t i = 0;
    while (i < len) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        // The bytes from start to i are one sequence, kept or escaped as a whole: a cut-off E2 82
        // comes out as \xE2\x82.
        for (int32_t k = start; k < i; ++k) {
            if (c < 0) {
                append_escape(out, "\\x", p[k], 2);
            } else {
                out += static_cast<char>(p[k]);
            }
        }
    }
    return out;
}

std::string utf16_to_utf8_escaped(std::u16string_view s) {
    const auto len = static_cast<int32_t>(s.size());
    std::string out;
    out.reserve(s.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c = 0;
        U16_NEXT(s.data(), i, len, c);
        // U16_NEXT joins a proper pair into one code point, so a surrogate still seen here has no
        // partner.
        if (U_IS_SURROGATE(c)) {
            append_escape(out, "\\u", static_cast<unsigned>(c), 4);
        } else {
            out += code_points_to_utf8(std::u32string(1, static_cast<char32_t>(c)));
        }
    }
    return out;
}

bool is_valid_utf16(std::u16string_view s) {
    const auto len = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c = 0;
        U16_NEXT(s.data(), i, len, c);
        if (U_IS_SURROGATE(c)) {
            return false;
        }
    }
    return true;
}

std::u32string utf8_to_code_points(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    std::u32string out;
    out.reserve(s.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        // Each ill-formed sequence that U8_NEXT steps over becomes one U+FFFD, which
        // code_point_count then counts as one.
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string code_points_to_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        std::uint8_t buf[4];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
        // Surrogates and values above 0x10FFFF cannot be encoded. They set error, and the buffer
        // is restarted with the three bytes of U+FFFD.
        if (error) {
            n = 0;
            U8_APPEND_UNSAFE(buf, n, 0xFFFD);
        }
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

std::size_t code_point_count(std::string_view s) {
    return utf8_to_code_points(s).size();
}

std::string utf8_lower(std::string_view s) {
    return from_icu(to_icu(s).toLower(icu::Locale::getRoot()));
}

std::string utf8_upper(std::string_view s) {
    // The root locale keeps results the same on every system, with no Turkish rule for i, for
    // example. The length may change: U+00DF becomes "SS".
    return from_icu(to_icu(s).toUpper(icu::Locale::getRoot()));
}

const char* general_category(char32_t cp) {
    // Tested before the cast, because a large char32_t would turn negative as a UChar32.
    if (cp > 0x10FFFF) {
        return "Cn";
    }
    const auto cat = static_cast<int32_t>(u_charType(static_cast<UChar32>(cp)));
    const char* name = u_getPropertyValueName(UCHAR_GENERAL_CATEGORY, cat, U_SHORT_PROPERTY_NAME);
    return name != nullptr ? name : "Cn";
}

bool is_digit_code_point(char32_t c) {
    const int32_t type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    // Superscript two counts, being of type Digit; the Roman numeral U+2167 is of type Numeric and
    // does not, though is_alphanumeric_code_point accepts it.
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_lowercase_code_point(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool is_uppercase_code_point(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

bool is_alphanumeric_code_point(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if ((U_GET_GC_MASK(cp) & U_GC_L_MASK) != 0) {
        return true;
    }
    // Catches number characters outside the letter categories, such as U+2167 in category Nl.
    return u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_white_space_code_point(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::optional<std::string> utf8_nfc(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) {
        return std::nullopt;
    }
    // Composes where it can: "e" followed by U+0301 becomes U+00E9.
    const icu::UnicodeString out = nfc->normalize(to_icu(s), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return from_icu(out);
}

}  // namespace quillvane
