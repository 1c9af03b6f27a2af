// The normalising pipeline: turns raw samples into the stored form of a series.
#pragma once

#include "core/telemetry_series.h"

#include <optional>
#include <vector>

namespace vtc {

inline constexpr double kTimelineLimit = 250000.0;
inline constexpr size_t kSampleLimit = 250000;

// Throws fit::FITError sample_limit (timeline or sample limit) or no_records (nothing left).
void normalize_series(TelemetrySeries& series, bool optional_step);
// Sorts, sets the duration from the span, normalises, then sets the duration to the last sample.
void normalize_public_series(TelemetrySeries& series, bool optional_step);

// What the pipeline's later steps need of a sample as it entered the pipeline; a full copy of a
// long activity would cost as much again as the series itself.
struct EnteredSample {
    double elapsed = 0;
    double speed = 0;
    double distance = 0;
    double ground_contact_time = 0;
    double clock_time = 0;
    int32_t cadence = 0;
    uint32_t present = 0; // SampleValues bits of the members above
    bool gap = false;
    bool synthetic = false;
    bool cycling = false;

    explicit EnteredSample(const TelemetrySample& s);
    bool has(SampleMember m) const { return (present >> m) & 1u; }
};
using EnteredSamples = std::vector<EnteredSample>;

double initial_distance_offset(const std::vector<TelemetrySample>& samples);
void repair_distance_and_speed(std::vector<TelemetrySample>& samples);
void fill_speed_from_distance(std::vector<TelemetrySample>& samples);
void append_sample_limited(std::vector<TelemetrySample>& list, TelemetrySample sample);
void apply_speed_ramp(std::vector<TelemetrySample>& samples, size_t from, size_t to, double t0,
                      double vs, double ve, double ramp);
double ramp_value(double x, double x0, double vs, double ve, double duration, double exponent);
void apply_startup_correction(std::vector<TelemetrySample>& samples,
                              const VTCStartupCorrection& correction);
void hold_final_speed(std::vector<TelemetrySample>& samples, const EnteredSamples& original);
void ramp_startup_cadence(std::vector<TelemetrySample>& samples,
                          const std::vector<VTCCaloriePoint>& calorie_points,
                          const std::optional<VTCStartupCorrection>& correction);
void correct_startup_ground_contact(std::vector<TelemetrySample>& samples,
                                    const EnteredSamples& original);
void compute_elevation_gain(std::vector<TelemetrySample>& samples);
std::optional<double> moving_speed(const TelemetrySample& sample);
bool distance_slopes_disagree(const std::vector<TelemetrySample>& samples, size_t a, size_t b,
                              double speed);

} // namespace vtc
