// Telemetry at any timeline time, interpolated from the stored samples.
#pragma once

#include "core/telemetry_series.h"

#include <cmath>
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
std::optional<double> interpolate_clock_time(const TelemetrySample& a, const TelemetrySample& b,
                                             double w, double t,
                                             const std::vector<TimelineAnchor>& anchors);
std::optional<double> calories_at(const std::vector<VTCCaloriePoint>& points, double t);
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
