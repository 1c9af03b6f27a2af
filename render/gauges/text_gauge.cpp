/*
 * Turns a gauge kind's sample value into label, value and unit texts and lays them out as a text
 * panel. gauge_text_parts starts from the kind's stock label and unit with "--", replaces the
 * value according to the kind's format when the sample flags that field, then applies the style's
 * own texts and show switches; build_gauge_text copies the result and record_text_gauge measures,
 * fits and records it. The free formatters produce the fixed-decimal, HH:MM:SS, pace, distance and
 * wall-clock strings these gauges and the info gauges show.
 */
#include "render/gauges/text_gauge.h"

#include <cmath>
#include <cstdio>

#include "render/canvas/text.h"
#include "render/records/gauge_kinds.h"
#include "render/steps/draw_util.h"

namespace vtc {

namespace {

using internal::clampd;
using internal::clampf;
using internal::lr;

// Metres per statute mile, and factors from metres per second to km/h and mph.
constexpr double kMetresPerMile = 1609.344;
constexpr double kMpsToKmh = 3.6;
constexpr double kMpsToMph = 2.2369362920544;
// Largest magnitude whose floor fits a signed 64-bit integer.
constexpr double kMaxWholeSeconds = 9.2e18;

bool has(const GaugeSample& sample, std::uint64_t bit) {
    return (sample.field_bits & bit) != 0;
}

// Leaves the "--" placeholder when the field bit is unset or the value is not finite.
void set_fixed(internal::GaugeTextParts& text, const GaugeSample& sample, std::uint64_t bit,
               double value, std::int32_t decimals) {
    if (has(sample, bit) && std::isfinite(value)) {
        text.value = format_fixed(value, decimals);
    }
}

// Integers need only the field bit, as they have no non-finite values.
void set_int(internal::GaugeTextParts& text, const GaugeSample& sample, std::uint64_t bit,
             std::int32_t value) {
    if (has(sample, bit)) {
        text.value = std::to_string(value);
    }
}

// Seconds per kilometre or mile from speed in metres per second: 4 m/s gives 250 s, shown as
// "4:10". Below 0.3 m/s, or past 5999 s (which shows as 99:59), the pace reads "--:--"; a missing
// or non-finite speed reads "--".
std::string pace_text(const GaugeSample& sample, bool imperial) {
    if (!has(sample, sample_bits::kSpeed) || !std::isfinite(sample.speed)) {
        return "--";
    }
    if (sample.speed < 0.3) {
        return "--:--";
    }
    const double seconds = (imperial ? kMetresPerMile : 1000.0) / sample.speed;
    if (!std::isfinite(seconds) || seconds > 5999.0) {
        return "--:--";
    }
    return format_pace_time(std::llround(seconds));
}

// The kind's own label and unit in the style's unit system, and "--" until a value is known.
internal::GaugeTextParts stock_text(const GaugeKindFacts& facts, const GaugeStyle& style) {
    internal::GaugeTextParts text;
    text.has_content = true;
    text.label = facts.label;
    // units == 1 picks the imperial unit; every other value the metric one.
    text.unit = style.units == 1 ? facts.imperial_unit : facts.unit;
    text.value = "--";
    return text;
}

// Dispatches on the kind's format; facts.real and facts.whole are member pointers naming the
// kind's field in GaugeSample, and facts.fields is the bit that must be set. Branches that find no
// data leave the stock "--", while pace always writes its own text.
void set_value_text(internal::GaugeTextParts& text, const GaugeKindFacts& facts,
                    const GaugeSample& sample, const GaugeStyle& style) {
    const bool imperial = style.units == 1;
    switch (facts.format) {
    case GaugeValueFormat::none:
        break;
    case GaugeValueFormat::fixed:
        set_fixed(text, sample, facts.fields, sample.*facts.real,
                  style.decimals_or(facts.decimals));
        break;
    case GaugeValueFormat::whole:
        set_int(text, sample, facts.fields, sample.*facts.whole);
        break;
    case GaugeValueFormat::pace:
        text.value = pace_text(sample, imperial);
        break;
    case GaugeValueFormat::speed:
        // Speed arrives in metres per second: 5 m/s becomes 18 km/h or about 11.18 mph before
        // formatting.
        set_fixed(text, sample, facts.fields,
                  sample.*facts.real * (imperial ? kMpsToMph : kMpsToKmh),
                  style.decimals_or(facts.decimals));
        break;
    // Metres become kilometres or miles: 5000 m is 5 km or about 3.107 miles.
    case GaugeValueFormat::distance:
        set_fixed(text, sample, facts.fields,
                  sample.*facts.real / (imperial ? kMetresPerMile : 1000.0),
                  style.decimals_or(facts.decimals));
        break;
    case GaugeValueFormat::cadence:
        // A flagged cycling cadence wins and switches the unit to RPM; otherwise the kind's whole
        // field shows only when the step-cadence bit is set.
        if (has(sample, sample_bits::kCyclingCadence)) {
            text.unit = "RPM";
            text.value = std::to_string(sample.cycling_cadence);
        } else {
            set_int(text, sample, sample_bits::kStepCadence, sample.*facts.whole);
        }
        break;
    case GaugeValueFormat::calories:
        if (has(sample, facts.fields) && std::isfinite(sample.*facts.real)) {
            const double calories = sample.*facts.real;
            // Negative decimal_places rounds to the nearest whole number, keeping "--" for
            // magnitudes beyond the llround range; otherwise fixed formatting applies.
            if (style.decimal_places < 0) {
                if (std::fabs(calories) < kMaxWholeSeconds) {
                    text.value = std::to_string(std::llround(calories));
                }
            } else {
                text.value = format_fixed(calories, style.decimals_or(facts.decimals));
            }
        }
        break;
    case GaugeValueFormat::elapsed: {
        const double elapsed = sample.*facts.real;
        // Negative elapsed time keeps "--"; whole_seconds floors, so 59.9 s shows 00:00:59.
        if (has(sample, facts.fields) && std::isfinite(elapsed) && elapsed >= 0.0) {
            if (const auto seconds = whole_seconds(elapsed)) {
                text.value = format_elapsed(*seconds);
            }
        }
        break;
    }
    case GaugeValueFormat::clock:
        // The clock's suffix, AM, PM or empty, replaces the unit, so a 24-hour clock clears the
        // stock unit.
        if (has(sample, facts.fields)) {
            if (const auto clock = format_clock(sample.*facts.real, style.clock_offset_seconds,
                                                style.clock_format)) {
                text.value = clock->time;
                text.unit = clock->suffix;
            }
        }
        break;
    }
}

// The style's own label and unit texts, then its show switches.
void apply_style_texts(internal::GaugeTextParts& text, const GaugeStyle& style) {
    if (!style.label.empty()) {
        text.label = style.label;
    }
    if (!style.unit.empty()) {
        text.unit = style.unit;
    }
    // Show switches run after the overrides, so a hidden element stays empty even when the style
    // supplies its text.
    if (!style.shows_label) {
        text.label = {};
    }
    if (!style.shows_value) {
        text.value.clear();
    }
    if (!style.shows_unit) {
        text.unit = {};
    }
}

} // namespace

std::optional<long long> whole_seconds(double value) noexcept {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double whole = std::floor(value);
    if (whole < -kMaxWholeSeconds || whole > kMaxWholeSeconds) {
        return std::nullopt;
    }
    return static_cast<long long>(whole);
}

// Decimals are clamped to 0..64; a result longer than the 64-byte buffer holds, e.g. 1e70 at 0
// decimals (71 digits), reads "--" rather than being cut.
std::string format_fixed(double value, std::int32_t decimals) {
    if (!std::isfinite(value)) {
        return "--";
    }
    char buffer[64];
    const int written =
        std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 64), value);
    if (written < 0 || written >= static_cast<int>(sizeof buffer)) {
        return "--";
    }
    return std::string(buffer, static_cast<std::size_t>(written));
}

