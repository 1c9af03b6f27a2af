// A series: the stored samples of one activity and what follows from them.
#pragma once

#include "core/series/sample_store.h"
#include "core/series/telemetry_sample.h"
#include "core/vtc_core.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace vtc {

struct TimelineAnchor {
    double timeline = 0;
    double clock_at_stop = 0;
    double clock_at_resume = 0;
    bool final = false;
};

struct TelemetrySeries {
    std::optional<int32_t> utc_offset;
    SampleStore samples;
    std::vector<VTCRoutePoint> route_points;
    std::vector<VTCAltitudePointV2> altitude_points;
    std::vector<VTCCaloriePoint> calorie_points;
    std::vector<TimelineAnchor> anchors;
    double duration = 0;
    double wall_duration = 0;
    // 1 is 1 << VTC_FIELD_TIME: the time field is always counted as available.
    uint64_t available_fields = 1;
};

// Stable sort in sample order (see sample_before).
void sort_samples(SampleStore& samples);
void sort_samples(std::vector<TelemetrySample>& samples);

// Same test as the SampleValues overload, but on a store row. valid_position in the .cpp is
// internal to that file, so its range check is repeated here and the two must be kept in sync.
inline bool has_valid_position(const SampleStore& samples, size_t i) {
    constexpr uint32_t both = (1u << kLatitude) | (1u << kLongitude);
    // One read of the presence word checks both bits; value would return 0 for a missing
    // coordinate, so this test must come first.
    if ((samples.present(i) & both) != both) {
        return false;
    }
    const double latitude = samples.value(i, field::latitude);
    const double longitude = samples.value(i, field::longitude);
    return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90.0 &&
           latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

} // namespace vtc
