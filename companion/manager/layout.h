#pragma once

// The main window's fonts. Lengths are given at 96 DPI and scaled to the window's DPI
// (companion/ui/scaling.h).

#include "companion/ui/scaling.h"

#include <optional>

namespace vtc {

// A font of `points` at `dpi`: the system message font's height scaled from the screen's DPI to
// `dpi` and enlarged to 145 % from 16 points, 118 % above 10 points; without a message font,
// the default face at exactly `points`.
ui::Font create_ui_font(const std::optional<ui::SystemFont>& message_font, int screen_dpi, int dpi,
                        int points, int weight);

} // namespace vtc
