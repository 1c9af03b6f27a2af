/*
 * Maps a numeric gauge kind to its string key through a fixed table indexed by kind, and resolves
 * a style's decimal places against a caller's fallback.
 */
#include "render/gauge_records.h"

#include <algorithm>
#include <array>

namespace vtc {

namespace {

constexpr std::array<std::string_view, kGaugeKindCount> kGaugeKeys{
    "pace",
    "speed",
    "cadence",
    "stride_length",
    "power",
    "vertical_oscillation",
    "ground_contact_time",
    "ground_contact_time_percent",
    "ground_contact_time_balance",
    "vertical_ratio",
    "respiration_rate",
    "step_speed_loss",
    "form_power",
    "air_power",
    "leg_spring_stiffness",
    "calories",
    "activity_time",
    "clock_time",
    "distance",
    "route",
    "altitude",
    "heart_rate",
    "top_progress",
    "weather",
    "time_date",
    "footpod_power",
};

} // namespace

std::string_view gauge_kind_key(std::int32_t kind) noexcept {
    // Any kind that is negative or at least kGaugeKindCount gives an empty view instead of reading
    // outside the table.
    if (kind < 0 || kind >= kGaugeKindCount) {
        return {};
    }
    return kGaugeKeys[static_cast<std::size_t>(kind)];
}

std::int32_t GaugeStyle::decimals_or(std::int32_t fallback) const noexcept {
    // A negative decimal_places means unset and yields the fallback; set values are capped at 3,
    // so 5 gives 3.
    return decimal_places >= 0 ? std::min(decimal_places, 3) : fallback;
}

} // namespace vtc
