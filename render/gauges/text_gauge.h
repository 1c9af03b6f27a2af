#pragma once

// The label / value / unit panel that draws every kind whose drawer is the text panel, the text
// of each such kind, and the number and time formatters the other drawers share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "render/records/gauge_records.h"
#include "render/steps/draw_list.h"

namespace vtc {

struct GaugeText {
    bool has_content = false;
    std::string label;
    std::string value;
    std::string unit;
};

// The kind's label, value and unit after the style's overrides and show switches. Kinds with a
// drawer of their own and unknown kinds have no content.
GaugeText build_gauge_text(std::int32_t kind, const GaugeSample& sample, const GaugeStyle& style);

namespace internal {

// The same without copying the label and unit: they view the style, the kind table or constant
// texts.
struct GaugeTextParts {
    bool has_content = false;
    std::string_view label;
    std::string value;
    std::string_view unit;
};

GaugeTextParts gauge_text_parts(std::int32_t kind, const GaugeSample& sample,
                                const GaugeStyle& style);

} // namespace internal

// printf "%.*f"; "--" when the value is not finite or the text would exceed 63 characters.
std::string format_fixed(double value, std::int32_t decimals);
// "%02lld:%02lld:%02lld" of hours (not wrapped), minutes and seconds.
std::string format_elapsed(long long seconds);
// "%lld:%02lld" of minutes and seconds.
std::string format_pace_time(long long seconds);
// units: 1 imperial; distance_unit: 0 metres, 1 km or miles; decimals -1 automatic.
std::string format_progress_distance(double metres, std::int32_t units, std::int32_t distance_unit,
                                     std::int32_t decimals, bool truncate);
std::string format_axis_distance(double metres, bool imperial);

// Whole seconds of floor(value); empty when not finite or beyond 64-bit seconds.
std::optional<long long> whole_seconds(double value) noexcept;

struct ClockText {
    std::string time;        // "13:05:09" or, on the 12-hour clock, "01:05:09"
    std::string_view suffix; // "AM" / "PM" on the 12-hour clock, else empty
};

// The time of day of clock + offset seconds; empty when unusable.
std::optional<ClockText> format_clock(double clock_time, double offset, std::int32_t clock_format);

// Lays the panel out and records its drawing steps.
void record_text_gauge(internal::DrawList& list, const RenderRect& layout, std::int32_t kind,
                       const GaugeSample& sample, const GaugeStyle& style,
                       const GaugePlacement& placement);

} // namespace vtc
