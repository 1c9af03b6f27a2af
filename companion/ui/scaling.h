#pragma once

// How both of the companion's windows turn lengths given at 96 DPI into pixels at the window's
// DPI, points into pixels, and where a language's wrapped text may break.

#include "companion/ui/ui_port.h"
#include "i18n/languages.h"

namespace vtc::ui {

inline constexpr int kBaseDpi = 96;
inline constexpr int kPointsPerInch = 72;

// number * numerator / denominator rounded half away from zero, in 64-bit arithmetic; -1 when
// the denominator is 0 or the result does not fit.
int mul_div(int number, int numerator, int denominator) noexcept;

// The window's DPI as the geometry uses it: 96 for a value below 1 (not known yet).
int effective_dpi(int dpi) noexcept;

// A length of n pixels at 96 DPI, at `dpi`: n * dpi / 96 rounded half away from zero.
int scale_for_dpi(int n, int dpi) noexcept;

// The em height in pixels of a font of `points` at `dpi`.
int points_to_pixels(int points, int dpi) noexcept;

// Languages written with spaces between words break only there; Chinese and Japanese texts, and
// those of any unknown language, may also break between two full-width characters.
WrapPolicy text_wrap_policy(UiLanguage language) noexcept;

} // namespace vtc::ui
