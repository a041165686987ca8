// The password meter: a rough strength estimate in bits and its share of a 128-bit key.
#pragma once

#include <QString>

namespace quillvane {

// Length in code points times log2 of the pool of the character classes present (lower case 26, upper
// case 26, digits 10, anything not alphanumeric 33; 1 when none), rounded half to even. Empty text: 0.
int password_entropy_bits(const QString& password);

// 0 for no strength; otherwise the whole part of bits x 100 / 128, at most 100.
int strength_to_percent(int bits);

}  // namespace quillvane
