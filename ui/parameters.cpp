// The Argon2id fields read as the steppers read them, and checked by the key schedule itself so that
// the window never accepts what a job would refuse.
#include "ui/parameters.h"

#include "common/errors.h"
#include "engine/key_schedule.h"
#include "ui/argon_steppers.h"

namespace quillvane {

std::optional<ArgonParams> _parse_argon_params(const QString& t, const QString& m, const QString& p) {
    const auto t_value = _parse_whole_number(t);
    const auto m_value = _parse_whole_number(m);
    const auto p_value = _parse_whole_number(p);
    if (!t_value || !m_value || !p_value || *t_value < 0 || *m_value < 0 || *p_value < 0) {
        return std::nullopt;
    }
    try {
        validate_argon_params(static_cast<std::uint64_t>(*t_value), static_cast<std::uint64_t>(*m_value),
                              static_cast<std::uint64_t>(*p_value));
    } catch (const FormatError&) {
        return std::nullopt;
    }
    return ArgonParams{static_cast<std::uint32_t>(*t_value), static_cast<std::uint32_t>(*m_value),
                       static_cast<std::uint32_t>(*p_value)};
}

}  // namespace quillvane
