// The normalising pipeline: turns raw samples into the stored form of a series.
#pragma once

#include "core/series/telemetry_series.h"

#include <optional>
#include <vector>

namespace vtc {

inline constexpr double kTimelineLimit = 250000.0;
inline constexpr size_t kSampleLimit = 250000;

// Throws fit::FITError sample_limit (timeline or sample limit) or no_records (nothing left).
void normalize_series(TelemetrySeries& series, bool optional_step);
// The same without rebuilding the derived tracks, for a construction that runs the pipeline
// several times and builds the tracks once at the end. The series must hold samples.
void normalize_samples(TelemetrySeries& series, bool optional_step);
// Sorts, sets the duration from the span, normalises, then sets the duration to the last sample.
void normalize_public_series(TelemetrySeries& series, bool optional_step);

// What the pipeline's later steps read of a sample as it entered the pipeline.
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

    bool has(SampleMember m) const { return (present >> m) & 1u; }
};

// The samples as they entered the pipeline, where its later steps look: the first 30 s (the
// start-up ground contact window) and the tail from the last moving speed (the final speed
// hold). A full copy of a long activity would cost as much again as the series itself.
class EnteredSamples {
public:
    explicit EnteredSamples(const SampleStore& samples);
    size_t size() const { return count_; }
    // Index k must lie in the head (k < head_end()) or the tail (k >= tail_start()).
    const EnteredSample& operator[](size_t k) const {
        return k < head_.size() ? head_[k] : tail_[k - tail_start_];
    }
    size_t head_end() const { return head_.size(); }
    size_t tail_start() const { return tail_start_; }
    // The last sample with a speed of at least 0.3 m/s; size() when there is none.
    size_t last_moving() const { return last_moving_; }

private:
    size_t count_ = 0;
    size_t tail_start_ = 0;
    size_t last_moving_ = 0;
    std::vector<EnteredSample> head_;
    std::vector<EnteredSample> tail_;
};

double initial_distance_offset(const SampleStore& samples);
void repair_distance_and_speed(SampleStore& samples);
void fill_speed_from_distance(SampleStore& samples);
void append_sample_limited(SampleStore& list, const TelemetrySample& sample);
void apply_speed_ramp(SampleStore& samples, size_t from, size_t to, double t0, double vs, double ve,
                      double ramp);
double ramp_value(double x, double x0, double vs, double ve, double duration, double exponent);
void apply_startup_correction(SampleStore& samples, const VTCStartupCorrection& correction);
void hold_final_speed(SampleStore& samples, const EnteredSamples& original);
void ramp_startup_cadence(SampleStore& samples, const std::vector<VTCCaloriePoint>& calorie_points,
                          const std::optional<VTCStartupCorrection>& correction);
void correct_startup_ground_contact(SampleStore& samples, const EnteredSamples& original);
void compute_elevation_gain(SampleStore& samples);
std::optional<double> moving_speed(const TelemetrySample& sample);
bool distance_slopes_disagree(const SampleStore& samples, size_t a, size_t b, double speed);

} // namespace vtc
