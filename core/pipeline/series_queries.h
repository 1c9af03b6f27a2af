// Read-only questions about a series, and the copies derived from one.
#pragma once

#include "core/series/telemetry_series.h"

#include <optional>

namespace vtc {

// Stored-form sample at t: the boundaries give the stored first or last sample itself.
TelemetrySample sample_at(const TelemetrySeries& series, double t);
double series_duration(const TelemetrySeries& series);
bool samples_equal(const TelemetrySample& a, const TelemetrySample& b);
bool series_equal(const TelemetrySeries* a, const TelemetrySeries* b);
std::optional<double> activity_start(const TelemetrySeries& series);
std::optional<double> date_at(const TelemetrySeries& series, double t);
std::optional<VTCBounds> position_bounds(const TelemetrySeries& series);

struct RebaseReferences {
    std::optional<double> distance;
    std::optional<double> elevation_gain;
    std::optional<double> calories;
};
TelemetrySample rebase_sample(TelemetrySample sample, double start, const RebaseReferences& refs);
// Throws std::invalid_argument "Missing telemetry value." for a null series.
TelemetrySeries trim_series(const TelemetrySeries* series, double start, double end, bool use_end);
TelemetrySeries with_utc_offset(const TelemetrySeries* series, int32_t offset, bool present);

} // namespace vtc
