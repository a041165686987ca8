// Pure rules of the Argon2id steppers, kept apart from the widgets so they read (and test) on their own.
#include "ui/argon_steppers.h"

#include <algorithm>
#include <limits>

namespace quillvane {

// Computes what an Argon2id stepper needs, without touching a widget. _parse_whole_number reads a
// field's text, and its result, nullopt for a text that is not a number, can go straight into
// _preset_after_step, which picks a value from an ascending, non-empty list. _stepper_heights
// separately divides a field's height between the two buttons.
std::optional<std::int64_t> _parse_whole_number(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i == t.size()) {
        return std::nullopt;
    }
    constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c - u'0';
        // Tests before multiplying, since signed overflow is undefined. Once at LIMIT, value stays
        // there while the remaining digits are still checked.
        value = value > (LIMIT - digit) / 10 ? LIMIT : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::uint32_t _preset_after_step(std::optional<std::int64_t> value, std::span<const std::uint32_t> presets,
                                 int direction) {
    if (!value) {
        return presets.front();
    }
    const std::int64_t v = *value;
    const auto exact = std::find(presets.begin(), presets.end(), v);
    if (exact != presets.end()) {
        const std::ptrdiff_t last = std::ssize(presets) - 1;
        const std::ptrdiff_t at = std::clamp<std::ptrdiff_t>((exact - presets.begin()) + direction, 0, last);
        return presets[static_cast<std::size_t>(at)];
    }
    // Between two presets the step goes to the nearest one on its side: with 1, 2, 3, 4, 6, a
    // value of 5 goes up to 6 or down to 4. Past an end it stops at that end.
    if (direction > 0) {
        const auto above =
            std::find_if(presets.begin(), presets.end(), [v](std::uint32_t p) { return p > v; });
        return above != presets.end() ? *above : presets.back();
    }
    const auto below = std::find_if(presets.rbegin(), presets.rend(), [v](std::uint32_t p) { return p < v; });
    return below != presets.rend() ? *below : presets.front();
}

std::pair<int, int> _stepper_heights(int field_height) {
    // Floor division, so a field lower than the gap still gives the smallest buttons.
    const int avail = field_height - GAP_INNER;
    const int half = avail >= 0 ? avail / 2 : -((-avail + 1) / 2);
    const int up = std::max(STEPPER_MIN_HEIGHT, half);
    // Takes the odd pixel: height 29 leaves 27, split into 13 and 14. At height 20 both are 12,
    // which together exceed the field.
    const int down = std::max(STEPPER_MIN_HEIGHT, avail - up);
    return {up, down};
}

}  // namespace quillvane
