#pragma once

// The companion's icon, drawn with cairo at any size: for the window (ui/gtk/) and for the
// desktop's PNG icons, which the build writes with velodesk-desktop.

#include <array>

typedef struct _cairo cairo_t;

namespace vtc::ui {

// The sizes of the icon group, largest first.
inline constexpr std::array<int, 7> kIconSizes = {256, 128, 64, 48, 32, 24, 16};

// Draws the icon into the square (0, 0, size, size) of `cr`, on a transparent background.
void draw_app_icon(cairo_t* cr, int size);

} // namespace vtc::ui
