/*
 * Records draw commands for the chart-style gauges: a route map with a heading marker, an altitude
 * profile with a cursor and axis labels, and a placeholder panel showing "--" when data is
 * missing. Each gauge sizes its panel from the layout scale and per-gauge factors, centres it on
 * the placement, then records the panel, accent and content into a DrawList. The route and the
 * profile are each handed over once as a SegmentSource tagged with a content hash. Masked runs and
 * capsules then split each line into a travelled part and a remaining part at the sample's elapsed
 * time or distance. route_heading_at supplies the unit direction that orients the route marker.
 */
#include "render/gauges/chart_gauges.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "render/canvas/text.h"
#include "render/gauges/text_gauge.h"
#include "render/records/gauge_kinds.h"
#include "render/steps/draw_util.h"

namespace vtc {

namespace {

using internal::clampd;
using internal::clampf;
using internal::lr;
using internal::sat32;

// Converts metres to feet for imperial altitude values and min/max labels; distance labels are
// formatted separately by format_axis_distance.
constexpr double kFeetPerMetre = 3.28083989501312;

// Pixel rectangle of a gauge panel; place_panel keeps x2 == x1 + width and y2 == y1 + height, up
// to saturation.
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
    // Sizes are capped at the layout's own width and height. The origin is the placement point
    // minus half the size, so a 100-wide panel placed at x=500 spans 450..550.
    panel.width = std::min(pw, internal::rect_width(layout));
    panel.height = std::min(ph, internal::rect_height(layout));
    // Sums are done in 64 bits and saturated back to 32, so extreme placements clamp instead of
    // wrapping.
    panel.x1 = sat32(static_cast<std::int64_t>(internal::placement_x(layout, placement)) -
                     panel.width / 2);
    panel.y1 = sat32(static_cast<std::int64_t>(internal::placement_y(layout, placement)) -
                     panel.height / 2);
    panel.x2 = sat32(static_cast<std::int64_t>(panel.x1) + panel.width);
    panel.y2 = sat32(static_cast<std::int64_t>(panel.y1) + panel.height);
    return panel;
}

// Panel fill, with the border drawn as an outer ring when asked for.
void record_chart_panel(internal::DrawList& list, const Panel& panel, const GaugeStyle& style,
                        float t, float o) {
    if (!style.shows_panel) {
        return;
    }
    // The corner radius scales with t, and a negative style radius clamps to 0.
    const std::int32_t radius = std::max(0, lr(t * clampf(style.corner_radius, 0.0f, 100000.0f)));
    const float panel_alpha = clamp01(style.panel_opacity) * o;
    if (!style.shows_panel_border) {
        list.fill_rounded_rect(panel.rect(), radius, style.panel_color, panel_alpha);
        return;
    }
    // The border stays at least 1 px even when its configured width is 0, so an enabled border is
    // always visible.
    const std::int32_t b = std::max(1, lr(t * clampf(style.panel_border_width, 0.0f, 100000.0f)));
    // The border is a full rounded rect at plain gauge opacity; the panel fill then covers all but
    // a ring of width b.
    list.fill_rounded_rect(panel.rect(), radius, style.panel_border_color, o);
    const RenderRect inset{sat32(static_cast<std::int64_t>(panel.x1) + b),
                           sat32(static_cast<std::int64_t>(panel.y1) + b),
                           sat32(static_cast<std::int64_t>(panel.x2) - b),
                           sat32(static_cast<std::int64_t>(panel.y2) - b)};
    // Shrinking the radius by the border width keeps the inner and outer corners concentric, e.g.
    // radius 12 with border 3 gives an inner radius of 9.
    list.fill_rounded_rect(inset, std::max(0, radius - b), style.panel_color, panel_alpha);
}

// Draws a bar along the panel's top edge in the value colour, inset by p on both sides, at least 1
// px thick.
void record_accent(internal::DrawList& list, const Panel& panel, const GaugeStyle& style,
                   std::int32_t p, float t, float o) {
    if (!style.shows_accent_line) {
        return;
    }
    const std::int32_t thickness =
        std::max(1, lr(t * clampf(style.accent_line_width, 0.0f, 100000.0f)));
    const RenderRect line{sat32(static_cast<std::int64_t>(panel.x1) + p), panel.y1,
                          sat32(static_cast<std::int64_t>(panel.x2) - p),
                          sat32(static_cast<std::int64_t>(panel.y1) + thickness)};
    list.fill_rect(line, style.value_color, o);
}

// Index of the last point whose time is at most `elapsed`; -1 before the first point.
std::int64_t last_point_at(const RouteView& route, double elapsed) {
    // upper_bound needs points sorted by ascending time. With times 0, 10, 20: elapsed 15 gives 1,
    // elapsed 20 gives 2, and elapsed -1 gives -1.
    const RouteViewPoint* begin = route.points;
    const RouteViewPoint* end = route.points + route.count;
    const RouteViewPoint* after = std::upper_bound(
        begin, end, elapsed, [](double e, const RouteViewPoint& point) { return e < point.time; });
    return static_cast<std::int64_t>(after - begin) - 1;
}

// Left edge of a text of `width` for an anchor: 1 left, 2 centre, 3 right, 0 the default.
std::int64_t anchored_x(std::int64_t anchor, std::int32_t width, std::int32_t alignment,
                        std::int32_t fallback) {
    // An alignment outside 1..3 uses the fallback. Anchor 100 with width 40 gives 80 when centred,
    // 60 when right-aligned and 100 otherwise.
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

// Returns the unit direction of travel at elapsed in screen orientation. Zero-length segments are
// skipped, and a value-initialised Heading is returned when no usable segment exists or the input
// is unusable.
Heading route_heading_at(const RouteView& route, double elapsed) noexcept {
    if (route.points == nullptr || route.count < 2 || !std::isfinite(elapsed)) {
        return {};
    }
    const auto last = static_cast<std::int64_t>(route.count - 1);
    const std::int64_t i = last_point_at(route, elapsed);
    const auto direction = [&](std::int64_t j, Heading& out) {
        const RouteViewPoint& a = route.points[j];
        const RouteViewPoint& b = route.points[j + 1];
        const double du = b.x - a.x;
        // Route y is negated because record_route_gauge draws y flipped (1 - y), so increasing
        // route y points up the screen.
        const double dv = -(b.y - a.y);
        const double n = std::hypot(du, dv);
        // Duplicate or nearly coincident points give no direction, so the caller moves on to the
        // next candidate segment.
        if (std::isfinite(n) && n > 1e-9) {
            out = {du / n, dv / n};
            return true;
        }
        return false;
    };
    Heading heading;
    // Searches forward from the segment the time falls in, clamped to start at 0. When i equals
    // last, this loop does not run and only the backward search applies.
    for (std::int64_t j = std::min(std::max<std::int64_t>(i, 0), last); j < last; ++j) {
        if (direction(j, heading)) {
            return heading;
        }
    }
    // The backward search runs only once elapsed has reached the first point. Before the start,
    // only forward segments can supply the heading.
    if (i >= 0) {
        for (std::int64_t j = std::min(i, last); j >= 1; --j) {
            if (direction(j - 1, heading)) {
                return heading;
            }
        }
    }
    return {};
}

void record_no_data_gauge(internal::DrawList& list, const RenderRect& layout,
                          const GaugeStyle& style, const GaugePlacement& placement,
                          std::string_view title, std::string_view subtitle, float reference_width,
                          float reference_height, float width_factor, float height_factor) {
    // t takes the smaller of the two stretch factors, so text, strokes and padding follow the
    // tighter dimension while the panel follows both.
    const float s = internal::gauge_scale(layout, placement.scale);
    const float wf = clampf(width_factor, 0.25f, 4.0f);
    const float hf = clampf(height_factor, 0.25f, 4.0f);
    const float t = std::min(wf, hf) * s;
    // The panel is the reference size times factor times scale, at least 1 px each way; e.g.
    // 382x238 at scale 0.5 gives 191x119.
    const Panel panel = place_panel(layout, placement, std::max(1, lr(s * reference_width * wf)),
                                    std::max(1, lr(s * reference_height * hf)));
    const float o = clamp01(style.opacity);
    record_chart_panel(list, panel, style, t, o);
    // Padding never drops below 4 px, however small the scale.
    const std::int32_t p = std::max(4, lr(t * 18.0f * clampf(style.padding_scale, 0.5f, 3.0f)));
    record_accent(list, panel, style, p, t, o);
    // A non-empty style label overrides the caller's title; with shows_label off the label is
    // empty and is not drawn.
    const std::string_view label =
        style.shows_label ? (style.label.empty() ? title : std::string_view(style.label))
                          : std::string_view();
    const std::string_view unit =
        style.shows_unit ? (style.unit.empty() ? subtitle : std::string_view(style.unit))
                         : std::string_view();
    const std::string_view value = "--";
    const TextLine label_line = make_text_line(label, style.label_font, style.label_weight,
                                               t * 16.0f * clampf(style.label_scale, 0.5f, 4.0f),
                                               std::max(1, lr(2.0f * t * style.label_scale)));
    const TextLine value_line = make_text_line(value, style.value_font, style.value_weight,
                                               t * 30.0f * clampf(style.value_scale, 0.5f, 4.0f),
                                               std::max(1, lr(5.0f * t * style.value_scale)));
    const TextLine unit_line = make_text_line(unit, style.unit_font, style.unit_weight,
                                              t * 13.0f * clampf(style.unit_scale, 0.5f, 4.0f),
                                              std::max(1, lr(2.0f * t * style.unit_scale)));
    if (!label.empty()) {
        list.text(sat32(static_cast<std::int64_t>(panel.x1) + p),
                  sat32(static_cast<std::int64_t>(panel.y1) + p), label, label_line,
                  style.label_color, o);
    }
    // The gap between value and unit exists only when a unit is shown, so a lone value is centred
    // on its own.
    const std::int64_t gap = unit.empty() ? 0 : std::max(4, lr(8.0f * t));
    // The value and unit are centred as one group: a 382-wide panel with value 60, unit 30 and gap
    // 8 starts the value at x1 + 142.
    const std::int64_t value_x =
        panel.x1 +
        (static_cast<std::int64_t>(panel.width) - value_line.width - unit_line.width - gap) / 2;
    const std::int64_t value_y =
        panel.y1 + (static_cast<std::int64_t>(panel.height) - value_line.height) / 2;
    list.text(sat32(value_x), sat32(value_y), value, value_line, style.value_color, o);
    if (!unit.empty()) {
        // The unit drops by the baseline difference so both sit on the value's baseline; it is
        // never raised above the value's top.
        const std::int64_t unit_y = value_y + std::max(0, value_line.baseline - unit_line.baseline);
        list.text(sat32(value_x + value_line.width + gap), sat32(unit_y), unit, unit_line,
                  style.unit_color, o);
    }
}

void record_route_gauge(internal::DrawList& list, const RenderRect& layout,
                        const GaugeSample& sample, const GaugeStyle& style, const RouteView& route,
                        const GaugePlacement& placement) {
    // With no usable route or elapsed time, the gauge becomes the placeholder panel at the route's
    // reference size of 382x238.
    if (route.points == nullptr || route.count < 2 ||
        (sample.field_bits & sample_bits::kElapsed) == 0 || !std::isfinite(sample.window_elapsed)) {
        const GaugeKindFacts& facts = kGaugeKinds[kGaugeRoute];
        record_no_data_gauge(list, layout, style, placement, facts.label, facts.unit, 382.0f,
                             238.0f, 1.0f, 1.0f);
        return;
    }
    const float s = internal::gauge_scale(layout, placement.scale);
    const Panel panel =
        place_panel(layout, placement, std::max(1, lr(382.0f * s)), std::max(1, lr(238.0f * s)));
    const float q = clampf(style.padding_scale, 0.5f, 3.0f);
    // a is the horizontal margin and c the vertical margin around the drawn route, both scaled by
    // padding_scale.
    const std::int32_t a = std::max(1, lr(26.0f * s * q));
    const std::int32_t c = std::max(1, lr(34.0f * s * q));
    const float o = clamp01(style.opacity);
    // Only the fill is recorded for this gauge, with corners scaled by s rather than by t.
    if (style.shows_panel) {
        list.fill_rounded_rect(panel.rect(),
                               std::max(0, lr(s * clampf(style.corner_radius, 0.0f, 100000.0f))),
                               style.panel_color, clamp01(style.panel_opacity) * o);
    }

    // Inner drawing area after the margins, never below 1 px.
    const double iw = std::max(1.0, static_cast<double>(panel.width) - 2.0 * a);
    const double ih = std::max(1.0, static_cast<double>(panel.height) - 2.0 * c);
    const double w = route.width;
    const double h = route.height;
    // A single scale k fits the route's width x height box into the inner area and keeps its
    // aspect. The 1e-9 floor avoids dividing by a zero extent.
    const double k = std::min(ih / std::max(h, 1e-9), iw / std::max(w, 1e-9));
    // The box is centred, and the last term cancels k*(1-w)/2, so x=(1-w)/2 lands on its left
    // edge. Example: iw=330, ih=170, w=0.5, h=1 gives k=170, and x=0.25 maps to x1+a+122.5.
    const double offset_x =
        (iw - k * w) * 0.5 + (static_cast<double>(panel.x1) + a) - (1.0 - w) * k * 0.5;
    const double offset_y =
        (ih - k * h) * 0.5 + (static_cast<double>(panel.y1) + c) - (1.0 - h) * k * 0.5;
    const auto px = [&](double x) { return k * x + offset_x; };
    // y is flipped so that larger route y values appear higher on screen.
    const auto py = [&](double y) { return (1.0 - y) * k + offset_y; };

    // The line is at least 1 px wide, and the marker is at least 2 px larger than the line so it
    // stays visible over it.
    const double lw = std::max(1, lr(s * clampf(style.route_line_width, 1.0f, 64.0f)));
    const double m = std::max(static_cast<std::int32_t>(lw) + 2,
                              lr(s * clampf(style.route_marker_size, 1.0f, 128.0f)));

    // The whole route is recorded once with its transform and a hash of the raw point bytes. The
    // mask runs and capsules below assign each part to the travelled or remaining look.
    internal::SegmentSource source;
    source.kind = internal::SegmentSource::route;
    source.points = route.points;
    source.count = route.count;
    source.p = {k, offset_x, offset_y, 0.0, 0.0, 0.0, 0.0};
    source.content = internal::content_hash(route.points, route.count * sizeof(RouteViewPoint));
    list.polyline(panel.rect(), lw, source, style.route_remaining_color, style.route_color, o);

    const RouteViewPoint* points = route.points;
    const auto last = static_cast<std::int64_t>(route.count - 1);
    const auto capsule = [&](internal::PolylineMask mask, double x0, double y0, double x1,
                             double y1) {
        list.polyline_capsule(mask, px(x0), py(y0), px(x1), py(y1));
    };
    const double e = sample.window_elapsed;
    double cur_x = points[0].x;
    double cur_y = points[0].y;
    std::int64_t remaining_from = 0; // first point index whose outgoing segment is still ahead
    // Before the first timestamp nothing is travelled and the marker stays on the first point.
    const std::int64_t i = e < points[0].time ? -1 : last_point_at(route, e);
    if (i >= 0) {
        // Every segment up to point i is fully travelled.
        list.polyline_run(internal::kTravelledMask, 0, static_cast<std::uint64_t>(i));
        cur_x = points[i].x;
        cur_y = points[i].y;
        remaining_from = i;
        if (i < last) {
            const double t0 = points[i].time;
            const double t1 = points[i + 1].time;
            // Equal timestamps skip the split, and the whole segment is drawn as remaining from
            // point i. Otherwise, for example, t0=10, t1=20 and e=13 give f=0.3.
            if (t1 > t0) {
                const double f = clampd((e - t0) / (t1 - t0), 0.0, 1.0);
                const double split_x = cur_x + (points[i + 1].x - cur_x) * f;
                const double split_y = cur_y + (points[i + 1].y - cur_y) * f;
                capsule(internal::kTravelledMask, cur_x, cur_y, split_x, split_y);
                cur_x = split_x;
                cur_y = split_y;
            }
            // The untravelled rest of the current segment is a remaining capsule, so the remaining
            // run can start at the next point.
            capsule(internal::kRemainingMask, cur_x, cur_y, points[i + 1].x, points[i + 1].y);
            remaining_from = i + 1;
        } else {
            // At or after the last timestamp the whole route is travelled and the marker sits on
            // the final point.
            remaining_from = last;
        }
    }
    list.polyline_run(internal::kRemainingMask, static_cast<std::uint64_t>(remaining_from),
                      static_cast<std::uint64_t>(last));
    // The marker is skipped when its colour alpha times the gauge opacity is zero.
    if (style.shows_marker && clamp01(style.route_marker_color.a) * o > 0.0f) {
        const Heading heading = route_heading_at(route, e);
        const double cx = px(cur_x);
        const double cy = py(cur_y);
        // The triangle's tip lies 0.62*m ahead of the current point, its base 0.38*m behind, and
        // the base has a half-width of 0.36*m along the perpendicular (-v, u).
        const double tip_x = cx + 0.62 * m * heading.u;
        const double tip_y = cy + 0.62 * m * heading.v;
        const double base_x = cx - 0.38 * m * heading.u;
        const double base_y = cy - 0.38 * m * heading.v;
        const double side_x = 0.36 * m * -heading.v;
        const double side_y = 0.36 * m * heading.u;
        list.fill_triangle(tip_x, tip_y, base_x + side_x, base_y + side_y, base_x - side_x,
                           base_y - side_y, style.route_marker_color, o);
    }
}

void record_altitude_gauge(internal::DrawList& list, const RenderRect& layout,
                           const GaugeSample& sample, const GaugeStyle& style,
                           const AltitudeView& profile, const GaugePlacement& placement) {
    const double total = profile.distance_span;
    // Without data the panel, accent and header text still draw, with the value as "--", but there
    // is no plot and there are no axis labels.
    const bool has_data =
        profile.points != nullptr && profile.count >= 2 && std::isfinite(profile.min_altitude) &&
        std::isfinite(profile.max_altitude) && std::isfinite(total) && total > 0.0 &&
        (sample.field_bits & sample_bits::kDistance) != 0 && std::isfinite(sample.distance);
    const float s = internal::gauge_scale(layout, placement.scale);
    // Width and height factors stretch the 840x520 reference panel independently; f is the smaller
    // factor and sets text and stroke sizes.
    const float wf = clampf(style.altitude_width_scale, 0.25f, 4.0f);
    const float hf = clampf(style.altitude_height_scale, 0.25f, 4.0f);
    const float f = std::min(wf, hf);
    const float t = f * s;
    const Panel panel = place_panel(layout, placement, std::max(1, lr(840.0f * s * wf)),
                                    std::max(1, lr(520.0f * s * hf)));
    const float o = clamp01(style.opacity);
    record_chart_panel(list, panel, style, t, o);
    // Padding, top margin, left margin and bottom margin each have a floor proportional to f. The
    // left and bottom margins are 0 when min/max labels or bottom labels are hidden.
    const std::int32_t p = std::max(std::max(1, lr(8.0f * f)),
                                    lr(24.0f * t * clampf(style.padding_scale, 0.5f, 3.0f)));
    const std::int32_t mt = std::max(std::max(1, lr(28.0f * f)), lr(58.0f * t));
    const std::int32_t ml =
        style.altitude_shows_min_max ? std::max(std::max(1, lr(30.0f * f)), lr(58.0f * t)) : 0;
    const std::int32_t mb =
        style.altitude_shows_time_labels ? std::max(std::max(1, lr(18.0f * f)), lr(32.0f * t)) : 0;
    const std::int64_t L = static_cast<std::int64_t>(panel.x1) + p + ml;
    const std::int64_t T = static_cast<std::int64_t>(panel.y1) + p + mt;
    const std::int64_t R = static_cast<std::int64_t>(panel.x2) - p;
    const std::int64_t B = static_cast<std::int64_t>(panel.y2) - p - mb;
    // A plot area under 2 px in either direction stops after the panel, so no accent, text or plot
    // is recorded.
    if (R - L < 2 || B - T < 2) {
        return;
    }
    record_accent(list, panel, style, p, t, o);

    const bool imperial = style.units == 1;
    const double unit_factor = imperial ? kFeetPerMetre : 1.0;
    std::optional<double> cursor_altitude;
    // Heights of the profile's maximum and minimum, where their axis labels go.
    double max_level = 0.0;
    double min_level = 0.0;
    if (has_data) {
        // The cursor distance is clamped to the profile, so samples beyond the end sit at the
        // final point.
        const double D = std::clamp(sample.distance, 0.0, total);
        // A finite sampled altitude wins; otherwise the profile is interpolated at D. If neither
        // is finite, the cursor and value stay empty and the value shows "--".
        if ((sample.field_bits & sample_bits::kAltitude) != 0 && std::isfinite(sample.altitude)) {
            cursor_altitude = sample.altitude;
        } else if (const double a = internal::profile_altitude_at(profile, D); std::isfinite(a)) {
            cursor_altitude = a;
        }
        const double max_alt = profile.max_altitude;
        const double min_alt = profile.min_altitude;
        // The span is the larger of the minimum range and the actual range, padded on both ends.
        // For min 100, max 120, minimum range 50 and padding 0.1, the span is 60 and the base is
        // 80.
        double span =
            std::max(static_cast<double>(clampf(style.altitude_minimum_range, 0.1f, 10000.0f)),
                     std::max(max_alt - min_alt, 0.0)) *
            (2.0 * static_cast<double>(clampf(style.altitude_vertical_padding, 0.0f, 1.0f)) + 1.0);
        span = std::max(span, 1e-6);
        const double base = (max_alt + min_alt) * 0.5 - span * 0.5;
        const double width = static_cast<double>(R - L);
        const double height = static_cast<double>(B - T);
        // Both mappings clamp into the plot rectangle; y grows downward from B as altitude rises.
        const auto x_of = [&](double d) {
            return static_cast<double>(L) + width * clampd(d / total, 0.0, 1.0);
        };
        const auto y_of = [&](double a) {
            return static_cast<double>(B) - height * clampd((a - base) / span, 0.0, 1.0);
        };
        max_level = y_of(max_alt);
        min_level = y_of(min_alt);

        if (style.altitude_shows_grid) {
            // Rows are clamped to 0..12 and columns to 0..16. Lines run for i = 0..n inclusive, so
            // 4 rows give 5 lines including both edges, and 0 gives none.
            const std::int32_t rows = std::clamp(style.altitude_grid_rows, 0, 12);
            const std::int32_t columns = std::clamp(style.altitude_grid_columns, 0, 16);
            const double grid_width = std::max(1, lr(t));
            // The grid call sets stroke width, colour and opacity; the capsules that follow add
            // its individual lines.
            list.grid(panel.rect(), grid_width, style.altitude_grid_color,
                      clamp01(style.altitude_grid_opacity) * o);
            for (std::int32_t i = 0; rows > 0 && i <= rows; ++i) {
                const double y = height * i / rows + static_cast<double>(T);
                list.grid_capsule(static_cast<double>(L), y, static_cast<double>(R), y);
            }
            for (std::int32_t i = 0; columns > 0 && i <= columns; ++i) {
                const double x = width * i / columns + static_cast<double>(L);
                list.grid_capsule(x, static_cast<double>(T), x, static_cast<double>(B));
            }
        }

        const double line_width =
            std::max(1, lr(t * clampf(style.altitude_line_width, 1.0f, 32.0f)));
        internal::SegmentSource source;
        source.kind = internal::SegmentSource::profile;
        source.points = profile.points;
        source.count = profile.count;
        // These parameters describe the same distance and altitude mapping as x_of and y_of, for
        // the recorded polyline.
        source.p = {
            static_cast<double>(L), width, total, static_cast<double>(B), height, base, span};
        source.content =
            internal::content_hash(profile.points, profile.count * sizeof(AltitudeViewPoint));
        list.polyline(panel.rect(), line_width, source, style.altitude_remaining_color,
                      style.value_color, o);
        const auto piece = [&](internal::PolylineMask mask, double d0, double a0, double d1,
                               double a1) {
            list.polyline_capsule(mask, x_of(d0), y_of(a0), x_of(d1), y_of(a1));
        };
        // Each segment is classified against D. Passed segments are travelled, later ones
        // remaining, and a zero-length segment is travelled once D reaches it. The segment
        // containing D is split at an interpolated altitude: (1000 m, 50) to (2000 m, 70) with D
        // 1250 splits at 55.
        for (std::uint64_t i = 0; i + 1 < profile.count; ++i) {
            const AltitudeViewPoint& p0 = profile.points[i];
            const AltitudeViewPoint& p1 = profile.points[i + 1];
            if (p1.distance - p0.distance <= 0.0) {
                list.polyline_run(D >= p0.distance ? internal::kTravelledMask
                                                   : internal::kRemainingMask,
                                  i, i + 1);
            } else if (D >= p1.distance) {
                list.polyline_run(internal::kTravelledMask, i, i + 1);
            } else if (D <= p0.distance) {
                list.polyline_run(internal::kRemainingMask, i, i + 1);
            } else {
                const double split =
                    p0.altitude +
                    (p1.altitude - p0.altitude) *
                        clampd((D - p0.distance) / (p1.distance - p0.distance), 0.0, 1.0);
                piece(internal::kTravelledMask, p0.distance, p0.altitude, D, split);
                piece(internal::kRemainingMask, D, split, p1.distance, p1.altitude);
            }
        }
        if (style.altitude_shows_fill) {
            internal::ProfileFill fill;
            fill.enabled = true;
            fill.left = L;
            fill.right = R;
            fill.top = T;
            fill.bottom = B;
            fill.width = width;
            // share is the travelled fraction of the plot width; D 2500 of 10000 gives 0.25.
            fill.share = clampd(D / total, 0.0, 1.0);
            fill.color = style.altitude_fill_color;
            fill.opacity = clamp01(style.altitude_fill_opacity) * o;
            list.polyline_fill(fill);
        }
        if (style.altitude_shows_cursor && cursor_altitude) {
            // The cursor radius is half the clamped cursor size times t, never below 2 px.
            const std::int32_t radius =
                std::max(2, lr(t * clampf(style.altitude_cursor_size, 2.0f, 64.0f) * 0.5f));
            list.fill_circle(internal::lrd(x_of(D)), internal::lrd(y_of(*cursor_altitude)), radius,
                             style.altitude_cursor_color, o);
        }
    }

    // Label, value and unit.
    const auto element_dx = [&](int element) {
        // Per-element offsets come from the style and are scaled by t, so they follow the gauge
        // size.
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
    const std::string_view label =
        style.shows_label ? (style.label.empty() ? facts.label : std::string_view(style.label))
                          : std::string_view();
    const std::string_view stock_unit = imperial ? facts.imperial_unit : facts.unit;
    const std::string_view unit =
        style.shows_unit ? (style.unit.empty() ? stock_unit : std::string_view(style.unit))
                         : std::string_view();
    // The value stays empty when hidden. It is converted to feet for imperial and uses the style's
    // decimals, capped at 3, or the kind's default.
    std::string value;
    if (style.altitude_shows_value) {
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
    const std::int64_t y0 = static_cast<std::int64_t>(panel.y1) + p;
    // Each text element is placed from its anchor using its own alignment or the given fallback,
    // then shifted by its offset.
    const auto record = [&](int element, std::int64_t anchor, std::int32_t fallback, std::int64_t y,
                            std::string_view content, const TextLine& line, const Rgba& color) {
        const std::int64_t x = anchored_x(anchor, line.width, element_alignment(element), fallback);
        list.text(sat32(x + element_dx(element)), sat32(y + element_dy(element)), content, line,
                  color, o);
    };
    // The label sits left-aligned at the top-left padding corner.
    record(kAltitudeLabelElement, static_cast<std::int64_t>(panel.x1) + p, 1, y0, label, label_line,
           style.label_color);
    const std::int64_t gap = unit.empty() ? 0 : std::max(std::max(1, lr(4.0f * f)), lr(8.0f * t));
    const Rgba& value_color =
        style.value_uses_line_color ? style.value_color : style.altitude_value_color;
    // The value right-aligns just before the unit and gap, and the unit left-aligns so that it
    // ends at the right padding.
    record(kAltitudeValueElement, static_cast<std::int64_t>(panel.x2) - p - (unit_line.width + gap),
           3, y0, value, value_line, value_color);
    // The unit drops only when the value's baseline is at least 1 px lower, aligning the two
    // baselines.
    const std::int32_t unit_drop = value_line.baseline - unit_line.baseline;
    record(kAltitudeUnitElement, static_cast<std::int64_t>(panel.x2) - p - unit_line.width, 1,
           y0 + (unit_drop >= 1 ? unit_drop : 0), unit, unit_line, style.unit_color);

    // Axis labels need the plot scale, so they are skipped without data.
    if (!has_data) {
        return;
    }
    const float axis_scale = clampf(style.altitude_axis_label_scale, 0.5f, 4.0f);
    const float axis_size = t * 11.0f * axis_scale;
    const std::int32_t axis_cell = std::max(1, lr(2.0f * t * axis_scale));
    // Axis font, weight and colour can each follow the unit text instead of the axis style.
    const std::int32_t axis_font = style.axis_font_follows_unit ? style.unit_font : style.axis_font;
    const std::int32_t axis_weight =
        style.axis_weight_follows_unit ? style.unit_weight : style.axis_weight;
    const Rgba& axis_color = style.axis_uses_unit_color ? style.unit_color : style.axis_color;
    const auto axis_line = [&](const std::string& content) {
        return make_text_line(content, axis_font, axis_weight, axis_size, axis_cell);
    };
    if (style.altitude_shows_min_max) {
        // The plot spans at least the minimum range and its padding, so its edges are not the
        // profile's extremes: each label is centred on the height of the altitude it names.
        const std::int64_t gl = std::max(std::max(1, lr(5.0f * f)), p / 4);
        // Extremes are rounded to whole units for the labels.
        const std::string top = format_fixed(profile.max_altitude * unit_factor, 0);
        const std::string bottom = format_fixed(profile.min_altitude * unit_factor, 0);
        const TextLine top_line = axis_line(top);
        const TextLine bottom_line = axis_line(bottom);
        const auto record_centred = [&](const std::string& content, const TextLine& line,
                                        double level) {
            record(kAltitudeAxisElement, L - gl, 3, internal::lrd(level) - line.height / 2, content,
                   line, axis_color);
        };
        // Equal rounded strings mean the labels would read the same, so only one is drawn, midway
        // between the two levels.
        if (top == bottom) {
            // A flat profile: one label at its height.
            record_centred(top, top_line, (max_level + min_level) * 0.5);
        } else {
            // Close extremes: the two labels move apart about their middle until a gap
            // separates them.
            const double apart = (top_line.height + bottom_line.height) * 0.5 +
                                 static_cast<double>(std::max(1, lr(2.0f * t)));
            // For example, two labels 14 px high with a 2 px gap need 16 px. Levels 100 and 108
            // become 96 and 112 around the middle, 104.
            if (min_level - max_level < apart) {
                const double middle = (max_level + min_level) * 0.5;
                max_level = middle - apart * 0.5;
                min_level = middle + apart * 0.5;
            }
            record_centred(top, top_line, max_level);
            record_centred(bottom, bottom_line, min_level);
        }
    }
    if (style.altitude_shows_time_labels) {
        // Bottom labels sit below the plot: distance 0 left-aligned at L and the total distance
        // right-aligned at R.
        const std::int64_t y = B + std::max(std::max(1, lr(4.0f * f)), p / 4);
        const std::string start = format_axis_distance(0.0, imperial);
        const std::string end = format_axis_distance(total, imperial);
        record(kAltitudeAxisElement, L, 1, y, start, axis_line(start), axis_color);
        record(kAltitudeAxisElement, R, 3, y, end, axis_line(end), axis_color);
    }
}

} // namespace vtc
