/*
 * Integer geometry helpers: mul_div does the rounded 64-bit scaling that the DPI and point
 * conversions build on, and the wrap policy is chosen from the language table.
 */
#include "companion/ui/scaling.h"

#include <cstdint>
#include <limits>

namespace vtc::ui {

int mul_div(int number, int numerator, int denominator) noexcept {
    if (denominator == 0) {
        return -1;
    }
    // Two ints multiplied in 64 bits cannot overflow, so only the final range check can fail.
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    const std::int64_t magnitude = product < 0 ? -product : product;
    const std::int64_t divisor =
        denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator;
    // Rounds the magnitude, then restores the sign: -3 * 1 / 2 gives (3 + 1) / 2 = 2, then -2.
    std::int64_t result = (magnitude + divisor / 2) / divisor;
    if ((product < 0) != (denominator < 0)) {
        result = -result;
    }
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) {
        return -1;
    }
    return static_cast<int>(result);
}

int effective_dpi(int dpi) noexcept {
    return dpi >= 1 ? dpi : kBaseDpi;
}

int scale_for_dpi(int n, int dpi) noexcept {
    return mul_div(n, effective_dpi(dpi), kBaseDpi);
}

int points_to_pixels(int points, int dpi) noexcept {
    return mul_div(points, effective_dpi(dpi), kPointsPerInch);
}

WrapPolicy text_wrap_policy(UiLanguage language) noexcept {
    const bool known = language >= 0 && language < kUiLanguageCount;
    return known && ui_language_info(language).spaces_between_words
               ? WrapPolicy::words
               : WrapPolicy::words_and_ideographs;
}

} // namespace vtc::ui
