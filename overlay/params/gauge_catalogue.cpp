/*
 * Holds the fixed catalogue of gauge rows (kind, default centre, scale, accent, default
 * visibility, label) and the rules built over it. These rules build key names, drop overlapping
 * gauges from the automatic selection, and map "Edit Gauge" menu options to rows. They also count
 * text-element keys, recognise layout sizes, and sort parameter keys into layout, default-off and
 * optional ones. Lookups by kind scan the catalogue in row order through catalogue_row. The only
 * state is the static key lists, built on the first call of their function.
 */
#include "overlay/params/gauge_catalogue.h"

#include <algorithm>

#include "overlay/params/param_names.h"

namespace vtc {

using palette::kAccentBlue;
using palette::kAccentCoral;
using palette::kAccentFrost;
using palette::kAccentGold;
using palette::kAccentGreen;
using palette::kAccentMint;
using palette::kAccentOrange;
using palette::kAccentRed;
using palette::kAccentSky;
using palette::kAccentViolet;

// The left column (pace or speed, heart rate or distance, cadence, calories) is spaced by the
// height of a text panel at scale 1, so that the panels sit one under the other.
// clang-format off
const std::array<GaugeCatalogueEntry, kGaugeCatalogueSize> kGaugeCatalogue{{
    {kGaugeTopProgress, 0.502, 0.055, 1.402, with_alpha(kAccentCoral, 0.95f), true, ""},
    {kGaugeRoute, 0.114718, 0.200587, 1.337, kAccentMint, true, ""},
    {kGaugeAltitude, 0.5, 0.82, 0.65, kAccentBlue, true, ""},
    {kGaugePace, 0.073, 0.62, 1.0, kAccentBlue, true, ""},
    {kGaugeSpeed, 0.073, 0.62, 1.0, kAccentBlue, false, ""},
    {kGaugeHeartRate, 0.073, 0.72, 1.0, kAccentRed, true, "HR"},
    {kGaugeCadence, 0.073, 0.818, 1.0, kAccentGreen, true, "CAD"},
    {kGaugePower, 0.908, 0.775, 1.0, kAccentBlue, false, ""},
    {kGaugeStrideLength, 0.25, 0.1, 1.0, kAccentBlue, false, ""},
    {kGaugeVerticalOscillation, 0.25, 0.18, 1.0, kAccentSky, false, ""},
    {kGaugeGroundContactTime, 0.25, 0.34, 1.0, kAccentGreen, false, ""},
    {kGaugeGroundContactTimePercent, 0.25, 0.5, 1.0, kAccentGreen, false, ""},
    {kGaugeGroundContactTimeBalance, 0.25, 0.66, 1.0, kAccentGreen, false, ""},
    {kGaugeVerticalRatio, 0.25, 0.82, 1.0, kAccentSky, false, ""},
    {kGaugeRespirationRate, 0.75, 0.18, 1.0, kAccentViolet, false, ""},
    {kGaugeStepSpeedLoss, 0.75, 0.34, 1.0, kAccentOrange, false, ""},
    {kGaugeFormPower, 0.75, 0.5, 1.0, kAccentGold, false, ""},
    {kGaugeAirPower, 0.75, 0.66, 1.0, kAccentGold, false, ""},
    {kGaugeLegSpringStiffness, 0.75, 0.82, 1.0, kAccentFrost, false, ""},
    {kGaugeDistance, 0.073, 0.72, 1.0, kAccentBlue, false, ""},
    {kGaugeCalories, 0.073, 0.917, 1.0, kAccentGold, true, "CAL"},
    {kGaugeActivityTime, 0.866, 0.84, 1.0, kAccentFrost, false, ""},
    {kGaugeClockTime, 0.866, 0.913, 1.298, with_alpha(kAccentFrost, 0.9f), false, ""},
    {kGaugeWeather, 0.908, 0.775, 1.0, kAccentBlue, true, ""},
    {kGaugeTimeDate, 0.866, 0.913, 1.298, with_alpha(kAccentFrost, 0.9f), true, ""},
    {kGaugeFootpodPower, 0.908, 0.67, 1.0, kAccentFrost, false, ""},
}};
// clang-format on

namespace {

// Weather names are always built for the overlay form of the effect.
std::string weather_param(std::string_view suffix) {
    return weather_param_name(EffectForm::overlay, suffix);
}

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) noexcept {
    // The size test comes first, so the subtraction never wraps around.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether the key is "gauge." + the key of a row that is off by default + "." + more.
bool names_default_off_row(std::string_view key) noexcept {
    constexpr std::string_view gauge = kGaugeParamPrefix;
    if (!starts_with(key, gauge)) {
        return false;
    }
    const std::string_view rest = key.substr(gauge.size());
    return std::any_of(kGaugeCatalogue.begin(), kGaugeCatalogue.end(), [&](const auto& row) {
        const std::string_view row_key = row.key();
        // The row's key must be followed by a dot. For a row key k, "gauge.k.scale" matches, but
        // neither "gauge.k" nor "gauge.kx.scale" does. Rows shown by default never match.
        return !row.on && rest.size() > row_key.size() && starts_with(rest, row_key) &&
               rest[row_key.size()] == '.';
    });
}

// One reading of the known-size rule for a catalogue of g rows and e element keys.
bool matches_layout_size(std::size_t n, long g, long e) noexcept {
    constexpr long common = 38;    // per-row keys every gauge has
    constexpr long altitude = 20;  // altitude chart keys
    constexpr long kind_keys = 10; // weather and distance-progress keys
    constexpr long altitude_text = 15;
    // Worked values for g = 26: h = 20 + 38·26 = 1008, d = 1021, full = 1041, m = 37, k = 356. So
    // the candidates include 1041 + e, 1041, 1021, 1013 (h + 5), 985 (altitude + 3 + m·g), 911,
    // 541, 356 and 298.
    const long h = altitude + common * g;
    const long d = kind_keys + h + 3;
    const long full = altitude_text + d + 5;
    const long m = common - 1;
    const long k = altitude + 3 + 9 * m;
    const std::array<long, 20> sizes{full + e,
                                     full + e - 1,
                                     full,
                                     full - 1,
                                     d + 5,
                                     d + 4,
                                     d,
                                     d - 1,
                                     d - 2,
                                     h + 5,
                                     h + 4,
                                     h + 3,
                                     altitude + 3 + m * g,
                                     altitude + 3 + 24 * m,
                                     altitude + 3 + 14 * m,
                                     k,
                                     k - 1,
                                     k - 2,
                                     k - 4,
                                     8 * m + 2};
    // n is compared against all twenty candidates as a long.
    return std::find(sizes.begin(), sizes.end(), static_cast<long>(n)) != sizes.end();
}

} // namespace

std::string gauge_param_name(const GaugeCatalogueEntry& row, std::string_view suffix) {
    return gauge_key_param_name(row.key(), suffix);
}

std::string gauge_param_name(int row, std::string_view suffix) {
    // at() throws std::out_of_range for a row outside 0..25.
    return gauge_param_name(kGaugeCatalogue.at(static_cast<std::size_t>(row)), suffix);
}

bool gauge_boxes_cover(const RenderRect& a, const RenderRect& b) noexcept {
    const auto overlap = [](std::int32_t a1, std::int32_t a2, std::int32_t b1, std::int32_t b2) {
        // The difference is taken in 64 bits, so two extreme int32 edges cannot overflow. It is
        // negative when the spans are apart. Example: x spans 0..100 and 98..200 overlap by 2,
        // which is not above the tolerance, so they do not cover.
        return static_cast<std::int64_t>(std::min(a2, b2)) - std::max(a1, b1);
    };
    return overlap(a.x1, a.x2, b.x1, b.x2) > kGaugeOverlapTolerance &&
           overlap(a.y1, a.y2, b.y1, b.y2) > kGaugeOverlapTolerance;
}

void keep_gauges_apart(std::array<bool, kGaugeCatalogueSize>& wanted,
                       const std::array<RenderRect, kGaugeCatalogueSize>& boxes,
                       bool ride) noexcept {
    // order lists every row exactly once: default-on rows first, then the rest, each group in
    // catalogue order.
    std::array<std::size_t, kGaugeCatalogueSize> order{};
    std::size_t place = 0;
    for (const bool shown_by_default : {true, false}) {
        for (std::size_t row = 0; row < kGaugeCatalogue.size(); ++row) {
            if (kGaugeCatalogue[row].on == shown_by_default) {
                order[place++] = row;
            }
        }
    }
    if (ride) {
        for (const RidePreference& preference : kRidePreferences) {
            const auto usual = static_cast<std::size_t>(catalogue_row(preference.usual));
            const auto preferred = static_cast<std::size_t>(catalogue_row(preference.ride));
            if (wanted[preferred]) {
                // Swapping the two positions lets the ride gauge be judged where the usual one
                // stood. For example, speed (off by default) takes pace's early turn, so when
                // their boxes cover, speed is kept and pace goes off. All four kinds in
                // kRidePreferences have catalogue rows, so both finds succeed.
                std::iter_swap(std::find(order.begin(), order.end(), usual),
                               std::find(order.begin(), order.end(), preferred));
            }
        }
    }
    // Greedy pass: each wanted row is tested only against rows already kept, so a row's place in
    // order decides which of two covering gauges survives.
    std::array<std::size_t, kGaugeCatalogueSize> kept{};
    std::size_t kept_count = 0;
    for (const std::size_t row : order) {
        if (!wanted[row]) {
            continue;
        }
        const auto covers = [&](std::size_t other) {
            return gauge_boxes_cover(boxes[row], boxes[other]);
        };
        if (std::any_of(kept.begin(), kept.begin() + kept_count, covers)) {
            // wanted is both input and output; a dropped row never blocks later rows.
            wanted[row] = false;
        } else {
            kept[kept_count++] = row;
        }
    }
}

// Linear scan; the first row of the kind wins.
int catalogue_row(GaugeKind kind) noexcept {
    for (std::size_t row = 0; row < kGaugeCatalogue.size(); ++row) {
        if (kGaugeCatalogue[row].kind == kind) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

std::string_view default_gauge_label(GaugeKind kind) noexcept {
    const int row = catalogue_row(kind);
    // A kind without a catalogue row gets an empty label.
    return row >= 0 ? kGaugeCatalogue[static_cast<std::size_t>(row)].label_text
                    : std::string_view();
}

// A kind with no facts counts as neither special nor text.
bool is_special_gauge_kind(GaugeKind kind) noexcept {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    return facts != nullptr && facts->drawer != GaugeDrawer::text &&
           facts->drawer != GaugeDrawer::altitude;
}

bool is_text_gauge_kind(GaugeKind kind) noexcept {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    return facts != nullptr && facts->drawer == GaugeDrawer::text;
}

// Options 1..26 map to 26 distinct rows: 0..15, then 25, then 16..24. Example: option 17 gives row
// 25 (footpod power) and option 18 gives row 16.
std::optional<int> inspector_menu_row(int option) noexcept {
    if (option >= 1 && option <= 16) {
        return option - 1;
    }
    if (option == 17) {
        return 25;
    }
    if (option >= 18 && option <= 26) {
        return option - 2;
    }
    return std::nullopt;
}

int element_layout_key_count(GaugeKind kind, bool with_units) noexcept {
    const ElementSettings settings = element_settings(kind);
    int count = 0;
    for (std::size_t e = 0; e < settings.positions.size(); ++e) {
        // Each element adds a position key and a show key only where its setting has them.
        count += (settings.positions[e] ? 1 : 0) + (settings.shows[e] ? 1 : 0);
    }
    count += settings.marker ? 1 : 0;
    count += settings.decimal_places ? 1 : 0;
    // The units key counts only when both with_units and the kind's units setting are set.
    count += with_units && settings.units ? 1 : 0;
    return count;
}

int count_element_layout_keys() noexcept {
    int total = 0;
    for (const auto& row : kGaugeCatalogue) {
        total += element_layout_key_count(row.kind, true);
    }
    return total;
}

bool is_known_layout_size(std::size_t n) noexcept {
    const long e = count_element_layout_keys();
    const long g = kGaugeCatalogueSize;
    if (matches_layout_size(n, g, e)) {
        return true;
    }
    // When the catalogue has 26 rows, layouts sized for a 25-row catalogue with four fewer element
    // keys are also accepted. The element count is floored at zero so the subtraction cannot go
    // negative.
    return g == 26 && matches_layout_size(n, 25, std::max(e - 4, 0L));
}

bool is_layout_gauge_key(std::string_view key) noexcept {
    // The weather gauge's key, refresh, status and revision are not part of a layout.
    static const std::array<std::string, 4> kept_out{
        weather_param(kGaugeParamOpenWeatherApiKey), weather_param(kGaugeParamWeatherRefresh),
        weather_param(kGaugeParamWeatherStatus), weather_param(kGaugeParamWeatherRevision)};
    return starts_with(key, kGaugeParamPrefix) &&
           std::find(kept_out.begin(), kept_out.end(), key) == kept_out.end();
}

bool is_default_off_gauge_key(std::string_view key) noexcept {
    return names_default_off_row(key);
}

// A key is optional when it ends in the route marker colour suffix or appears in the list. It is
// also optional when it contains ".settings" anywhere, or is the label language parameter. Keys of
// a default-off row and keys starting with the altitude gauge's name count too.
bool is_optional_layout_key(std::string_view key) noexcept {
    // Keys that layouts of earlier plug-ins did not have yet.
    static const std::array<std::string, 15> listed{
        weather_param(kGaugeParamTemperaturePosition),
        weather_param(kGaugeParamTemperatureScale),
        weather_param(kGaugeParamHumidityPosition),
        weather_param(kGaugeParamHumidityScale),
        weather_param(kGaugeParamIconPosition),
        weather_param(kGaugeParamIconScale),
        kind_param_name(kGaugeClockTime, kGaugeParamClockFormat),
        kind_param_name(kGaugeTimeDate, kGaugeParamClockFormat),
        kind_param_name(kGaugeTimeDate, kGaugeParamShowsElapsed),
        kind_param_name(kGaugeTimeDate, kGaugeParamShowsClock),
        kind_param_name(kGaugeTimeDate, kGaugeParamShowsDate),
        kind_param_name(kGaugeTopProgress, kGaugeParamDistanceUnit),
        kind_param_name(kGaugeTopProgress, kGaugeParamDistanceDecimalPlaces),
        kind_param_name(kGaugeTopProgress, kGaugeParamCurrentDistanceRounding),
        weather_param(kGaugeParamWeatherIcon)};
    static const std::string route_marker = std::string(".") + kGaugeParamRouteMarkerColor;
    static const std::string settings = std::string(".") + kGaugeParamSettings;
    // Built with an empty suffix, so every altitude key starts with it.
    static const std::string altitude = kind_param_name(kGaugeAltitude, "");
    return ends_with(key, route_marker) ||
           std::find(listed.begin(), listed.end(), key) != listed.end() ||
           key.find(settings) != std::string_view::npos || key == kParamLabelLanguage ||
           names_default_off_row(key) || starts_with(key, altitude);
}

} // namespace vtc
