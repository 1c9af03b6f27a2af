// Speed, cadence, tail and altitude corrections applied to stored samples.
#pragma once

#include "core/series/telemetry_series.h"

#include <optional>
#include <vector>

namespace vtc {

using Samples = SampleStore;

// The speed when present and finite, raised to 0 when negative; else 0.
double clamped_speed(const TelemetrySample& s);
double clamped_speed(const SampleStore& s, size_t i);

std::optional<VTCStartupCorrection> compute_startup_correction(const Samples& samples);
std::vector<VTCMotionCorrection> compute_motion_corrections(const Samples& samples);
void correct_early_speed_spikes(Samples& samples, std::optional<double> first_fix);
void ramp_speed_from_rest(Samples& samples, std::optional<double> first_fix);
void ramp_startup_speed_plateau(Samples& samples, size_t limit);
void ramp_trailing_speed_plateau(Samples& samples);
void apply_plateau_ramp(Samples& samples, size_t a, size_t b, double target, size_t first,
                        size_t last);
void ramp_speed_plateaus(Samples& samples, std::optional<double> first_fix);
// The first sample at or after the time, else the first moving fix; the count when none.
size_t first_fix_index(const Samples& samples, std::optional<double> first_fix);
int32_t ramped_startup_cadence(double t, double t0, double t1, int32_t c,
                               const std::optional<VTCStartupCorrection>& correction);
void trim_series_tail(Samples& samples);
void trim_series_tail(std::vector<TelemetrySample>& samples);
// Smooths whole-metre altitude; idempotent, since it always restarts from the unsmoothed values.
void smooth_altitude(TelemetrySeries& series);
void correct_running_decelerations(Samples& samples);

} // namespace vtc
