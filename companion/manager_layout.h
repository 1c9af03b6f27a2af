#pragma once

// The arithmetic behind the main window's geometry and fonts. Lengths are given at 96 DPI and
// scaled to the window's DPI.

#include "companion/ui/ui_port.h"
#include "i18n/languages.h"

#include <optional>

namespace vtc {

// number * numerator / denominator rounded half away from zero, in 64-bit arithmetic; -1 when
// the denominator is 0 or the result does not fit.
int mul_div(int number, int numerator, int denominator) noexcept;

// (n * dpi + 48) / 96, with 96 for a DPI of 0.
int scale_for_dpi(int n, int dpi) noexcept;

// A font of `points` at `dpi`: the system message font's height scaled from the screen's DPI to
// `dpi` and enlarged to 145 % from 16 points, 118 % above 10 points; without a message font,
// the default face at exactly `points`.
ui::Font create_ui_font(const std::optional<ui::SystemFont>& message_font, int screen_dpi, int dpi,
                        int points, int weight);

// English, German, French, Italian and Korean break only at words; the Chinese and Japanese
// texts, and any unknown language, also between full-width characters.
ui::WrapPolicy text_wrap_policy(UiLanguage language) noexcept;

} // namespace vtc
