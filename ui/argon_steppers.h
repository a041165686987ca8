// The up and down steppers of the Argon2id fields: preset lists, number reading and button heights.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <QString>

#include "common/limits.h"

namespace quillvane {

// Preset values of each field, ascending; the ends are the bounds that the key schedule accepts.
inline constexpr std::array<std::uint32_t, 10> ARGON_T_PRESETS = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
inline constexpr std::array<std::uint32_t, 6> ARGON_M_PRESETS = {32768,  65536,  131072,
                                                                 262144, 524288, 1048576};
inline constexpr std::array<std::uint32_t, 8> ARGON_P_PRESETS = {1, 2, 3, 4, 6, 8, 12, 16};
static_assert(ARGON_T_PRESETS.front() == MIN_ARGON_T && ARGON_T_PRESETS.back() == MAX_ARGON_T);
static_assert(ARGON_M_PRESETS.front() == MIN_ARGON_M_KIB && ARGON_M_PRESETS.back() == MAX_ARGON_M_KIB);
static_assert(ARGON_P_PRESETS.front() == MIN_ARGON_P && ARGON_P_PRESETS.back() == MAX_ARGON_P);

inline constexpr int GAP_OUTER = 2;                // between the field and the stepper column
inline constexpr int GAP_INNER = 2;                // between the up and the down button
inline constexpr int STEPPER_MIN_HEIGHT = 12;      // smallest height of one stepper button
inline constexpr int STEPPER_FALLBACK_FIELD = 28;  // field height assumed when nothing else is known

// A field's text as a whole number in base 10: white space around it, an optional sign, then ASCII digits
// only. Values beyond the 64-bit range saturate, which keeps every comparison with a preset right.
std::optional<std::int64_t> _parse_whole_number(const QString& text);

// The preset that a step from `value` lands on (direction +1 or -1); a text that was not a number
// (nullopt) gives the first preset whatever the direction.
std::uint32_t _preset_after_step(std::optional<std::int64_t> value, std::span<const std::uint32_t> presets,
                                 int direction);

// Heights of the up and the down button for a field `field_height` pixels high.
std::pair<int, int> _stepper_heights(int field_height);

}  // namespace quillvane
