// The password meter: a rough strength estimate in bits and its share of a 128-bit key, and the advice of
// a real guessing model (zxcvbn: dictionaries, repeats, sequences, keyboard walks, dates).
#pragma once

#include <QString>

namespace quillvane {

// Length in code points times log2 of the pool of the character classes present (lower case 26, upper
// case 26, digits 10, anything not alphanumeric 33; 1 when none), rounded half to even. Empty text: 0.
int password_entropy_bits(const QString& password);

// 0 for no strength; otherwise the whole part of bits x 100 / 128, at most 100.
int strength_to_percent(int bits);

// How the meter colours its bar: no colour for an empty field, red for a guessable password, amber for one
// that resists guessing but is short of strong, green from STRONG_BITS on.
enum class StrengthLevel { NONE, WEAK, FAIR, STRONG };

// A password is guessable below 10^10 guesses of the model; strong from 64 bits of both estimates.
inline constexpr double GUESSABLE_BITS = 33.2;  // log2(10^10)
inline constexpr double STRONG_BITS = 64.0;

struct StrengthAdvice {
    StrengthLevel level = StrengthLevel::NONE;
    // Empty unless guessable: "Common password", "Repeated characters" or "Easy to guess: about 10^N
    // guesses". Advice only: nothing is refused for it.
    QString warning;
};

// The model's judgement of `password`; the level also takes the bits of password_entropy_bits into
// account, so the colour never says more than the number beside it. The UTF-8 copy handed to the model
// is wiped.
StrengthAdvice password_advice(const QString& password);

// The property value the style sheet colours the bar by: "", "weak", "fair" or "strong".
const char* strength_level_name(StrengthLevel level);

}  // namespace quillvane