// Hours do not wrap at 24: 90061 s gives 25:01:01.
std::string format_elapsed(long long seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", seconds / 3600,
                  (seconds / 60) % 60, seconds % 60);
    return buffer;
}

// Minutes are unbounded and seconds zero-padded: 250 gives 4:10.
std::string format_pace_time(long long seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", seconds / 60, seconds % 60);
    return buffer;
}

// distance_unit 1 shows km, or miles when units is 1, defaulting to one decimal; any other
// distance_unit shows metres with no decimals by default. Explicit decimals are capped at 2.
// Truncating cuts instead of rounding, so 1239.9 m at 2 places shows 1.23 km, not 1.24; the
// product is nudged one representable step up first, so one just under a whole number still keeps
// it.
std::string format_progress_distance(double metres, std::int32_t units, std::int32_t distance_unit,
                                     std::int32_t decimals, bool truncate) {
    const std::int32_t places = decimals < 0 ? (distance_unit == 1 ? 1 : 0) : std::min(decimals, 2);
    double value = metres;
    const char* suffix = " m";
    if (distance_unit == 1) {
        if (units == 1) {
            value = metres / kMetresPerMile;
            suffix = " mile";
        } else {
            value = metres / 1000.0;
            suffix = " km";
        }
    }
    if (truncate) {
        const double scale = std::pow(10.0, places);
        value = std::trunc(std::nextafter(value * scale, INFINITY)) / scale;
    }
    return format_fixed(value, places) + suffix;
}

