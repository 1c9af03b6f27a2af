#pragma once

// Which of the shared parameters a gauge kind has, from its row of the gauge kind table and its
// drawer's row (render/records/gauge_kinds.h): its parameter group and its text-element settings;
// and the clock time zone menu of the clock kinds.

#include <array>
#include <optional>
#include <string_view>

#include "render/records/gauge_kinds.h"
#include "render/records/gauge_records.h"

namespace vtc {

// The kind's parameter group; none for a kind outside 0..25.
GaugeParamGroup gauge_param_group(GaugeKind kind) noexcept;
// The clock kinds: clock time, and time and date.
bool has_clock_format(GaugeParamGroup group) noexcept;
// The route and the distance progress bar draw a track with the route's look.
bool has_track_look(GaugeParamGroup group) noexcept;

// Kinds with their own unit system choice: pace, speed, distance, altitude, distance progress.
bool gauge_kind_has_unit_system(GaugeKind kind) noexcept;

// The text-element settings ("gauge.<key>.settings." in the overlay, "settings." in the gauge
// effects) a gauge of a kind has: per label, value and unit element an offset and a show switch
// (as its drawer allows), then the marker switch, the decimal places and the overlay's per-gauge
// unit system. Nothing for a kind outside 0..25.
struct ElementSettings {
    std::array<bool, 3> positions{};
    std::array<bool, 3> shows{};
    bool marker = false;
    bool decimal_places = false;
    bool units = false;
};
ElementSettings element_settings(GaugeKind kind) noexcept;

// The UTC offset in minutes that an option of "data.clock_time_zone" fixes, for options 3..40;
// nothing for the three non-fixed options and anything outside the menu.
std::optional<int> clock_time_zone_offset_minutes(int option) noexcept;
// The menu text of a fixed offset option ("UTC+05:45"), empty outside 3..40.
std::string_view clock_time_zone_option_text(int option) noexcept;
inline constexpr int kClockTimeZoneOptionCount = 41;

} // namespace vtc
