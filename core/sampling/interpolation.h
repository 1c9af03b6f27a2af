// Telemetry at any timeline time, interpolated from the stored samples. The fast path that
// writes the C interface's sample records is in the private headers beside this one
// (interpolation_detail.h, store_rules.h, step_plan.h).
#pragma once

#include "core/series/telemetry_series.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vtc {

// The telemetry at one timeline time. When no_data is set only time and clock_time are filled.
struct TelemetryFrame : SampleValues {
    double time = 0;
    bool no_data = false;
};

// The series must hold at least one sample. Allocates nothing.
TelemetryFrame interpolate_frame(const TelemetrySeries& series, double t);
// The first of n ascending times that exceeds t (std::upper_bound), found from a guess.
size_t first_after(const double* times, size_t n, double t);
// The same from a guess_index already taken.
size_t first_after(const double* times, size_t n, double t, size_t guess);
// Where t would sit if the n times were evenly spread: samples mostly sit on an even grid.
inline size_t guess_index(const double* times, size_t n, double t) {
    const double first = times[0];
    const double span = times[n - 1] - first;
    if (!(span > 0.0)) {
        return 0;
    }
    const double g = (t - first) / span * static_cast<double>(n - 1);
    return g <= 0.0 ? 0 : (g >= static_cast<double>(n - 1) ? n - 1 : static_cast<size_t>(g));
}
std::optional<double> interpolate_clock_time(const TelemetrySample& a, const TelemetrySample& b,
                                             double w, double t,
                                             const std::vector<TimelineAnchor>& anchors);
std::optional<double> calories_at(const std::vector<VTCCaloriePoint>& points, double t);
// Whether the points' times never decrease and none is NaN.
bool ascending_times(const std::vector<VTCCaloriePoint>& points);
// Cumulative calories never fall over time: points whose times or calories fall back (a
// malformed lap's end) are put in time order (stable), each raised to the greatest before it.
// Points already in that order are left as they are. Times must not be NaN.
void order_calorie_points(std::vector<VTCCaloriePoint>& points);
// The value between points lo and lo + 1, which the searches below find around t.
inline std::optional<double> calories_between(const std::vector<VTCCaloriePoint>& points, size_t lo,
                                              double t) {
    const size_t hi = lo + 1;
    const double f = std::clamp((t - points[lo].elapsed) /
                                    std::max(1e-6, points[hi].elapsed - points[lo].elapsed),
                                0.0, 1.0);
    const double r = points[lo].calories + f * (points[hi].calories - points[lo].calories);
    if (!std::isfinite(r)) {
        return std::nullopt;
    }
    return r;
}

// Whether x + f * d stays finite for every f in [0, 1]: it lies within |x| + |d|.
inline bool sure_line(double x, double d) {
    return std::isfinite(x) && std::isfinite(d) && std::fabs(x) + std::fabs(d) <= 1e300;
}

// calories_at for points whose times ascend (ascending_times): the same pair of points, and so
// the same value, found from a guess.
inline std::optional<double> calories_at_ascending(const std::vector<VTCCaloriePoint>& points,
                                                   double t) {
    const size_t n = points.size();
    if (n < 2 || !std::isfinite(t)) {
        return std::nullopt;
    }
    const double first = points.front().elapsed;
    const double last = points.back().elapsed;
    if (t <= first) {
        return points.front().calories;
    }
    if (t >= last) {
        return points.back().calories;
    }
    // calories_at's search ends on the pair with points[lo] <= t < points[lo + 1]; in ascending
    // points there is one such pair. Lap points mostly sit on an even grid: try the guess first.
    // Between the ends g is at most n - 1, or NaN with an infinite end.
    const double g = (t - first) / (last - first) * static_cast<double>(n - 1);
    const size_t guess =
        g > 0.0 ? std::min(static_cast<size_t>(static_cast<int64_t>(std::min(g, 1e18))), n - 2) : 0;
    if (points[guess].elapsed <= t && t < points[guess + 1].elapsed) {
        return calories_between(points, guess, t);
    }
    const auto after =
        std::upper_bound(points.begin(), points.end(), t,
                         [](double value, const VTCCaloriePoint& p) { return value < p.elapsed; });
    return calories_between(points, static_cast<size_t>(after - points.begin()) - 1, t);
}
// The two calorie points calories_at reads for every time strictly between a and b, when the
// same two serve all of them; at(t) is then calories_at(points, t) for those times.
struct CalorieSegment {
    bool valid = false;
    double from = 0;   // the first point's time
    double length = 0; // max(1e-6, the second's time - the first's)
    double calories = 0;
    double rise = 0; // the second's calories - the first's

    std::optional<double> at(double t) const {
        const double r = value(t);
        if (!std::isfinite(r)) {
            return std::nullopt;
        }
        return r;
    }
    // at(t) before its finiteness check.
    double value(double t) const {
        const double f = std::clamp((t - from) / length, 0.0, 1.0);
        return calories + f * rise;
    }
    // Whether value(t) is finite at every finite t: an infinite end would make the fraction NaN.
    bool sure() const {
        return std::isfinite(from) && std::isfinite(length) && sure_line(calories, rise);
    }
};
// The line from points[lo] to points[lo + 1], as calories_between works it.
CalorieSegment calorie_segment_of(const std::vector<VTCCaloriePoint>& points, size_t lo);
CalorieSegment calorie_segment_between(const std::vector<VTCCaloriePoint>& points, double a,
                                       double b);
