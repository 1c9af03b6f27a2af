/*
 * Draws the companion's icon with cairo at any pixel size onto a transparent square. The drawing
 * runs in four layers: a rounded tile filled with a vertical blue gradient, a white three-quarter
 * dial, an orange stretch over the dial's first 62 percent, and a white needle ending in a round
 * hub. Every length is a fraction of the size, so all sizes look alike. Line widths have a floor
 * so the smallest sizes still show the strokes.
 */
#include "companion/ui/app_icon.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace vtc::ui {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Adds a closed rounded square from (0, 0) to (size, size), one quarter arc per corner, clockwise
// from the top right; cairo joins consecutive arcs with straight lines, and these lines form the
// edges.
void rounded_square(cairo_t* cr, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, size - radius, radius, radius, -kPi / 2, 0);
    cairo_arc(cr, size - radius, size - radius, radius, 0, kPi / 2);
    cairo_arc(cr, radius, size - radius, radius, kPi / 2, kPi);
    cairo_arc(cr, radius, radius, radius, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

} // namespace

// A dark blue tile with a gauge: a white dial over three quarters of a turn, its first part in
// the trace orange, and a needle from the hub.
void draw_app_icon(cairo_t* cr, int size) {
    const double s = size;
    cairo_save(cr);
    // SOURCE copies the transparent colour over whatever the surface held, which gives the
    // transparent background; OVER is set back so the later layers blend onto it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    rounded_square(cr, s, s * 0.22);
    cairo_pattern_t* tile = cairo_pattern_create_linear(0, 0, 0, s);
    cairo_pattern_add_color_stop_rgb(tile, 0, 0.16, 0.33, 0.55);
    cairo_pattern_add_color_stop_rgb(tile, 1, 0.07, 0.15, 0.29);
    cairo_set_source(cr, tile);
    cairo_fill(cr);
    cairo_pattern_destroy(tile);

    const double cx = s / 2;
    const double cy = s * 0.56;
    const double radius = s * 0.3;
    // Cairo angles grow clockwise with y pointing down, so the dial runs from lower left (135°)
    // over the top to lower right (405°, which is 45°): 270° in all, with the gap at the bottom.
    const double start = kPi * 0.75;
    const double end = kPi * 2.25;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The floor matters only at small sizes: at 16 px, 0.085 × 16 = 1.36 is raised to 1.5; at 256
    // px the width is 21.76.
    cairo_set_line_width(cr, std::max(1.5, s * 0.085));
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, cx, cy, radius, start, end);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1.0, 0.55, 0.1);
    cairo_arc(cr, cx, cy, radius, start, start + (end - start) * 0.62);
    cairo_stroke(cr);

    // The needle points where the orange part ends: 0.75π + 1.5π × 0.62 = 1.68π, about 302°, up
    // and to the right.
    const double needle = start + (end - start) * 0.62;
    cairo_set_line_width(cr, std::max(1.0, s * 0.06));
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx + std::cos(needle) * radius * 0.78, cy + std::sin(needle) * radius * 0.78);
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy, std::max(1.0, s * 0.06), 0, 2 * kPi);
    cairo_fill(cr);
    cairo_restore(cr);
}

} // namespace vtc::ui
