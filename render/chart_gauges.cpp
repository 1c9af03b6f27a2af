/*
 * Draws three chart-style gauges onto a Canvas: a placeholder panel showing "--" when data is
 * missing, a route map, and an altitude profile. Each drawer sizes a Panel from the layout and the
 * placement scale with place_panel, paints the panel, then builds CoverageMask shapes from capsule
 * segments and composites them. Where a line is split into travelled and remaining parts,
 * travelled coverage is subtracted from remaining before both are composited. Any false return
 * from a canvas or mask call becomes kRenderAborted at once. A mask that cannot be allocated gives
 * kRenderMaskMemory, and a failed subtraction gives kRenderMaskGeometry.
 */
#include "render/chart_gauges.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "render/draw_util.h"
#include "render/gauge_kinds.h"
#include "render/text.h"
#include "render/text_gauge.h"

namespace vtc {

namespace {

using internal::clampd;
using internal::clampf;
using internal::lr;
using internal::sat32;

// Metres-to-feet factor, applied to altitudes when style.units is 1.
constexpr double kFeetPerMetre = 3.28083989501312;

// A placed gauge rectangle; x2 and y2 are x1 and y1 plus width and height, saturated to 32 bits.
struct Panel {
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    RenderRect rect() const { return {x1, y1, x2, y2}; }
};

// pw and ph limited to the layout, centred on the placement.
Panel place_panel(const RenderRect& layout, const GaugePlacement& placement, std::int32_t pw,
                  std::int32_t ph) {
    Panel panel;
    // The layout caps the size, so a large placement scale cannot make a panel larger than the
    // layout area. The callers keep both sizes at least 1.
    panel.width = std::min(pw, internal::rect_width(layout));
    panel.height = std::min(ph, internal::rect_height(layout));
    // Centres the panel on the placement point; width / 2 truncates, so for a width of 7 at x 100
    // the panel gets x1 97 and x2 104. The 64-bit arithmetic with sat32 keeps coordinates near the
    // int32 limits from wrapping.
    panel.x1 = sat32(static_cast<std::int64_t>(internal::placement_x(layout, placement)) -
                     panel.width / 2);
    panel.y1 = sat32(static_cast<std::int64_t>(internal::placement_y(layout, placement)) -
                     panel.height / 2);
    panel.x2 = sat32(static_cast<std::int64_t>(panel.x1) + panel.width);
    panel.y2 = sat32(static_cast<std::int64_t>(panel.y1) + panel.height);
    return panel;
}

// Panel fill, with the border drawn as an outer ring when asked for.
bool draw_chart_panel(Canvas& canvas, const Panel& panel, const GaugeStyle& style, float t,
                      float o) {
    // Returning true lets the caller carry on with the rest of the gauge.
    if (!style.shows_panel) {
        return true;
    }
    // The style radius is clamped to 0..100000, scaled by t and rounded, and the result is never
    // negative.
    const std::int32_t radius = std::max(0, lr(t * clampf(style.corner_radius, 0.0f, 100000.0f)));
    // The panel's own opacity is multiplied by the gauge opacity o.
    const float panel_alpha = clamp01(style.panel_opacity) * o;
    if (!style.shows_panel_border) {
        return canvas.fill_rounded_rect(panel.rect(), radius, style.panel_color, panel_alpha);
    }
    // A shown border is at least 1 pixel wide.
    const std::int32_t b = std::max(1, lr(t * clampf(style.panel_border_width, 0.0f, 100000.0f)));
    // The border is painted as a full rounded rectangle at opacity o. The panel fill then goes on
    // top, inset by b, which leaves a ring of border colour b pixels wide.
    if (!canvas.fill_rounded_rect(panel.rect(), radius, style.panel_border_color, o)) {
        return false;
    }
    const RenderRect inset{sat32(static_cast<std::int64_t>(panel.x1) + b),
                           sat32(static_cast<std::int64_t>(panel.y1) + b),
                           sat32(static_cast<std::int64_t>(panel.x2) - b),
                           sat32(static_cast<std::int64_t>(panel.y2) - b)};
    // The inner radius shrinks by the border width so the ring stays even around the corners; for
    // example, radius 12 and border 3 give 9, and the result is floored at 0.
    return canvas.fill_rounded_rect(inset, std::max(0, radius - b), style.panel_color, panel_alpha);
}

// Draws a bar of the accent thickness along the panel's top edge, inset by p on both sides and
// painted in the value colour. Returns true when the accent is switched off.
bool draw_accent(Canvas& canvas, const Panel& panel, const GaugeStyle& style, std::int32_t p,
                 float t, float o) {
    if (!style.shows_accent_line) {
        return true;
    }
    const std::int32_t thickness =
        std::max(1, lr(t * clampf(style.accent_line_width, 0.0f, 100000.0f)));
    const RenderRect line{sat32(static_cast<std::int64_t>(panel.x1) + p), panel.y1,
                          sat32(static_cast<std::int64_t>(panel.x2) - p),
                          sat32(static_cast<std::int64_t>(panel.y1) + thickness)};
    return canvas.fill_rect(line, style.value_color, o);
}

// Index of the last point whose time is at most `elapsed`; -1 before the first point.
std::int64_t last_point_at(const RouteView& route, double elapsed) {
    // upper_bound requires the points to be sorted by time. With times 0, 10 and 20, elapsed 10
    // finds index 2 and returns 1, elapsed 25 returns 2, and elapsed -1 returns -1.
    const RouteViewPoint* begin = route.points;
    const RouteViewPoint* end = route.points + route.count;
    const RouteViewPoint* after = std::upper_bound(
        begin, end, elapsed, [](double e, const RouteViewPoint& point) { return e < point.time; });
    return static_cast<std::int64_t>(after - begin) - 1;
}

// Linear interpolation of the profile at a distance; the end values outside it.
double profile_altitude_at(const AltitudeView& profile, double distance) {
    // The profile must hold at least one point (begin is dereferenced) and be sorted by distance.
    const AltitudeViewPoint* begin = profile.points;
    const AltitudeViewPoint* end = profile.points + profile.count;
    if (distance <= begin->distance) {
        return begin->altitude;
    }
    if (distance >= (end - 1)->distance) {
        return (end - 1)->altitude;
    }
    const AltitudeViewPoint* after =
        std::upper_bound(begin, end, distance, [](double d, const AltitudeViewPoint& point) {
            return d < point.distance;
        });
    // After the two end checks the distance lies inside the profile, so after is neither begin nor
    // end and after - 1 is a valid point.
    const AltitudeViewPoint& p1 = *after;
    const AltitudeViewPoint& p0 = *(after - 1);
    const double span = p1.distance - p0.distance;
    // A span that is not positive, or is NaN, takes the later point's altitude instead of
    // dividing.
    if (!(span > 0.0)) {
        return p1.altitude;
    }
    // For p0 at (100 m, 50) and p1 at (200 m, 70), distance 150 gives 50 + 20 * 0.5 = 60.
    return p0.altitude + (p1.altitude - p0.altitude) * ((distance - p0.distance) / span);
}

// Left edge of a text of `width` for an anchor: 1 left, 2 centre, 3 right, 0 the default.
std::int64_t anchored_x(std::int64_t anchor, std::int32_t width, std::int32_t alignment,
                        std::int32_t fallback) {
    // Any alignment outside 1..3 uses the fallback. Centre alignment of a 41-pixel text at anchor
    // 200 starts at 200 - 20 = 180.
    const std::int32_t chosen = (alignment >= 1 && alignment <= 3) ? alignment : fallback;
    if (chosen == 2) {
        return anchor - width / 2;
    }
    if (chosen == 3) {
        return anchor - width;
    }
    return anchor;
}

} // namespace

// Returns the unit direction of travel at an elapsed time. dv negates the route's y step because
// py maps larger route y to smaller screen y, so (u, v) points the way the segment runs on screen.
Heading route_heading_at(const RouteView& route, double elapsed) noexcept {
    // A route with no usable segments, or a non-finite time, yields a value-initialised Heading.
    if (route.points == nullptr || route.count < 2 || !std::isfinite(elapsed)) {
        return {};
    }
    const auto last = static_cast<std::int64_t>(route.count - 1);
    const std::int64_t i = last_point_at(route, elapsed);
    // Segments of near-zero or non-finite length are rejected, so a stretch with no movement
    // cannot produce a NaN heading.
    const auto direction = [&](std::int64_t j, Heading& out) {
        const RouteViewPoint& a = route.points[j];
        const RouteViewPoint& b = route.points[j + 1];
        const double du = b.x - a.x;
        const double dv = -(b.y - a.y);
        const double n = std::hypot(du, dv);
        if (std::isfinite(n) && n > 1e-9) {
            out = {du / n, dv / n};
            return true;
        }
        return false;
    };
    Heading heading;
    // Searches forward from the current segment, starting at 0 before the route begins, for the
    // first segment with length. At or past the last point this loop does not run.
    for (std::int64_t j = std::min(std::max<std::int64_t>(i, 0), last); j < last; ++j) {
        if (direction(j, heading)) {
            return heading;
        }
    }
    // Falls back to searching backwards from segment i - 1, so a route that ends standing still
    // keeps the direction it arrived with. Before the first point (i = -1) only the forward search
    // runs.
    if (i >= 0) {
        for (std::int64_t j = std::min(i, last); j >= 1; --j) {
            if (direction(j - 1, heading)) {
                return heading;
            }
        }
    }
    // Every segment is degenerate.
    return {};
}

// Draws a panel with an optional accent, a label at the top-left padding corner, and "--" with an
// optional unit centred in the panel. The reference size is scaled by the gauge scale and the
// width and height factors.
RenderStatus draw_no_data_gauge(Canvas& canvas, const RenderRect& layout, const GaugeStyle& style,
                                const GaugePlacement& placement, const std::string& title,
                                const std::string& subtitle, float reference_width,
                                float reference_height, float width_factor, float height_factor) {
    const float s = internal::gauge_scale(layout, placement.scale);
    // Both factors are clamped to 0.25..4. t uses the smaller one, so text and strokes grow with
    // the panel's narrower stretch.
    const float wf = clampf(width_factor, 0.25f, 4.0f);
    const float hf = clampf(height_factor, 0.25f, 4.0f);
    const float t = std::min(wf, hf) * s;
    const Panel panel = place_panel(layout, placement, std::max(1, lr(s * reference_width * wf)),
                                    std::max(1, lr(s * reference_height * hf)));
    const float o = clamp01(style.opacity);
    if (!draw_chart_panel(canvas, panel, style, t, o)) {
        return kRenderAborted;
    }
    // Padding is 18 pixels at t = 1 with padding scale 1, and never below 4.
    const std::int32_t p = std::max(4, lr(t * 18.0f * clampf(style.padding_scale, 0.5f, 3.0f)));
    if (!draw_accent(canvas, panel, style, p, t, o)) {
        return kRenderAborted;
    }
    // A non-empty style label replaces the title; with shows_label off the label is empty and is
    // not drawn.
    const std::string label =
        style.shows_label ? (style.label.empty() ? title : style.label) : std::string();
    const std::string unit =
        style.shows_unit ? (style.unit.empty() ? subtitle : style.unit) : std::string();
    const std::string value = "--";
    // Each line gets a font size and a bitmap-font cell of at least 1 for the fallback font. The
    // cell uses the style scale unclamped.
    const TextLine label_line = make_text_line(label, style.label_font, style.label_weight,
                                               t * 16.0f * clampf(style.label_scale, 0.5f, 4.0f),
                                               std::max(1, lr(2.0f * t * style.label_scale)));
    const TextLine value_line = make_text_line(value, style.value_font, style.value_weight,
                                               t * 30.0f * clampf(style.value_scale, 0.5f, 4.0f),
                                               std::max(1, lr(5.0f * t * style.value_scale)));
    const TextLine unit_line = make_text_line(unit, style.unit_font, style.unit_weight,
                                              t * 13.0f * clampf(style.unit_scale, 0.5f, 4.0f),
                                              std::max(1, lr(2.0f * t * style.unit_scale)));
    if (!label.empty() && !draw_text_line(canvas, sat32(static_cast<std::int64_t>(panel.x1) + p),
                                          sat32(static_cast<std::int64_t>(panel.y1) + p), label,
                                          label_line, style.label_color, o)) {
        return kRenderAborted;
    }
    // The gap between value and unit exists only when there is a unit, and is at least 4 pixels.
    const std::int64_t gap = unit.empty() ? 0 : std::max(4, lr(8.0f * t));
    // Value and unit are centred as one group. A panel 300 wide with a 60-pixel value, a 40-pixel
    // unit and an 8-pixel gap places the value 96 pixels from the left edge.
    const std::int64_t value_x =
        panel.x1 +
        (static_cast<std::int64_t>(panel.width) - value_line.width - unit_line.width - gap) / 2;
    // Only the value is centred vertically; the unit is placed relative to it.
    const std::int64_t value_y =
        panel.y1 + (static_cast<std::int64_t>(panel.height) - value_line.height) / 2;
    if (!draw_text_line(canvas, sat32(value_x), sat32(value_y), value, value_line,
                        style.value_color, o)) {
        return kRenderAborted;
    }
    if (!unit.empty()) {
        // Moves the unit down so the baselines match when the unit's baseline is higher, and never
        // moves it up. With value baseline 28 and unit baseline 12 the unit sits 16 pixels lower.
        const std::int64_t unit_y = value_y + std::max(0, value_line.baseline - unit_line.baseline);
        if (!draw_text_line(canvas, sat32(value_x + value_line.width + gap), sat32(unit_y), unit,
                            unit_line, style.unit_color, o)) {
            return kRenderAborted;
        }
    }
    return kRenderOk;
}

RenderStatus draw_route_gauge(Canvas& canvas, const RenderRect& layout, const GaugeSample& sample,
                              const GaugeStyle& style, const RouteView& route,
                              const GaugePlacement& placement) {
    // Without two route points, or without a finite elapsed time flagged in the sample, draws the
    // no-data gauge. It uses the route kind's label and unit and the same 382 x 238 reference size
    // as the route panel.
    if (route.points == nullptr || route.count < 2 ||
        (sample.field_bits & sample_bits::kElapsed) == 0 || !std::isfinite(sample.window_elapsed)) {
        const GaugeKindFacts& facts = kGaugeKinds[kGaugeRoute];
        return draw_no_data_gauge(canvas, layout, style, placement, std::string(facts.label),
                                  std::string(facts.unit), 382.0f, 238.0f, 1.0f, 1.0f);
    }
    const float s = internal::gauge_scale(layout, placement.scale);
    const Panel panel =
        place_panel(layout, placement, std::max(1, lr(382.0f * s)), std::max(1, lr(238.0f * s)));
    // a and c are the horizontal and vertical insets of the drawing area: 26 and 34 pixels at
    // scale 1 with padding scale 1.
    const float q = clampf(style.padding_scale, 0.5f, 3.0f);
    const std::int32_t a = std::max(1, lr(26.0f * s * q));
    const std::int32_t c = std::max(1, lr(34.0f * s * q));
    const float o = clamp01(style.opacity);
    // This panel gets no border and no accent, and its radius scales with s alone.
    if (style.shows_panel &&
        !canvas.fill_rounded_rect(panel.rect(),
                                  std::max(0, lr(s * clampf(style.corner_radius, 0.0f, 100000.0f))),
                                  style.panel_color, clamp01(style.panel_opacity) * o)) {
        return kRenderAborted;
    }

    // Keeping the inner area at least 1 x 1 keeps k positive.
    const double iw = std::max(1.0, static_cast<double>(panel.width) - 2.0 * a);
    const double ih = std::max(1.0, static_cast<double>(panel.height) - 2.0 * c);
    const double w = route.width;
    const double h = route.height;
    // k fits the route's w x h box into the inner area while keeping the aspect ratio. The 1e-9
    // floor avoids a division by zero for a flat or empty extent.
    const double k = std::min(ih / std::max(h, 1e-9), iw / std::max(w, 1e-9));
    // The offsets map a box of size w x h centred on (0.5, 0.5) to the centre of the inner area.
    // For a 382 x 238 panel at scale 1, iw is 330 and ih is 170. With w = 1 and h = 0.5, k is 330,
    // route y 0.75 lands 2.5 pixels below the area's top and route y 0.25 lands 167.5 pixels below
    // it.
    const double offset_x =
        (iw - k * w) * 0.5 + (static_cast<double>(panel.x1) + a) - (1.0 - w) * k * 0.5;
    const double offset_y =
        (ih - k * h) * 0.5 + (static_cast<double>(panel.y1) + c) - (1.0 - h) * k * 0.5;
    const auto px = [&](double x) { return k * x + offset_x; };
    const auto py = [&](double y) { return (1.0 - y) * k + offset_y; };

    // The line width is 1..64 scaled by s, and at least 1. The marker size m is at least lw + 2,
    // so the arrow stays wider than the line.
    const double lw = std::max(1, lr(s * clampf(style.route_line_width, 1.0f, 64.0f)));
    const double m = std::max(static_cast<std::int32_t>(lw) + 2,
                              lr(s * clampf(style.route_marker_size, 1.0f, 128.0f)));

    // Both masks cover only the visible part of the panel.
    const RenderRect mask_rect = canvas.clip(panel.rect());
    CoverageMask remaining(mask_rect);
    CoverageMask travelled(mask_rect);
    if (!remaining.ok() || !travelled.ok()) {
        return kRenderMaskMemory;
    }
    const RouteViewPoint* points = route.points;
    const auto last = static_cast<std::int64_t>(route.count - 1);
    const auto segment = [&](CoverageMask& mask, double x0, double y0, double x1, double y1) {
        return mask.add_capsule(canvas, px(x0), py(y0), px(x1), py(y1), lw);
    };
    const double e = sample.window_elapsed;
    double cur_x = points[0].x;
    double cur_y = points[0].y;
    std::int64_t remaining_from = 0; // first point index whose outgoing segment is still ahead
    // Before the first timestamp nothing is travelled, the whole route is remaining and the marker
    // sits on the first point.
    const std::int64_t i = e < points[0].time ? -1 : last_point_at(route, e);
    if (i >= 0) {
        // Every whole segment before point i is travelled.
        for (std::int64_t j = 0; j < i; ++j) {
            if (!segment(travelled, points[j].x, points[j].y, points[j + 1].x, points[j + 1].y)) {
                return kRenderAborted;
            }
        }
        cur_x = points[i].x;
        cur_y = points[i].y;
        remaining_from = i;
        if (i < last) {
            const double t0 = points[i].time;
            const double t1 = points[i + 1].time;
            // Splits segment i by its time fraction: with t0 10, t1 20 and elapsed 13, f is 0.3
            // and the split point lies 30% along. Equal times skip the partial stroke, leaving the
            // marker at point i.
            if (t1 > t0) {
                const double f = clampd((e - t0) / (t1 - t0), 0.0, 1.0);
                const double split_x = cur_x + (points[i + 1].x - cur_x) * f;
                const double split_y = cur_y + (points[i + 1].y - cur_y) * f;
                if (!segment(travelled, cur_x, cur_y, split_x, split_y)) {
                    return kRenderAborted;
                }
                cur_x = split_x;
                cur_y = split_y;
            }
            // The rest of segment i, from the split onwards, is remaining; the loop below
            // continues from point i + 1.
            if (!segment(remaining, cur_x, cur_y, points[i + 1].x, points[i + 1].y)) {
                return kRenderAborted;
            }
            remaining_from = i + 1;
        } else {
            // At or past the last point the whole route is travelled, so the remaining loop does
            // not run.
            remaining_from = last;
        }
    }
    for (std::int64_t j = remaining_from; j < last; ++j) {
        if (!segment(remaining, points[j].x, points[j].y, points[j + 1].x, points[j + 1].y)) {
            return kRenderAborted;
        }
    }
    // Removing travelled coverage from remaining keeps the two translucent strokes from stacking
    // where the route crosses itself or where the parts meet at the split.
    if (!remaining.subtract(travelled)) {
        return kRenderMaskGeometry;
    }
    if (!remaining.composite(canvas, style.route_remaining_color, o) ||
        !travelled.composite(canvas, style.route_color, o)) {
        return kRenderAborted;
    }
    // The marker is skipped when its colour or the gauge is fully transparent.
    if (style.shows_marker && clamp01(style.route_marker_color.a) * o > 0.0f) {
        const Heading heading = route_heading_at(route, e);
        const double cx = px(cur_x);
        const double cy = py(cur_y);
        // The arrow is m long: its tip is 0.62 m ahead of the current point, its base 0.38 m
        // behind, and it is 0.36 m wide on each side. For m = 20 heading (1, 0), the tip is at
        // +12.4, the base at -7.6, and the base corners are 7.2 above and below.
        const double tip_x = cx + 0.62 * m * heading.u;
        const double tip_y = cy + 0.62 * m * heading.v;
        const double base_x = cx - 0.38 * m * heading.u;
        const double base_y = cy - 0.38 * m * heading.v;
        const double side_x = 0.36 * m * -heading.v;
        const double side_y = 0.36 * m * heading.u;
        if (!canvas.fill_triangle(tip_x, tip_y, base_x + side_x, base_y + side_y, base_x - side_x,
                                  base_y - side_y, style.route_marker_color, o)) {
            return kRenderAborted;
        }
    }
    return kRenderOk;
}

RenderStatus draw_altitude_gauge(Canvas& canvas, const RenderRect& layout,
                                 const GaugeSample& sample, const GaugeStyle& style,
                                 const AltitudeView& profile, const GaugePlacement& placement) {
    // Without data the panel, accent and texts are still drawn and the value reads "--". The chart
    // and axis labels are skipped.
    const double total = profile.distance_span;
    const bool has_data =
        profile.points != nullptr && profile.count >= 2 && std::isfinite(profile.min_altitude) &&
        std::isfinite(profile.max_altitude) && std::isfinite(total) && total > 0.0 &&
        (sample.field_bits & sample_bits::kDistance) != 0 && std::isfinite(sample.distance);
    const float s = internal::gauge_scale(layout, placement.scale);
    // Width and height factors come from the style; t scales with the smaller one.
    const float wf = clampf(style.altitude_width_scale, 0.25f, 4.0f);
    const float hf = clampf(style.altitude_height_scale, 0.25f, 4.0f);
    const float f = std::min(wf, hf);
    const float t = f * s;
    const Panel panel = place_panel(layout, placement, std::max(1, lr(840.0f * s * wf)),
                                    std::max(1, lr(520.0f * s * hf)));
    const float o = clamp01(style.opacity);
    if (!draw_chart_panel(canvas, panel, style, t, o)) {
        return kRenderAborted;
    }
    // Each margin has a floor in f, which is not scaled by s. mt reserves the text band at the
    // top, ml the min/max labels (only when shown) and mb the distance labels (only when shown).
    const std::int32_t p = std::max(std::max(1, lr(8.0f * f)),
                                    lr(24.0f * t * clampf(style.padding_scale, 0.5f, 3.0f)));
    const std::int32_t mt = std::max(std::max(1, lr(28.0f * f)), lr(58.0f * t));
    const std::int32_t ml =
        style.altitude_shows_min_max ? std::max(std::max(1, lr(30.0f * f)), lr(58.0f * t)) : 0;
    const std::int32_t mb =
        style.altitude_shows_time_labels ? std::max(std::max(1, lr(18.0f * f)), lr(32.0f * t)) : 0;
    // Plot box. For an 840 x 520 panel at s = 1 and f = 1 with all labels shown, p is 24, mt and
    // ml are 58 and mb is 32. That gives L = x1 + 82, T = y1 + 82, R = x2 - 24 and B = y2 - 56, a
    // 734 x 382 plot.
    const std::int64_t L = static_cast<std::int64_t>(panel.x1) + p + ml;
    const std::int64_t T = static_cast<std::int64_t>(panel.y1) + p + mt;
    const std::int64_t R = static_cast<std::int64_t>(panel.x2) - p;
    const std::int64_t B = static_cast<std::int64_t>(panel.y2) - p - mb;
    // A plot under 2 pixels in either direction ends the gauge after the panel, with no accent or
    // text.
    if (R - L < 2 || B - T < 2) {
        return kRenderOk;
    }
    if (!draw_accent(canvas, panel, style, p, t, o)) {
        return kRenderAborted;
    }

    const bool imperial = style.units == 1;
    const double unit_factor = imperial ? kFeetPerMetre : 1.0;
    std::optional<double> cursor_altitude;
    if (has_data) {
        // The cursor distance is clamped into the profile's span.
        const double D = std::clamp(sample.distance, 0.0, total);
        // The sample's own altitude is preferred for the cursor; otherwise the profile is
        // interpolated at D.
        if ((sample.field_bits & sample_bits::kAltitude) != 0 && std::isfinite(sample.altitude)) {
            cursor_altitude = sample.altitude;
        } else if (const double a = profile_altitude_at(profile, D); std::isfinite(a)) {
            cursor_altitude = a;
        }
        const double max_alt = profile.max_altitude;
        const double min_alt = profile.min_altitude;
        // The span is the larger of the minimum range and the data range, widened by twice the
        // padding. For altitudes 100..300, minimum range 50 and padding 0.1, the span is 200 * 1.2
        // = 240. base is then 200 - 120 = 80, and the data fills the middle 200/240 of the height.
        double span =
            std::max(static_cast<double>(clampf(style.altitude_minimum_range, 0.1f, 10000.0f)),
                     std::max(max_alt - min_alt, 0.0)) *
            (2.0 * static_cast<double>(clampf(style.altitude_vertical_padding, 0.0f, 1.0f)) + 1.0);
        span = std::max(span, 1e-6);
        const double base = (max_alt + min_alt) * 0.5 - span * 0.5;
        const double width = static_cast<double>(R - L);
        const double height = static_cast<double>(B - T);
        // Both mappings clamp to the plot box, so values outside the span are pinned to its edges.
        const auto x_of = [&](double d) {
            return static_cast<double>(L) + width * clampd(d / total, 0.0, 1.0);
        };
        const auto y_of = [&](double a) {
            return static_cast<double>(B) - height * clampd((a - base) / span, 0.0, 1.0);
        };
        const RenderRect mask_rect = canvas.clip(panel.rect());

        if (style.altitude_shows_grid) {
            // At most 12 rows and 16 columns; 0 turns that direction off. A count of n draws n + 1
            // lines, the plot edges included.
            const std::int32_t rows = std::clamp(style.altitude_grid_rows, 0, 12);
            const std::int32_t columns = std::clamp(style.altitude_grid_columns, 0, 16);
            const double grid_width = std::max(1, lr(t));
            CoverageMask grid(mask_rect);
            if (!grid.ok()) {
                return kRenderMaskMemory;
            }
            for (std::int32_t i = 0; rows > 0 && i <= rows; ++i) {
                const double y = height * i / rows + static_cast<double>(T);
                if (!grid.add_capsule(canvas, static_cast<double>(L), y, static_cast<double>(R), y,
                                      grid_width)) {
                    return kRenderAborted;
                }
            }
            for (std::int32_t i = 0; columns > 0 && i <= columns; ++i) {
                const double x = width * i / columns + static_cast<double>(L);
                if (!grid.add_capsule(canvas, x, static_cast<double>(T), x, static_cast<double>(B),
                                      grid_width)) {
                    return kRenderAborted;
                }
            }
            if (!grid.composite(canvas, style.altitude_grid_color,
                                clamp01(style.altitude_grid_opacity) * o)) {
                return kRenderAborted;
            }
        }

        const double line_width =
            std::max(1, lr(t * clampf(style.altitude_line_width, 1.0f, 32.0f)));
        CoverageMask remaining(mask_rect);
        CoverageMask travelled(mask_rect);
        if (!remaining.ok() || !travelled.ok()) {
            return kRenderMaskMemory;
        }
        const auto add = [&](CoverageMask& mask, double d0, double a0, double d1, double a1) {
            return mask.add_capsule(canvas, x_of(d0), y_of(a0), x_of(d1), y_of(a1), line_width);
        };
        // Each segment goes to travelled, remaining, or is split between them at D.
        for (std::uint64_t i = 0; i + 1 < profile.count; ++i) {
            const AltitudeViewPoint& p0 = profile.points[i];
            const AltitudeViewPoint& p1 = profile.points[i + 1];
            bool ok = true;
            // A segment with no forward distance step goes wholly to one side, according to
            // whether D has reached its start.
            if (p1.distance - p0.distance <= 0.0) {
                ok = add(D >= p0.distance ? travelled : remaining, p0.distance, p0.altitude,
                         p1.distance, p1.altitude);
            } else if (D >= p1.distance) {
                ok = add(travelled, p0.distance, p0.altitude, p1.distance, p1.altitude);
            } else if (D <= p0.distance) {
                ok = add(remaining, p0.distance, p0.altitude, p1.distance, p1.altitude);
            } else {
                // A segment that straddles D is split there at the interpolated altitude.
                const double split =
                    p0.altitude +
                    (p1.altitude - p0.altitude) *
                        clampd((D - p0.distance) / (p1.distance - p0.distance), 0.0, 1.0);
                ok = add(travelled, p0.distance, p0.altitude, D, split) &&
                     add(remaining, D, split, p1.distance, p1.altitude);
            }
            if (!ok) {
                return kRenderAborted;
            }
        }
        if (!remaining.subtract(travelled)) {
            return kRenderMaskGeometry;
        }
        // Remaining is composited before the fill and the travelled line, so those are painted
        // over it.
        if (!remaining.composite(canvas, style.altitude_remaining_color, o)) {
            return kRenderAborted;
        }
        if (style.altitude_shows_fill) {
            // The fill covers columns from L up to ceil(width * share), the travelled part of the
            // plot.
            const double share = clampd(D / total, 0.0, 1.0);
            const std::int64_t end = std::clamp<std::int64_t>(
                L + static_cast<std::int64_t>(std::ceil(width * share)), L, R);
            const float fill_alpha = clamp01(style.altitude_fill_opacity) * o;
            // Columns outside the clip draw nothing.
            const std::int64_t first = std::max<std::int64_t>(L, canvas.clip_rect().x1);
            const std::int64_t last = std::min<std::int64_t>(end, canvas.clip_rect().x2);
            const std::int64_t columns = std::max<std::int64_t>(0, last - first);
            // One int32 top per visible column comes from scratch memory, which is released on
            // both the failure path and the success path.
            ScratchBuffer tops_buffer =
                acquire_scratch(static_cast<std::uint64_t>(columns) * sizeof(std::int32_t));
            if (!tops_buffer.ok) {
                release_scratch(tops_buffer);
                return kRenderMaskMemory;
            }
            auto* tops = reinterpret_cast<std::int32_t*>(tops_buffer.data);
            for (std::int64_t column = first; column < last; ++column) {
                // Each column samples the profile at its centre, capped at D, so the last partial
                // column uses D's altitude. With a width of 734 and a total of 10000, column L +
                // 10 samples 10.5 / 734 * 10000 ≈ 143 m.
                const double at =
                    std::min((static_cast<double>(column - L) + 0.5) / width, share) * total;
                const double altitude = profile_altitude_at(profile, at);
                // A column without a finite altitude stays empty.
                tops[column - first] =
                    std::isfinite(altitude)
                        ? sat32(std::clamp<std::int64_t>(std::lround(y_of(altitude)), T, B))
                        : sat32(B);
            }
            // No columns (D at the start, or the fill fully clipped) counts as success without
            // calling fill_under.
            const bool filled =
                columns == 0 ||
                canvas.fill_under(sat32(first), tops, static_cast<std::int32_t>(columns), sat32(B),
                                  style.altitude_fill_color, fill_alpha);
            release_scratch(tops_buffer);
            if (!filled) {
                return kRenderAborted;
            }
        }
        // The travelled line is composited after the fill so that it sits on top, in the value
        // colour.
        if (!travelled.composite(canvas, style.value_color, o)) {
            return kRenderAborted;
        }
        if (style.altitude_shows_cursor && cursor_altitude) {
            // The cursor radius is half the cursor size scaled by t, and at least 2 pixels.
            const std::int32_t radius =
                std::max(2, lr(t * clampf(style.altitude_cursor_size, 2.0f, 64.0f) * 0.5f));
            if (!canvas.fill_circle(internal::lrd(x_of(D)), internal::lrd(y_of(*cursor_altitude)),
                                    radius, style.altitude_cursor_color, o)) {
                return kRenderAborted;
            }
        }
    }

    // Label, value and unit.
    const auto element_dx = [&](int element) {
        // Each text element's style offset is converted to pixels with t; elements are indexed by
        // the kAltitude*Element constants.
        return element_offset_px(
            style.altitude_text_elements[static_cast<std::size_t>(element)].offset.x, t);
    };
    const auto element_dy = [&](int element) {
        return element_offset_px(
            style.altitude_text_elements[static_cast<std::size_t>(element)].offset.y, t);
    };
    const auto element_alignment = [&](int element) {
        return style.altitude_text_elements[static_cast<std::size_t>(element)].alignment;
    };
    const GaugeKindFacts& facts = kGaugeKinds[kGaugeAltitude];
    const std::string label = style.shows_label
                                  ? (style.label.empty() ? std::string(facts.label) : style.label)
                                  : std::string();
    // The stock unit follows the chosen unit system; a non-empty style unit overrides it.
    const std::string_view stock_unit = imperial ? facts.imperial_unit : facts.unit;
    const std::string unit = style.shows_unit
                                 ? (style.unit.empty() ? std::string(stock_unit) : style.unit)
                                 : std::string();
    std::string value;
    if (style.altitude_shows_value) {
        // The altitude is converted to feet for imperial, using the style's decimals or the kind's
        // default.
        value = cursor_altitude ? format_fixed(*cursor_altitude * unit_factor,
                                               style.decimals_or(facts.decimals))
                                : "--";
    }
    const TextLine label_line = make_text_line(label, style.label_font, style.label_weight,
                                               t * 16.0f * clampf(style.label_scale, 0.5f, 4.0f),
                                               std::max(1, lr(2.0f * t * style.label_scale)));
    const TextLine value_line = make_text_line(value, style.value_font, style.value_weight,
                                               t * 24.0f * clampf(style.value_scale, 0.5f, 4.0f),
                                               std::max(1, lr(4.0f * t * style.value_scale)));
    const TextLine unit_line = make_text_line(unit, style.unit_font, style.unit_weight,
                                              t * 12.0f * clampf(style.unit_scale, 0.5f, 4.0f),
                                              std::max(1, lr(2.0f * t * style.unit_scale)));
    // Label, value and unit share the top row at the padding, inside the band that mt reserves
    // above the plot.
    const std::int64_t y0 = static_cast<std::int64_t>(panel.y1) + p;
    // Places the text by the element's alignment, or by the fallback when the alignment is unset,
    // then adds the element's offset.
    const auto draw = [&](int element, std::int64_t anchor, std::int32_t fallback, std::int64_t y,
                          const std::string& content, const TextLine& line, const Rgba& color) {
        const std::int64_t x = anchored_x(anchor, line.width, element_alignment(element), fallback);
        return draw_text_line(canvas, sat32(x + element_dx(element)),
                              sat32(y + element_dy(element)), content, line, color, o);
    };
    if (!draw(kAltitudeLabelElement, static_cast<std::int64_t>(panel.x1) + p, 1, y0, label,
              label_line, style.label_color)) {
        return kRenderAborted;
    }
    const std::int64_t gap = unit.empty() ? 0 : std::max(std::max(1, lr(4.0f * f)), lr(8.0f * t));
    const Rgba& value_color =
        style.value_uses_line_color ? style.value_color : style.altitude_value_color;
    // The value is right-aligned by default so that it ends where the unit and gap begin at the
    // right padding.
    if (!draw(kAltitudeValueElement,
              static_cast<std::int64_t>(panel.x2) - p - (unit_line.width + gap), 3, y0, value,
              value_line, value_color)) {
        return kRenderAborted;
    }
    // The unit drops to align baselines only when that drop is at least 1 pixel.
    const std::int32_t unit_drop = value_line.baseline - unit_line.baseline;
    if (!draw(kAltitudeUnitElement, static_cast<std::int64_t>(panel.x2) - p - unit_line.width, 1,
              y0 + (unit_drop >= 1 ? unit_drop : 0), unit, unit_line, style.unit_color)) {
        return kRenderAborted;
    }

    // Axis labels need data for their altitudes and the total distance.
    if (!has_data) {
        return kRenderOk;
    }
    const float axis_scale = clampf(style.altitude_axis_label_scale, 0.5f, 4.0f);
    const float axis_size = t * 11.0f * axis_scale;
    const std::int32_t axis_cell = std::max(1, lr(2.0f * t * axis_scale));
    // The axis font, weight and colour can each follow the unit's instead of their own setting.
    const std::int32_t axis_font = style.axis_font_follows_unit ? style.unit_font : style.axis_font;
    const std::int32_t axis_weight =
        style.axis_weight_follows_unit ? style.unit_weight : style.axis_weight;
    const Rgba& axis_color = style.axis_uses_unit_color ? style.unit_color : style.axis_color;
    const auto axis_text = [&](const std::string& content, std::int64_t anchor,
                               std::int32_t fallback, std::int64_t y, bool bottom_aligned) {
        const TextLine line = make_text_line(content, axis_font, axis_weight, axis_size, axis_cell);
        // A bottom-aligned label is raised by its height so that it ends at y.
        return draw(kAltitudeAxisElement, anchor, fallback, bottom_aligned ? y - line.height : y,
                    content, line, axis_color);
    };
    if (style.altitude_shows_min_max) {
        // Min/max labels are right-aligned gl pixels left of the plot: the maximum at the top edge
        // T, the minimum ending at the bottom edge B.
        const std::int64_t gl = std::max(std::max(1, lr(5.0f * f)), p / 4);
        if (!axis_text(format_fixed(profile.max_altitude * unit_factor, 0), L - gl, 3, T, false) ||
            !axis_text(format_fixed(profile.min_altitude * unit_factor, 0), L - gl, 3, B, true)) {
            return kRenderAborted;
        }
    }
    if (style.altitude_shows_time_labels) {
        // Distance labels sit just below the plot: 0 left-aligned at L and the total right-aligned
        // at R.
        const std::int64_t y = B + std::max(std::max(1, lr(4.0f * f)), p / 4);
        if (!axis_text(format_axis_distance(0.0, imperial), L, 1, y, false) ||
            !axis_text(format_axis_distance(total, imperial), R, 3, y, false)) {
            return kRenderAborted;
        }
    }
    return kRenderOk;
}

} // namespace vtc