// The first of those two points (the second follows it), when the same two serve them all.
std::optional<size_t> calorie_pair_between(const std::vector<VTCCaloriePoint>& points, double a,
                                           double b);
// calories_at for times that never decrease, as a walk along the points instead of a search
// per time; the same values.
class CaloriesWalk {
public:
    explicit CaloriesWalk(const std::vector<VTCCaloriePoint>& points);
    std::optional<double> at(double t);

private:
    const std::vector<VTCCaloriePoint>& points_;
    bool increasing_ = true;
    size_t lo_ = 0;
    double last_ = 0;
};
// The interpolated frame in stored form; the series must hold at least one sample.
TelemetrySample frame_to_sample(const TelemetrySeries& series, double t);
std::optional<double> lerp_optional(std::optional<double> a, std::optional<double> b, double w);
std::optional<int32_t> interpolate_cadence(const SampleValues& a, const SampleValues& b, double w);
int32_t round_cadence(double x);
// The start ramp of the ground contact time over the first second of the series.
void apply_ground_contact_start(const TelemetrySeries& series, double t, SampleValues& values);

// Copies a frame into a sample record whose header is written; the record type decides which
// members (and bits) the version carries.
template <class Record>
void fill_sample(Record& out, const TelemetryFrame& f) {
    uint64_t fields = 1;
    out.time = f.time;
    if (f.has(kSpeed)) {
        out.speed = f.speed;
        fields |= 1ull << VTC_FIELD_SPEED;
    }
    if (f.has(kDistance)) {
        out.distance = f.distance;
        fields |= 1ull << VTC_FIELD_DISTANCE;
    }
    if (has_valid_position(f)) {
        out.latitude = f.latitude;
        out.longitude = f.longitude;
        fields |= (1ull << VTC_FIELD_LATITUDE) | (1ull << VTC_FIELD_LONGITUDE);
    }
    if (f.has(kAltitude)) {
        out.altitude = f.altitude;
        fields |= 1ull << VTC_FIELD_ALTITUDE;
    }
    if (f.has(kElevationGain)) {
        out.elevation_gain = f.elevation_gain;
        fields |= 1ull << VTC_FIELD_ELEVATION_GAIN;
    }
    if (f.has(kHeartRate)) {
        out.heart_rate = f.heart_rate;
        fields |= 1ull << VTC_FIELD_HEART_RATE;
    }
    if (f.has(kCadence)) {
        out.cadence = f.cadence;
        fields |= 1ull << (f.cycling ? VTC_FIELD_CYCLING_CADENCE : VTC_FIELD_STEP_CADENCE);
    }
    if (f.has(kPower)) {
        out.power = f.power;
        fields |= 1ull << VTC_FIELD_POWER;
    }
    if constexpr (requires { out.clock_time; }) {
        if (f.has(kCalories)) {
            out.calories = f.calories;
            fields |= 1ull << VTC_FIELD_CALORIES;
        }
        if (f.has(kClockTime)) {
            out.clock_time = f.clock_time;
            fields |= 1ull << VTC_FIELD_CLOCK_TIME;
        }
    }
    if constexpr (requires { out.temperature; }) {
        if (f.has(kTemperature)) {
            out.temperature = f.temperature;
            fields |= 1ull << VTC_FIELD_TEMPERATURE;
        }
    }
    if constexpr (requires { out.leg_spring_stiffness; }) {
        const auto put_value = [&](auto& member, SampleMember m, auto value, int bit) {
            if (f.has(m)) {
                member = value;
                fields |= 1ull << bit;
            }
        };
        put_value(out.vertical_oscillation, kVerticalOscillation, f.vertical_oscillation,
                  VTC_FIELD_VERTICAL_OSCILLATION);
        put_value(out.ground_contact_time, kGroundContactTime, f.ground_contact_time,
                  VTC_FIELD_GROUND_CONTACT_TIME);
        put_value(out.ground_contact_time_percent, kGroundContactTimePercent,
                  f.ground_contact_time_percent, VTC_FIELD_GROUND_CONTACT_TIME_PERCENT);
        put_value(out.ground_contact_time_balance, kGroundContactTimeBalance,
                  f.ground_contact_time_balance, VTC_FIELD_GROUND_CONTACT_TIME_BALANCE);
        put_value(out.vertical_ratio, kVerticalRatio, f.vertical_ratio, VTC_FIELD_VERTICAL_RATIO);
        put_value(out.respiration_rate, kRespirationRate, f.respiration_rate,
                  VTC_FIELD_RESPIRATION_RATE);
        put_value(out.step_speed_loss, kStepSpeedLoss, f.step_speed_loss,
                  VTC_FIELD_STEP_SPEED_LOSS);
        put_value(out.form_power, kFormPower, f.form_power, VTC_FIELD_FORM_POWER);
        put_value(out.air_power, kAirPower, f.air_power, VTC_FIELD_AIR_POWER);
        put_value(out.leg_spring_stiffness, kLegSpringStiffness, f.leg_spring_stiffness,
                  VTC_FIELD_LEG_SPRING_STIFFNESS);
    }
    if constexpr (requires { out.stride_length; }) {
        if (f.has(kStrideLength)) {
            out.stride_length = f.stride_length;
            fields |= 1ull << VTC_FIELD_STRIDE_LENGTH;
        }
    }
    if constexpr (requires { out.footpod_power; }) {
        if (f.has(kFootpodPower)) {
            out.footpod_power = f.footpod_power;
            fields |= 1ull << VTC_FIELD_FOOTPOD_POWER;
        }
    }
    out.fields = fields;
}

} // namespace vtc
