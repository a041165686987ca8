// The password meter's rules. The character classes come from the Unicode character database through
// ICU; the text is walked in place so that no further copy of the password is made.
#include "ui/strength.h"

#include <algorithm>
#include <cmath>

#include "common/unicode.h"

namespace quillvane {

int password_entropy_bits(const QString& password) {
    if (password.isEmpty()) {
        return 0;
    }
    bool lower = false;
    bool upper = false;
    bool digit = false;
    bool other = false;
    qsizetype length = 0;
    for (qsizetype i = 0; i < password.size(); ++i) {
        char32_t c = password[i].unicode();
        // A surrogate pair is one character; a lone surrogate counts as it stands.
        if (QChar::isHighSurrogate(c) && i + 1 < password.size() && password[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(password[i], password[i + 1]);
            ++i;
        }
        ++length;
        lower = lower || is_lowercase_code_point(c);
        upper = upper || is_uppercase_code_point(c);
        digit = digit || is_digit_code_point(c);
        other = other || !is_alphanumeric_code_point(c);
    }
    int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 33 : 0);
    if (pool == 0) {
        pool = 1;
    }
    // nearbyint rounds in the default mode: to nearest, an exact half to the even number.
    const double bits = static_cast<double>(length) * std::log2(static_cast<double>(pool));
    return static_cast<int>(std::nearbyint(bits));
}

int strength_to_percent(int bits) {
    if (bits <= 0) {
        return 0;
    }
    return static_cast<int>(std::min<long long>(100, static_cast<long long>(bits) * 100 / 128));
}

}  // namespace quillvane
