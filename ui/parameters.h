// Reading the Argon2id fields: three texts to validated parameters.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace quillvane {

struct ArgonParams {
    std::uint32_t t = 0;
    std::uint32_t m = 0;
    std::uint32_t p = 0;
    bool operator==(const ArgonParams&) const = default;
};

// The three texts as whole numbers in base 10 (white space around, an optional sign, ASCII digits),
// accepted by the key schedule's bounds; no value when any of them is not.
std::optional<ArgonParams> _parse_argon_params(const QString& t, const QString& m, const QString& p);

}  // namespace quillvane
