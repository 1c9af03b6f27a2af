#pragma once

// What each gauge kind is, in one table: its key, its names, the drawer that paints it, the texts
// and telemetry it shows and what it reads beyond the frame's sample. The renderer, the overlay
// and the single-gauge effects take every per-kind rule from this table rather than from a switch
// of their own.

#include <array>
#include <cstdint>
#include <string_view>

#include "render/records/gauge_records.h"
#include "render/records/palette.h"

namespace vtc {

// The drawer that paints a kind.
enum class GaugeDrawer : std::uint8_t {
    text,      // label, value and unit panel
    route,     // route map
    altitude,  // elevation profile
    progress,  // distance progress bar
    weather,   // weather panel
    time_date, // activity time, clock and date lines
};

// How the text drawer turns a kind's telemetry into its value text.
enum class GaugeValueFormat : std::uint8_t {
    none,     // the kind has a drawer of its own
    fixed,    // the real member with the kind's decimal places
    whole,    // the integer member
    pace,     // minutes and seconds per kilometre or mile, from the speed
    speed,    // km/h or mph
    distance, // kilometres or miles
    cadence,  // the cycling cadence when the activity has one, else the step cadence
    calories, // rounded to a whole number unless decimal places are chosen
    elapsed,  // hours, minutes and seconds of activity time
    clock,    // time of day; the 12-hour clock shows AM or PM as the unit
};

// What a kind reads besides the fields of the frame's sample.
enum class GaugeSource : std::uint8_t {
    sample,           // nothing more
    clock_zone,       // the clock time shifted into the chosen time zone
    weather,          // the weather record nearest the frame's clock time
    route,            // the prepared route track
    altitude_profile, // the prepared elevation profile
    total_distance,   // the activity's total distance
};

// The parameters a kind has besides those every gauge has: the effects declare, fetch, read and
// lay out a kind's parameters by its group.
enum class GaugeParamGroup : std::uint8_t {
    none,
    clock,     // the clock format (a clock effect also calibrates the clock)
    time_date, // the clock format and the activity time, clock and date switches
    route,     // the route's look
    progress,  // the distance unit, decimal places and rounding, and the bar's look
    altitude,  // the chart and its four text blocks
    weather,   // the icon, the text blocks' places and sizes, the service key and status
};

// The English captions of a kind's label, value and unit elements.
using ElementCaptions = std::array<std::string_view, 3>;

inline constexpr ElementCaptions kPlainElements{"Label", "Value", "Unit"};

struct GaugeKindFacts {
    GaugeKind kind;
    // Names the kind in parameter keys, layouts and the overlay's catalogue ("heart_rate").
    std::string_view key;
    // The kind's English name in the overlay's menus and groups.
    std::string_view name;
    // The identifier suffix and English display name of the kind's single-gauge effect; both
    // empty for a kind without one.
    std::string_view effect_suffix;
    std::string_view effect_name;
    // The default value colour of the kind's single-gauge effect.
    Rgba effect_accent;
    GaugeDrawer drawer;
    // Stock label and unit texts, drawn unless the style replaces them.
    std::string_view label;
    std::string_view unit;
    std::string_view imperial_unit;
    GaugeValueFormat format;
    // The telemetry fields (sample_bits) the kind needs: an activity with any of them can show
    // it. Zero when the source decides instead (route, elevation profile, total distance). For
    // the fixed and whole formats this is the one field whose member is shown.
    std::uint64_t fields;
    double GaugeSample::*real;
    std::int32_t GaugeSample::*whole;
    // Default decimal places of the value; -1 when the kind offers no choice of them.
    std::int32_t decimals;
    GaugeSource source;
    GaugeParamGroup params;
    bool unit_system; // offers a metric / imperial choice of its own
    bool unit_shown;  // shows its unit by default
    ElementCaptions elements;
};

// One row per kind, in kind order.
extern const std::array<GaugeKindFacts, kGaugeKindCount> kGaugeKinds;

// What a drawer makes of the texts every gauge has, for the parameters of the kinds it paints.
struct GaugeDrawerFacts {
    GaugeDrawer drawer;
    // Which of the label, value and unit texts a gauge may move, and which it may switch off.
    std::array<bool, 3> movable_texts;
    std::array<bool, 3> switchable_texts;
    // The English label of the switch of the drawn marker (arrow, knob, icon); empty: none.
    std::string_view marker_switch;
    // What the value colour paints when that is not the value text; empty: the value text.
    std::string_view value_color_label;
    // The captions of the size, font, weight and colour rows of the label, value and unit texts
    // when they are not the kind's element captions; empty: those.
    ElementCaptions style_captions;
    // The overlay's default sizes and fonts of the label, value and unit texts.
    std::array<double, 3> text_scales;
    std::array<std::int32_t, 3> text_fonts;
};

// One row per drawer, in drawer order.
extern const std::array<GaugeDrawerFacts, 6> kGaugeDrawers;

inline const GaugeDrawerFacts& gauge_drawer_facts(GaugeDrawer drawer) noexcept {
    return kGaugeDrawers[static_cast<std::size_t>(drawer)];
}

// The row of a kind; null for a kind outside 0..25.
inline const GaugeKindFacts* gauge_kind_facts(std::int32_t kind) noexcept {
    if (kind < 0 || kind >= kGaugeKindCount) {
        return nullptr;
    }
    return &kGaugeKinds[static_cast<std::size_t>(kind)];
}

// The stable key of a kind ("heart_rate"), empty for a kind outside 0..25.
inline std::string_view gauge_kind_key(std::int32_t kind) noexcept {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    return facts != nullptr ? facts->key : std::string_view();
}

// The order in which the plug-in offers the single-gauge effects, after the overlay: kind order,
// except that power comes before stride length and distance progress before route.
inline constexpr std::array<GaugeKind, 24> kGaugeEffectOrder{
    kGaugePace,
    kGaugeSpeed,
    kGaugeCadence,
    kGaugePower,
    kGaugeStrideLength,
    kGaugeVerticalOscillation,
    kGaugeGroundContactTime,
    kGaugeGroundContactTimePercent,
    kGaugeGroundContactTimeBalance,
    kGaugeVerticalRatio,
    kGaugeRespirationRate,
    kGaugeStepSpeedLoss,
    kGaugeFormPower,
    kGaugeAirPower,
    kGaugeLegSpringStiffness,
    kGaugeCalories,
    kGaugeActivityTime,
    kGaugeClockTime,
    kGaugeDistance,
    kGaugeTopProgress,
    kGaugeRoute,
    kGaugeAltitude,
    kGaugeWeather,
    kGaugeFootpodPower,
};

} // namespace vtc
