/*
 * Lays out and records three gauges into a draw list: a distance progress bar with a knob and
 * start, end and current distance texts, up to three right-aligned elapsed, clock and date rows,
 * and a weather panel with label, temperature, symbol and humidity detail. Each recorder takes its
 * scale s from the layout and placement, positions its content around the placement point,
 * measures texts with make_text_line and records fills before the texts drawn over them. The
 * weather symbol comes from the style's icon or, when that is zero, from matching the provider's
 * weather text against multilingual word groups.
 */
#include "render/gauges/info_gauges.h"

#include <array>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "render/canvas/text.h"
#include "render/gauges/text_gauge.h"
#include "render/records/gauge_kinds.h"
#include "render/steps/draw_util.h"

namespace vtc {

namespace {

using internal::clampf;
using internal::lr;
using internal::sat32;

// One condition and the lowercase substrings that select it; matching is by substring, so "rain"
// also matches "rainy" and "drizzle" matches "drizzling".
struct WordGroup {
    WeatherCondition condition;
    std::vector<std::string_view> words;
};

// Tested in this order; the first group with a matching word decides.
const std::array<WordGroup, 7>& word_groups() {
    // Built once, on first call, as a function-local static and then shared by every caller. Order
    // decides ties: "thunderstorm with heavy rain" reaches the thunderstorm group before rain, and
    // a text holding both "clear" and "cloud" classifies as clear.
    static const std::array<WordGroup, 7> groups{{
        {kWeatherThunderstorm, {"thunder", "雷", "gewitter", "orage", "temporale", "천둥", "뇌우"}},
        {kWeatherRain,
         {"rain", "drizzle", "雨", "regen", "niesel", "pluie", "bruine", "piogg", "piov", "비"}},
        {kWeatherSnow, {"snow", "雪", "schnee", "neige", "neve", "눈"}},
        {kWeatherFog, {"mist",   "smoke",   "haze",  "dust",  "fog",        "雾",    "霧",
                       "もや",   "nebel",   "dunst", "rauch", "brouillard", "brume", "fumée",
                       "nebbia", "foschia", "fumo",  "안개",  "연무",       "박무",  "먼지"}},
        {kWeatherWind,
         {"squall", "tornado", "风", "風", "böe", "rafale", "tornade", "vento", "raffich", "바람",
          "돌풍", "토네이도"}},
        {kWeatherClear, {"clear", "晴", "klar", "dégagé", "sereno", "맑"}},
        {kWeatherCloudy, {"cloud", "云", "雲", "阴", "陰", "曇", "くもり"}},
    }};
    return groups;
}

// Pixel shift for one weather element, produced by weather_offset.
struct Offset {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
};

// Converts the style's temperature, icon or humidity position to pixels on each axis through
// scaled_offset at the gauge scale s.
Offset weather_offset(const Offset2& offset, float s) {
    return {scaled_offset(offset.x, 200.0f, s), scaled_offset(offset.y, 200.0f, s)};
}

// Empty texts record no step, so hidden or absent elements cost nothing; coordinates stay 64-bit
// until they are saturated to 32 bits here.
void record_at(internal::DrawList& list, std::int64_t x, std::int64_t y, std::string_view text,
               const TextLine& line, const Rgba& color, float o) {
    if (!text.empty()) {
        list.text(sat32(x), sat32(y), text, line, color, o);
    }
}

} // namespace

// Lowers ASCII A to Z only, then returns the condition of the first group with any word found in
// the text, e.g. "Light Drizzle" becomes "light drizzle" and gives rain. Non-ASCII words match
// only as written. An exception while filling the buffer is swallowed and, like no match, falls
// through to cloudy, which keeps the function noexcept.
WeatherCondition classify_weather_condition(std::string_view text) noexcept {
    try {
        // Kept per thread so that a long weather text is not copied into a new buffer each frame.
        thread_local std::string lowered;
        lowered.assign(text);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        for (const WordGroup& group : word_groups()) {
            for (std::string_view word : group.words) {
                if (lowered.find(word) != std::string::npos) {
                    return group.condition;
                }
            }
        }
    } catch (...) {
    }
    return kWeatherCloudy;
}

// Unknown values, including 0, share the default case with kWeatherCloudy.
std::string_view weather_icon_glyph(std::int32_t condition) noexcept {
    switch (condition) {
    case kWeatherClear:
        return "\u2600\uFE0E";
    case kWeatherRain:
        return "\u2602\uFE0E";
    case kWeatherSnow:
        return "\u2744\uFE0E";
    case kWeatherThunderstorm:
        return "\u26A1\uFE0E";
    case kWeatherFog:
        return "\u224B";
    case kWeatherWind:
        return "\u2248";
    default:
        return "\u2601\uFE0E";
    }
}

// Element 0 reads label_position, 1 value_position and any other value unit_position; axis 0 takes
// x and any other axis y, which element_offset_px turns into pixels at scale.
std::int32_t element_offset(const GaugeStyle& style, int element, int axis, float scale) noexcept {
    const Offset2& offset = element == 0
                                ? style.label_position
                                : (element == 1 ? style.value_position : style.unit_position);
    return element_offset_px(axis == 0 ? offset.x : offset.y, scale);
}

// A rounded track centred on the placement point is filled from its left end by distance over
// total distance, with an optional knob at the fill's end. Start and total distance sit above the
// two ends, the current distance below the knob, kept inside the track.
void record_progress_gauge(internal::DrawList& list, const RenderRect& layout,
                           const GaugeSample& sample, const GaugeStyle& style,
                           const GaugePlacement& placement) {
    // Progress needs both fields flagged, finite, and a positive total; otherwise the fill stays
    // empty and every distance text reads "--".
    const bool has_data = (sample.field_bits & sample_bits::kDistance) != 0 &&
                          (sample.field_bits & sample_bits::kTotalDistance) != 0 &&
                          std::isfinite(sample.distance) && std::isfinite(sample.total_distance) &&
                          sample.total_distance > 0.0;
    const float s = internal::gauge_scale(layout, placement.scale);
    const std::int32_t W = internal::rect_width(layout);
    const std::int64_t cx = internal::placement_x(layout, placement);
    const std::int64_t cy = internal::placement_y(layout, placement);
    const float o = clamp01(style.opacity);

    const float f = clampf(style.length_scale, 0.1f, 2.0f);
    // Track length is 1650 px times scale and length factor, at least 80 and never wider than the
    // layout: s = 1 and f = 0.5 give 825.
    const std::int64_t track = std::min(std::max(80, lr(1650.0f * s * f)), W);
    // Each end is pulled in by 72·s, at least 4 but at most a third of the track, so R never falls
    // left of X; track 825 at s = 1 leaves R - X = 2·412 - 144 = 680.
    const std::int64_t inset = std::min<std::int64_t>(std::max(4, lr(72.0f * s)), track / 3);
    // Bar thickness is route_line_width clamped to 1..64 times s, at least 2 px; T..B is centred
    // on cy, and a radius of half the thickness rounds the ends.
    const std::int64_t thickness = std::max(2, lr(s * clampf(style.route_line_width, 1.0f, 64.0f)));
    const std::int64_t half = thickness / 2;
    const std::int64_t X = cx - track / 2 + inset;
    const std::int64_t R = cx + track / 2 - inset;
    const std::int64_t T = cy - half;
    const std::int64_t B = T + thickness;
    const auto radius = static_cast<std::int32_t>(half);
    list.fill_rounded_rect({sat32(X), sat32(T), sat32(R), sat32(B)}, radius,
                           style.route_remaining_color, o);
    const double share =
        has_data ? std::clamp(sample.distance / sample.total_distance, 0.0, 1.0) : 0.0;
    // Filled width rounds the share of the inner track, e.g. 680 px at share 0.25 gives 170; below
    // one pixel no fill is recorded.
    const std::int64_t w = std::lround(static_cast<double>(R - X) * share);
    if (w >= 1) {
        list.fill_rounded_rect({sat32(X), sat32(T), sat32(X + w), sat32(B)}, radius,
                               style.value_color, o);
    }
    // Outermost radius of the knob (its halo), 0 without one.
    std::int64_t knob = 0;
    if (style.shows_marker) {
        // The knob radius is half the marker size at scale but at least two pixels beyond the
        // bar's half thickness, so it always stands out of the bar; the halo adds two more pixels
        // and is recorded first at 55% opacity beneath the solid knob.
        const std::int32_t r =
            std::max(lr(s * style.route_marker_size * 0.5f), static_cast<std::int32_t>(half) + 2);
        knob = static_cast<std::int64_t>(r) + 2;
        list.fill_circle(sat32(X + w), sat32(cy), sat32(knob), style.value_color, 0.55f * o);
        list.fill_circle(sat32(X + w), sat32(cy), r, style.value_color, o);
    }
    // Without data every shown distance reads "--"; truncate is passed only for the current
    // distance, from current_distance_rounding.
    const auto distance_text = [&](double metres, bool truncate) -> std::string {
        if (!has_data) {
            return "--";
        }
        return format_progress_distance(metres, style.units, style.distance_unit,
                                        style.distance_decimal_places, truncate);
    };
    // Start follows the label switch, end the unit switch and current the value switch; hidden
    // ones stay empty and record_at skips them.
    const std::string start = style.element_shows_label ? distance_text(0.0, false) : std::string();
    const std::string end =
        style.element_shows_unit ? distance_text(sample.total_distance, false) : std::string();
    const std::string current =
        style.shows_value ? distance_text(sample.distance, style.current_distance_rounding)
                          : std::string();
    // End texts are sized at 15·s and the current distance at 12·s, each times its element's
    // scale.
    const TextLine start_line =
        make_text_line(start, style.label_font, style.label_weight, s * 15.0f * style.label_scale,
                       std::max(1, lr(2.0f * s * style.label_scale)));
    const TextLine end_line =
        make_text_line(end, style.unit_font, style.unit_weight, s * 15.0f * style.unit_scale,
                       std::max(1, lr(2.0f * s * style.unit_scale)));
    const TextLine current_line =
        make_text_line(current, style.value_font, style.value_weight, s * 12.0f * style.value_scale,
                       std::max(1, lr(2.0f * s * style.value_scale)));
    // A knob larger than the default one would run into the texts (the row above at the ends
    // of the track, the current distance always): they move out to the clearance that the
    // default knob leaves them at 1920 x 1080, its halo's edge row next to their boxes.
    const std::int32_t row_height = std::max(start_line.height, end_line.height);
    // min keeps whichever top is higher on screen: the row ends 6·s (at least 4) above the bar, or
    // its bottom lands one row inside the halo's top edge. With no knob, knob is 0 and the first
    // term decides.
    const std::int64_t y =
        std::min(T - row_height - std::max(4, lr(6.0f * s)), cy - knob + 1 - row_height);
    record_at(list, X + element_offset(style, 0, 0, s), y + element_offset(style, 0, 1, s), start,
              start_line, style.label_color, o);
    record_at(list, R + element_offset(style, 2, 0, s) - end_line.width,
              y + element_offset(style, 2, 1, s), end, end_line, style.unit_color, o);
    // Centred on the fill's end, then clamped so the text stays within X..R; a text wider than the
    // track starts at X because the final max wins.
    std::int64_t current_x = X + w - current_line.width / 2;
    current_x = std::min(current_x, std::max<std::int64_t>(X, R - current_line.width));
    current_x = std::max(current_x, X);
    // Below the bar by 8·s (at least 5) or one row past the halo's bottom, whichever is lower,
    // then shifted by the value's y offset.
    const std::int64_t current_y =
        std::max(B + std::max(5, lr(8.0f * s)), cy + knob + 1) + element_offset(style, 1, 1, s);
    record_at(list, current_x + element_offset(style, 1, 0, s), current_y, current, current_line,
              style.value_color, o);
}

// Returns without recording when all three rows are hidden. Otherwise it fills each text or keeps
// its placeholder, measures the shown rows, stacks them centred on cy with a gap between rows, and
// right-aligns each at cx + 150·s plus its element offset.
void record_time_date_gauge(internal::DrawList& list, const RenderRect& layout,
                            const GaugeSample& sample, const GaugeStyle& style,
                            const GaugePlacement& placement) {
    if (!style.shows_elapsed && !style.shows_clock && !style.shows_date) {
        return;
    }
    const float s = internal::gauge_scale(layout, placement.scale);
    const std::int64_t cx = internal::placement_x(layout, placement);
    const std::int64_t cy = internal::placement_y(layout, placement);
    const float o = clamp01(style.opacity);

    // Elapsed reads HH:MM:SS only when flagged, finite and non-negative, and whole_seconds accepts
    // it; otherwise "--".
    std::string elapsed = "--";
    if ((sample.field_bits & sample_bits::kElapsed) != 0 && std::isfinite(sample.window_elapsed) &&
        sample.window_elapsed >= 0.0) {
        if (const auto seconds = whole_seconds(sample.window_elapsed)) {
            elapsed = format_elapsed(*seconds);
        }
    }
    std::string clock = "--:--:--";
    std::string date = "----/--/--";
    if ((sample.field_bits & sample_bits::kClockTime) != 0 && std::isfinite(sample.clock_time) &&
        std::isfinite(style.clock_offset_seconds)) {
        // The offset is added before truncating, and format_clock then gets that sum with offset
        // 0, so clock and date describe one instant; gmtime_r reads it as seconds since the epoch
        // in UTC, and both texts change only when gmtime_r succeeds.
        const double sum = std::trunc(sample.clock_time + style.clock_offset_seconds);
        // Out of 64-bit range (or of the calendar) leaves the placeholders.
        std::tm parts{};
        if (std::isfinite(sum) && std::fabs(sum) < 9.2e18) {
            const auto seconds = static_cast<std::time_t>(sum);
            if (gmtime_r(&seconds, &parts) != nullptr) {
                if (const auto text = format_clock(sum, 0.0, style.clock_format)) {
                    clock = text->time;
                    if (!text->suffix.empty()) {
                        clock.append(" ").append(text->suffix);
                    }
                }
                // tm_year counts from 1900 and tm_mon from 0, hence the additions.
                char buffer[64];
                std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", parts.tm_year + 1900,
                              parts.tm_mon + 1, parts.tm_mday);
                date = buffer;
            }
        }
    }
    // Rows point at the local texts and at style members, so they are valid only within this call;
    // element selects which style offset (0 label, 1 value, 2 unit) shifts the row.
    struct Row {
        bool shown;
        const std::string* text;
        TextLine line;
        int element;
        const Rgba* color;
    };
    std::array<Row, 3> rows{{
        {style.shows_elapsed, &elapsed, {}, 0, &style.value_color},
        {style.shows_clock, &clock, {}, 1, &style.unit_color},
        {style.shows_date, &date, {}, 2, &style.unit_color},
    }};
    // Elapsed uses the value font at 24·s, the clock the unit font at 22·s and the date the unit
    // font at 18·s; hidden rows keep a default TextLine and are skipped below.
    if (rows[0].shown) {
        rows[0].line = make_text_line(elapsed, style.value_font, style.value_weight,
                                      s * 24.0f * style.value_scale,
                                      std::max(1, lr(4.0f * s * style.value_scale)));
    }
    if (rows[1].shown) {
        rows[1].line =
            make_text_line(clock, style.unit_font, style.unit_weight, s * 22.0f * style.unit_scale,
                           std::max(1, lr(3.0f * s * style.unit_scale)));
    }
    if (rows[2].shown) {
        rows[2].line =
            make_text_line(date, style.unit_font, style.unit_weight, s * 18.0f * style.unit_scale,
                           std::max(1, lr(3.0f * s * style.unit_scale)));
    }
    // block is the shown rows' heights plus one gap between each pair: rows of 30, 28 and 22 px
    // with an 8 px gap give 96, so y starts 48 above cy. The early return guarantees at least one
    // shown row, so shown - 1 is never negative.
    const std::int64_t gap = std::max(4, lr(8.0f * s));
    std::int64_t block = 0;
    int shown = 0;
    for (const Row& row : rows) {
        if (row.shown) {
            block += row.line.height;
            ++shown;
        }
    }
    block += gap * (shown - 1);
    std::int64_t y = cy - block / 2;
    // Shared right edge: each row's x is this anchor minus its own width, so the rows right-align.
    const std::int64_t anchor = cx + lr(150.0f * s);
    for (const Row& row : rows) {
        if (!row.shown) {
            continue;
        }
        list.text(sat32(anchor + element_offset(style, row.element, 0, s) - row.line.width),
                  sat32(y + element_offset(style, row.element, 1, s)), *row.text, row.line,
                  *row.color, o);
        y += row.line.height + gap;
    }
}

