// Field mask, route points and the wall-time/timeline table that follow from the samples.
#pragma once

#include "core/series/telemetry_series.h"

namespace vtc {

void sample_field_mask(const TelemetrySample& sample, uint64_t& mask);
// The field bits of all samples together.
uint64_t samples_field_mask(const SampleStore& samples);
double clock_origin(const SampleStore& samples);
VTCAltitudePointV2 altitude_point_from_sample(const TelemetrySample& sample, double origin);
// Rewrites route and altitude points, the field mask and the wall duration (and the duration of
// an empty series).
void rebuild_derived_tracks(TelemetrySeries& series);

} // namespace vtc
