// The password meter's rules. The character classes come from the Unicode character database through
// ICU; the text is walked in place so that no further copy of the password is made.
#include "ui/strength.h"

#include <zxcvbn.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/unicode.h"
#include "engine/secret.h"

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

namespace {

struct InfoDeleter {
    void operator()(ZxcMatch_t* info) const { ZxcvbnFreeInfo(info); }
};

bool is_repeat(const ZxcMatch_t& m) {
    const int type = static_cast<int>(m.Type);
    return type == REPEATS_MATCH || (type & MULTIPLE_MATCH) != 0;
}

bool is_dictionary(const ZxcMatch_t& m) {
    const int type = static_cast<int>(m.Type);
    return type == DICTIONARY_MATCH || type == DICT_LEET_MATCH || type == USER_MATCH ||
           type == USER_LEET_MATCH;
}

}  // namespace

StrengthAdvice password_advice(const QString& password) {
    StrengthAdvice advice;
    if (password.isEmpty()) {
        return advice;
    }
    QByteArray utf8 = password.toUtf8();
    ZxcMatch_t* raw = nullptr;
    const double model_bits = ZxcvbnMatch(utf8.constData(), nullptr, &raw);
    const std::unique_ptr<ZxcMatch_t, InfoDeleter> info(raw);
    const int length = static_cast<int>(utf8.size());
    secure_wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));

    // Which kind of pattern covers most of the password (the model counts in bytes).
    int repeated = 0;
    int dictionary = 0;
    for (const ZxcMatch_t* m = info.get(); m != nullptr; m = m->Next) {
        if (is_repeat(*m)) {
            repeated += m->Length;
        } else if (is_dictionary(*m)) {
            dictionary += m->Length;
        }
    }
    const double bits = std::min(model_bits, static_cast<double>(password_entropy_bits(password)));
    if (model_bits < GUESSABLE_BITS) {
        advice.level = StrengthLevel::WEAK;
        if (2 * repeated >= length) {
            advice.warning = QStringLiteral("Repeated characters");
        } else if (2 * dictionary >= length) {
            advice.warning = QStringLiteral("Common password");
        } else {
            const int power = static_cast<int>(std::floor(model_bits * std::log10(2.0)));
            advice.warning = QStringLiteral("Easy to guess: about 10^%1 guesses").arg(power);
        }
    } else {
        advice.level = bits >= STRONG_BITS ? StrengthLevel::STRONG : StrengthLevel::FAIR;
    }
    return advice;
}

const char* strength_level_name(StrengthLevel level) {
    switch (level) {
        case StrengthLevel::WEAK:
            return "weak";
        case StrengthLevel::FAIR:
            return "fair";
        case StrengthLevel::STRONG:
            return "strong";
        case StrengthLevel::NONE:
            break;
    }
    return "";
}

}  // namespace quillvane
