#pragma once

// The overlay's fixed gauge catalogue and the pure rules over its parameter keys: how keys are
// built, which kinds own which text elements, and which layout files and keys are acceptable.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "effect_services/params/base/kind_params.h"
#include "render/records/gauge_kinds.h"
#include "render/records/gauge_records.h"

namespace vtc {

// One gauge of the overlay: where it sits and how it looks by default. Row index = gauge index;
// what the gauge is (its key, name, texts and telemetry) is its kind's row of kGaugeKinds. The key
// is the middle part of every parameter and layout key of the gauge ("gauge." + key + "." +
// suffix).
struct GaugeCatalogueEntry {
    GaugeKind kind;
    double x; // default centre, fractions of the frame, y from the top
    double y;
    double scale;
    Rgba accent;                 // default value colour and route marker colour
    bool on;                     // shown by default
    std::string_view label_text; // default of the gauge's label text; empty shows the stock label

    const GaugeKindFacts& facts() const noexcept { return kGaugeKinds[kind]; }
    std::string_view key() const noexcept { return facts().key; }
    std::string_view name() const noexcept {
        return facts().name;
    } // English; translated where shown
};

inline constexpr int kGaugeCatalogueSize = 26;

extern const std::array<GaugeCatalogueEntry, kGaugeCatalogueSize> kGaugeCatalogue;

// The row of the catalogue's gauge of a kind; -1 for a kind outside 0..25.
int catalogue_row(GaugeKind kind) noexcept;

// Two gauges' boxes cover each other when they overlap by more than this many pixels both
// across and down: panels that merely touch, or share an edge's antialiased pixels, do not.
inline constexpr std::int32_t kGaugeOverlapTolerance = 2;
bool gauge_boxes_cover(const RenderRect& a, const RenderRect& b) noexcept;

// Where two gauges share a place, the one a ride keeps rather than the one shown by default.
struct RidePreference {
    GaugeKind usual;
    GaugeKind ride;
};
inline constexpr std::array<RidePreference, 2> kRidePreferences{{
    {kGaugePace, kGaugeSpeed},
    {kGaugeWeather, kGaugePower},
}};

// Keeps the automatic selection readable: of the wanted rows, each whose box (where the row's
// gauge is drawn, every text of it included) covers the box of a row kept before it goes off.
// Rows the catalogue shows by default come first, then the others, each in catalogue order, so
// that the stock frame stays and the activity's other gauges fill the room it leaves. A ride
// trades the turns of each pair of kRidePreferences when it wants the ride's gauge: a ride
// shows speed, not a running pace, and its power over the weather.
void keep_gauges_apart(std::array<bool, kGaugeCatalogueSize>& wanted,
                       const std::array<RenderRect, kGaugeCatalogueSize>& boxes,
                       bool ride = false) noexcept;

// "gauge." + the row's key + "." + suffix.
std::string gauge_param_name(const GaugeCatalogueEntry& row, std::string_view suffix);
std::string gauge_param_name(int row, std::string_view suffix);

// The default label text of the catalogue's gauge of this kind: "CAD", "CAL", "HR", else empty.
std::string_view default_gauge_label(GaugeKind kind) noexcept;

// Route, distance progress, weather and time-and-date: gauges not drawn as a plain text panel.
bool is_special_gauge_kind(GaugeKind kind) noexcept;
// Kinds drawn as label, value and unit texts (the renderer's text-gauge flag).
bool is_text_gauge_kind(GaugeKind kind) noexcept;

// The catalogue row that option 1..26 of the "Edit Gauge" menu names, or nothing (option 0 and
// anything outside the menu). The menu lists rows 0..15, then 25, then 16..24.
std::optional<int> inspector_menu_row(int option) noexcept;

// The number of text-element parameters ("gauge.<key>.settings.") a kind has, counting the
// per-gauge units choice only when with_units is set.
int element_layout_key_count(GaugeKind kind, bool with_units) noexcept;
// The element keys of the whole catalogue (with units).
int count_element_layout_keys() noexcept;
// Whether a layout of n entries is one this plug-in or an earlier one could have captured;
// only such files may supply parameter defaults.
bool is_known_layout_size(std::size_t n) noexcept;

// Gauge keys that belong in a layout: every "gauge." key except the weather key, refresh,
// status and revision parameters.
bool is_layout_gauge_key(std::string_view key) noexcept;
// Keys of a gauge that is off by default.
bool is_default_off_gauge_key(std::string_view key) noexcept;
// Keys that a layout preset may lack.
bool is_optional_layout_key(std::string_view key) noexcept;

} // namespace vtc