// Builds up to four texts, sizes a panel to fit them but no smaller than 136·s by 76·s, and
// centres it vertically on cy. The label sits top-left, the temperature bottom-left, and a right
// column of width cw holds the symbol above the detail, each centred in that column.
void record_weather_gauge(internal::DrawList& list, const RenderRect& layout,
                          const GaugeSample& sample, const GaugeStyle& style,
                          const GaugePlacement& placement) {
    const float s = internal::gauge_scale(layout, placement.scale);
    const std::int64_t cx = internal::placement_x(layout, placement);
    const std::int64_t cy = internal::placement_y(layout, placement);
    const float o = clamp01(style.opacity);

    std::string_view label;
    if (style.element_shows_label) {
        // The weather kind's stock label stands in when the style sets none.
        label =
            style.label.empty() ? kGaugeKinds[kGaugeWeather].label : std::string_view(style.label);
    }
    std::string temperature;
    // The style's preformatted temperature wins; then the flagged sample temperature with a
    // degree-Celsius suffix; else "--".
    if (style.shows_value) {
        if (!style.weather_temperature.empty()) {
            temperature = style.weather_temperature;
        } else if ((sample.field_bits & sample_bits::kTemperature) != 0) {
            temperature = std::to_string(sample.temperature) + "\u00B0C";
        } else {
            temperature = "--";
        }
    }
    std::string detail;
    if (style.element_shows_unit) {
        // A detail of exactly "--%" counts as unset, so a known sample humidity replaces it.
        if (!style.weather_detail.empty() && style.weather_detail != "--%") {
            detail = style.weather_detail;
        } else if ((sample.field_bits & sample_bits::kHumidity) != 0) {
            detail = std::to_string(sample.humidity) + "%";
        } else {
            detail = "--";
        }
    }
    std::string symbol;
    if (style.shows_marker) {
        // Icon 0 means automatic, classifying weather_text; any other value is used as is, and
        // unknown ones draw the default glyph.
        const std::int32_t condition = style.weather_icon == 0
                                           ? classify_weather_condition(style.weather_text)
                                           : style.weather_icon;
        symbol = std::string(weather_icon_glyph(condition));
    }

    // Per-element size factors are clamped to 0.25..4; the symbol's line passes through
    // trim_text_line before its size is used for centring.
    const float ts = clampf(style.temperature_scale, 0.25f, 4.0f);
    const float hs = clampf(style.humidity_scale, 0.25f, 4.0f);
    const float is = clampf(style.icon_scale, 0.25f, 4.0f);
    const TextLine label_line =
        make_text_line(label, style.label_font, style.label_weight, s * 10.0f * style.label_scale,
                       std::max(1, lr(2.0f * s * style.label_scale)));
    const TextLine temperature_line = make_text_line(
        temperature, style.value_font, style.value_weight, s * 23.0f * style.value_scale * ts,
        std::max(1, lr(4.0f * s * style.value_scale * ts)));
    const TextLine detail_line = make_text_line(detail, style.unit_font, style.unit_weight,
                                                s * 10.0f * style.unit_scale * hs,
                                                std::max(1, lr(2.0f * s * style.unit_scale * hs)));
    const TextLine symbol_line =
        trim_text_line(make_text_line(symbol, style.unit_font, style.unit_weight, s * 22.0f * is,
                                      std::max(1, lr(2.0f * s * is))));

    const std::int64_t p = std::max(6, lr(14.0f * s * clampf(style.padding_scale, 0.5f, 3.0f)));
    const std::int64_t g = std::max(3, lr(6.0f * s));
    const std::int64_t ih = std::max(1, symbol_line.height);
    // cw is the right column's width: the wider of the symbol (at least 1) and the detail; ih
    // keeps the symbol box at least 1 high.
    const std::int64_t cw = std::max(std::max(1, symbol_line.width), detail_line.width);
    // Width is two paddings, temperature, gap and column, at least 136·s; at s = 1 with
    // temperature 60 and column 30 that is 28 + 60 + 6 + 30 = 124, so 136 wins.
    const std::int64_t pw =
        std::max<std::int64_t>(lr(136.0f * s), 2 * p + temperature_line.width + g + cw);
    const std::int64_t ph =
        std::max<std::int64_t>(lr(76.0f * s), 2 * p + label_line.height + g +
                                                  std::max<std::int64_t>(temperature_line.height,
                                                                         ih + detail_line.height));
    // The left edge is fixed 68·s left of cx, half the minimum width, so a panel at its minimum is
    // centred and a larger one grows rightwards.
    const std::int64_t x1 = cx - lr(68.0f * s);
    const std::int64_t y1 = cy - ph / 2;
    const std::int64_t x2 = x1 + pw;
    const std::int64_t y2 = y1 + ph;
    if (style.shows_panel) {
        list.fill_rounded_rect({sat32(x1), sat32(y1), sat32(x2), sat32(y2)},
                               std::max(0, lr(s * clampf(style.corner_radius, 0.0f, 48.0f))),
                               style.panel_color, clamp01(style.panel_opacity) * o);
    }
    record_at(list, x1 + p + element_offset(style, 0, 0, s),
              y1 + p + element_offset(style, 0, 1, s), label, label_line, style.label_color, o);
    const Offset t_off = weather_offset(style.temperature_position, s);
    record_at(list, x1 + p + t_off.dx, y2 - p - temperature_line.height + t_off.dy, temperature,
              temperature_line, style.value_color, o);
    // rx is the column's left edge and dt the detail's top, one padding above the bottom; the
    // symbol's box of height ih sits a gap above dt.
    const std::int64_t rx = x2 - p - cw;
    const std::int64_t dt = y2 - p - detail_line.height;
    const Offset i_off = weather_offset(style.icon_position, s);
    const Offset h_off = weather_offset(style.humidity_position, s);
    record_at(list, rx + (cw - symbol_line.width) / 2 + i_off.dx,
              dt - g - ih + (ih - symbol_line.height) / 2 + i_off.dy, symbol, symbol_line,
              style.unit_color, o);
    record_at(list, rx + (cw - detail_line.width) / 2 + h_off.dx, dt + h_off.dy, detail,
              detail_line, style.unit_color, o);
}

} // namespace vtc