std::string format_axis_distance(double metres, bool imperial) {
    const double value = std::max(metres, 0.0) * (imperial ? 0.000621371192237334 : 0.001);
    const char* suffix = imperial ? " MI" : " KM";
    if (!(value >= 0.05)) {
        return std::string("0") + suffix;
    }
    return format_fixed(value, value < 100.0 ? 1 : 0) + suffix;
}

// Wraps the offset time into one day, carrying negative times forward, so -60 gives 23:59:00; the
// clamp keeps a sum that lands on exactly 86400 after the carry at 86399. With clock_format 1,
// hours 0 and 12 show as 12 with AM or PM; any other format is 24-hour with an empty suffix.
std::optional<ClockText> format_clock(double clock_time, double offset, std::int32_t clock_format) {
    if (!std::isfinite(clock_time) || !std::isfinite(offset)) {
        return std::nullopt;
    }
    double t = clock_time + offset;
    if (!std::isfinite(t)) {
        return std::nullopt;
    }
    t = std::fmod(t, 86400.0);
    if (t < 0.0) {
        t += 86400.0;
    }
    const auto seconds = static_cast<long long>(std::clamp(std::trunc(t), 0.0, 86399.0));
    long long hour = seconds / 3600;
    std::string_view suffix;
    if (clock_format == 1) {
        suffix = hour < 12 ? "AM" : "PM";
        hour = (hour == 0 || hour == 12) ? 12 : hour % 12;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", hour, (seconds / 60) % 60,
                  seconds % 60);
    return ClockText{buffer, suffix};
}

// Unknown kinds and kinds not drawn by the text drawer get a default-constructed GaugeTextParts
// instead of stock texts. The order stock, value, style matters: style overrides and switches must
// see the filled value.
internal::GaugeTextParts internal::gauge_text_parts(std::int32_t kind, const GaugeSample& sample,
                                                    const GaugeStyle& style) {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    if (facts == nullptr || facts->drawer != GaugeDrawer::text) {
        return GaugeTextParts{};
    }
    GaugeTextParts text = stock_text(*facts, style);
    set_value_text(text, *facts, sample, style);
    apply_style_texts(text, style);
    return text;
}

// Copies label and unit into std::string so the returned GaugeText owns all three texts.
GaugeText build_gauge_text(std::int32_t kind, const GaugeSample& sample, const GaugeStyle& style) {
    const internal::GaugeTextParts parts = internal::gauge_text_parts(kind, sample, style);
    return GaugeText{parts.has_content, std::string(parts.label), parts.value,
                     std::string(parts.unit)};
}

