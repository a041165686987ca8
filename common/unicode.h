// Unicode services over UTF-8 text, backed by ICU: strict decoding, NFC, case mapping, code points.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillvane {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every byte of an ill-formed sequence written as "\xNN" (upper-case hex); well-formed text
// comes back unchanged. For messages about names that are not text.
std::string escape_ill_formed_utf8(std::string_view s);

// UTF-16 text as UTF-8, with every unpaired surrogate written as "\uDXXX" (upper-case hex). Windows
// names are UTF-16 that may hold such surrogates; this form never fails.
std::string utf16_to_utf8_escaped(std::u16string_view s);

// True when `s` holds no unpaired surrogate.
bool is_valid_utf16(std::u16string_view s);

// The code points of `s`; ill-formed sequences become U+FFFD.
std::u32string utf8_to_code_points(std::string_view s);
std::string code_points_to_utf8(std::u32string_view cps);

// Length in code points (the unit of every name and path length).
std::size_t code_point_count(std::string_view s);

// Full Unicode lower-case mapping, independent of locale.
std::string utf8_lower(std::string_view s);
// Full Unicode upper-case mapping, independent of locale.
std::string utf8_upper(std::string_view s);

// The Unicode general category of a code point as its two-letter short name ("Lu", "Cc", "Zs", ...);
// "Cn" for unassigned code points and for values that are not code points.
const char* general_category(char32_t cp);

// True for characters of the Unicode numeric types Decimal and Digit (0-9, Arabic-Indic, superscripts...).
bool is_digit_code_point(char32_t c);

// The Lowercase and Uppercase properties of the character database (wider than the Ll and Lu categories).
bool is_lowercase_code_point(char32_t c);
bool is_uppercase_code_point(char32_t c);

// A letter (general category Lu, Ll, Lt, Lm or Lo) or a character with a numeric value (numeric type
// Decimal, Digit or Numeric).
bool is_alphanumeric_code_point(char32_t c);

// True for characters with the Unicode White_Space property (space, tabs, line breaks, NBSP, ideographic
// space...).
bool is_white_space_code_point(char32_t c);

// NFC form of `s`, or no value when ICU cannot normalise it.
std::optional<std::string> utf8_nfc(std::string_view s);

}  // namespace quillvane
