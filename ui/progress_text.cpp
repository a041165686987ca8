// Formatting of sizes and the percentages of the two job bars.
#include "ui/progress_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>

namespace quillvane {

namespace {

// A 128-bit product as two halves, enough to compare a x 100 with k x b exactly.
struct Wide {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    auto operator<=>(const Wide&) const = default;
};

Wide multiply(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a_lo = a & 0xffffffffU;
    const std::uint64_t a_hi = a >> 32;
    const std::uint64_t b_lo = b & 0xffffffffU;
    const std::uint64_t b_hi = b >> 32;
    const std::uint64_t lo_lo = a_lo * b_lo;
    const std::uint64_t hi_lo = a_hi * b_lo;
    const std::uint64_t lo_hi = a_lo * b_hi;
    const std::uint64_t hi_hi = a_hi * b_hi;
    const std::uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xffffffffU) + (lo_hi & 0xffffffffU);
    return Wide{hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (middle >> 32),
                (middle << 32) | (lo_lo & 0xffffffffU)};
}

}  // namespace

QString fmt_bytes(std::uint64_t n) {
    static constexpr std::array<std::string_view, 6> UNITS = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    auto x = static_cast<double>(n);
    std::size_t unit = 0;
    while (x >= 1024.0 && unit + 1 < UNITS.size()) {
        x /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        return QString::number(n) + QStringLiteral(" B");
    }
    // to_chars with a precision rounds the exact binary value correctly, ties to even.
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, 2);
    const auto len = ec == std::errc() ? static_cast<qsizetype>(end - buf.data()) : 0;
    return QString::fromLatin1(buf.data(), len) + QLatin1Char(' ') +
           QString::fromLatin1(UNITS[unit].data(), static_cast<qsizetype>(UNITS[unit].size()));
}

int total_percent(std::int64_t current, std::int64_t total) {
    if (total <= 0 || current <= 0) {
        return 0;
    }
    return byte_percent(static_cast<std::uint64_t>(current), static_cast<std::uint64_t>(total));
}

int byte_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        return 100;
    }
    const std::uint64_t p = std::min(done, total);
    if (p <= std::numeric_limits<std::uint64_t>::max() / 100) {
        return static_cast<int>(p * 100 / total);
    }
    // Sizes this large never come from a real file; the answer is still exact.
    const Wide target = multiply(p, 100);
    int k = 100;
    while (k > 0 && multiply(total, static_cast<std::uint64_t>(k)) > target) {
        --k;
    }
    return k;
}

}  // namespace quillvane