// Sizes the panel from unfitted measurements, caps it to the layout, then refits each text to the
// inner width before placing it. Compact mode fixes the width at 180·s, keeps the value at the
// left padding with the unit right-aligned, and enforces a 74·s minimum height; the normal mode
// widens to fit the label or the value plus unit and aligns by style.alignment.
void record_text_gauge(internal::DrawList& list, const RenderRect& layout, std::int32_t kind,
                       const GaugeSample& sample, const GaugeStyle& style,
                       const GaugePlacement& placement) {
    const internal::GaugeTextParts text = internal::gauge_text_parts(kind, sample, style);
    if (!text.has_content) {
        return;
    }
    const std::int32_t W = internal::rect_width(layout);
    const std::int32_t H = internal::rect_height(layout);
    const float s = internal::gauge_scale(layout, placement.scale);
    const bool compact = style.compact_layout;

    const float label_scale = clampf(style.label_scale, 0.5f, 4.0f);
    const float value_scale = clampf(style.value_scale, 0.5f, 4.0f);
    const float unit_scale = clampf(style.unit_scale, 0.5f, 4.0f);
    const float label_size = s * (compact ? 10.0f : 14.0f) * label_scale;
    const float value_size = s * (compact ? 23.0f : 36.0f) * value_scale;
    const float unit_size = s * (compact ? 10.0f : 13.0f) * unit_scale;
    const std::int32_t label_cell = std::max(1, lr(2.0f * s * label_scale));
    const std::int32_t value_cell = std::max(1, lr(5.0f * s * value_scale));
    const std::int32_t unit_cell = std::max(1, lr(2.0f * s * unit_scale));

    const std::int32_t padding =
        std::max(4, lr(14.0f * s * clampf(style.padding_scale, 0.5f, 3.0f)));
    const std::int32_t label_gap = std::max(2, lr(6.0f * s));
    const std::int32_t unit_gap = std::max(4, lr(10.0f * s));
    const std::int32_t accent =
        style.shows_accent_line
            ? std::max(1, lr(s * clampf(style.accent_line_width, 0.0f, 1000.0f)))
            : 0;
    // Radii under one pixel become square corners.
    std::int32_t radius = lr(s * clampf(style.corner_radius, 0.0f, 100000.0f));
    if (radius < 1) {
        radius = 0;
    }

    const TextLine first_label =
        make_text_line(text.label, style.label_font, style.label_weight, label_size, label_cell);
    const TextLine first_value =
        make_text_line(text.value, style.value_font, style.value_weight, value_size, value_cell);
    const TextLine first_unit =
        make_text_line(text.unit, style.unit_font, style.unit_weight, unit_size, unit_cell);
    const bool unit_empty = text.unit.empty();

    std::int64_t width = 0;
    if (compact) {
        width = std::max(1, lr(180.0f * s));
    } else {
        // At s = 1 with padding 14, value 90 px, unit 30 px and gap 10, width is 28 + max(160,
        // label, 130) = 188 for a shorter label.
        const std::int64_t value_group = static_cast<std::int64_t>(first_value.width) +
                                         (unit_empty ? 0 : unit_gap + first_unit.width);
        width = 2ll * padding +
                std::max<std::int64_t>({lr(160.0f * s), first_label.width, value_group});
    }
    // Capped to the layout width; inner is the room between paddings, at least 1.
    width = std::min<std::int64_t>(width, W);
    const auto inner = static_cast<std::int32_t>(std::max<std::int64_t>(1, width - 2ll * padding));

    const TextLine label =
        fit_text(text.label, style.label_font, style.label_weight, label_size, label_cell, inner);
    // In compact mode the value must leave room for the unit on its row; in either mode the unit
    // then gets what the fitted value leaves.
    const std::int32_t value_room =
        (compact && !unit_empty) ? std::max(1, inner - unit_gap - first_unit.width) : inner;
    const TextLine value = fit_text(text.value, style.value_font, style.value_weight, value_size,
                                    value_cell, value_room);
    const TextLine unit =
        fit_text(text.unit, style.unit_font, style.unit_weight, unit_size, unit_cell,
                 std::max(1, inner - (unit_empty ? 0 : unit_gap) - value.width));

    // Value and unit share the lower of their two baselines, each dropping by the difference;
    // baselines 40 and 15 put the unit 25 px lower. The row is tall enough for the deeper of the
    // two descents.
    const std::int32_t baseline = std::max(value.baseline, unit.baseline);
    const std::int32_t value_drop = baseline - value.baseline;
    const std::int32_t unit_drop = baseline - unit.baseline;
    std::int64_t row_height =
        std::max<std::int64_t>(static_cast<std::int64_t>(baseline) + value.height - value.baseline,
                               static_cast<std::int64_t>(baseline) + unit.height - unit.baseline);
    std::int64_t label_row_height = 0;
    std::int32_t top_space = 0;
    std::int32_t bottom_space = 0;
    // Compact sizes the label row, and at least the value row, from font sizes instead of measured
    // boxes, so its height does not change with the text.
    if (compact) {
        label_row_height = static_cast<std::int64_t>(std::ceil(label_size));
        top_space = std::max(4, lr(9.0f * s));
        row_height = std::max<std::int64_t>(
            row_height, static_cast<std::int64_t>(std::ceil(std::max(value_size, unit_size))));
        bottom_space = std::max(4, lr(14.0f * s));
    } else {
        label_row_height = label.height;
        top_space = padding;
        bottom_space = padding;
    }
    // Top and bottom space, value row and accent line; the label row and its gap count only when
    // the fitted label has height, and the result is finally capped to the layout height.
    std::int64_t height = static_cast<std::int64_t>(bottom_space) + top_space + row_height + accent;
    if (label.height > 0) {
        height += label_gap + label_row_height;
    }
    if (compact) {
        height = std::max<std::int64_t>(height, lr(74.0f * s));
    }
    height = std::min<std::int64_t>(height, H);

    // Centred on the placement point; coordinates stay 64-bit and saturate to 32 bits only in the
    // rect.
    const std::int64_t left =
        static_cast<std::int64_t>(internal::placement_x(layout, placement)) - width / 2;
    const std::int64_t top =
        static_cast<std::int64_t>(internal::placement_y(layout, placement)) - height / 2;
    const std::int64_t right = left + width;
    const std::int64_t bottom = top + height;
    const float o = clamp01(style.opacity);
    using internal::sat32;
    const RenderRect panel{sat32(left), sat32(top), sat32(right), sat32(bottom)};

    if (style.shows_panel) {
        const float panel_alpha = clamp01(style.panel_opacity) * o;
        // With a border, the whole panel is filled in the border colour at gauge opacity, then the
        // panel colour inset by the border width with the radius reduced by it, leaving a ring.
        if (!style.shows_panel_border) {
            list.fill_rounded_rect(panel, radius, style.panel_color, panel_alpha);
        } else {
            const std::int32_t b =
                std::max(1, lr(s * clampf(style.panel_border_width, 0.0f, 100000.0f)));
            list.fill_rounded_rect(panel, radius, style.panel_border_color, o);
            const RenderRect inset{sat32(left + b), sat32(top + b), sat32(right - b),
                                   sat32(bottom - b)};
            list.fill_rounded_rect(inset, std::max(0, radius - b), style.panel_color, panel_alpha);
        }
    }
    // The accent line runs along the panel's top between the paddings, and the text below starts
    // after its height.
    if (accent > 0) {
        const RenderRect line{sat32(left + padding), sat32(top), sat32(right - padding),
                              sat32(top + accent)};
        list.fill_rect(line, style.value_color, o);
    }

    // Alignment 1 centres across the full width, 2 right-aligns inside the padding, any other
    // value left-aligns.
    const auto aligned_x = [&](std::int64_t item_width) -> std::int64_t {
        if (style.alignment == 1) {
            return left + (width - item_width) / 2;
        }
        if (style.alignment == 2) {
            return right - padding - item_width;
        }
        return left + padding;
    };
    const auto draw = [&](std::int64_t x, std::int64_t y, const Offset2& offset,
                          std::string_view content, const TextLine& line, const Rgba& color) {
        list.text(sat32(x + element_offset_px(offset.x, s)),
                  sat32(y + element_offset_px(offset.y, s)), content, line, color, o);
    };

    std::int64_t y = top + top_space + accent;
    if (label.height > 0) {
        draw(aligned_x(label.width), y, style.label_position, text.label, label, style.label_color);
        y += label_row_height + label_gap;
    }
    // Compact always starts the value at the left padding; the normal layout aligns value and unit
    // as one block, counting the gap only when the unit has width.
    std::int64_t value_x = left + padding;
    if (!compact) {
        const std::int64_t group =
            static_cast<std::int64_t>(value.width) +
            (unit.width >= 1 ? static_cast<std::int64_t>(unit_gap) + unit.width : 0);
        value_x = aligned_x(group);
    }
    draw(value_x, y + value_drop, style.value_position, text.value, value, style.value_color);
    // The unit is recorded only when its fitted line has height; compact pins it to the right
    // padding, otherwise it follows the value after the gap.
    if (unit.height >= 1) {
        const std::int64_t unit_x =
            compact ? right - padding - unit.width : value_x + unit_gap + value.width;
        draw(unit_x, y + unit_drop, style.unit_position, text.unit, unit, style.unit_color);
    }
}

} // namespace vtc
