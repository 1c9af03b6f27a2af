// One telemetry sample and the typed handles of its optional members.
#pragma once

#include "core/vtc_core.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtc {

// Presence bits of the optional members. A long activity is held several times during
// construction, so presence is one word instead of a flag per member.
enum SampleMember : uint32_t {
    // Each enumerator is its own bit number in SampleValues::present, so kGroundContactTimeStart
    // is bit 0 and kWeatherValue2 bit 28; has and mark shift 1u by it, so there can be at most 32
    // members. The order here, not the order of the SampleValues fields, is what for_each_member
    // follows.
    kGroundContactTimeStart,
    kClockTime,
    kLatitude,
    kLongitude,
    kAltitude,
    kUnsmoothedAltitude,
    kResumeCount,
    kElevationGain,
    kHeartRate,
    kCadence,
    kDistance,
    kSpeed,
    kPower,
    kFootpodPower,
    kCalories,
    kVerticalOscillation,
    kGroundContactTime,
    kGroundContactTimePercent,
    kGroundContactTimeBalance,
    kVerticalRatio,
    kRespirationRate,
    kStepSpeedLoss,
    kFormPower,
    kAirPower,
    kLegSpringStiffness,
    kStrideLength,
    kTemperature,
    kWeatherValue1,
    kWeatherValue2,
};

// The optional values shared by stored samples and interpolated frames. A value means
// something only while its presence bit is set; absent values are kept at 0.
struct SampleValues {
    double ground_contact_time_start = 0;
    double clock_time = 0;
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double unsmoothed_altitude = 0;
    // The one unsigned 64-bit member; a get or put through field::resume_count keeps its full
    // width.
    uint64_t resume_count = 0;
    double elevation_gain = 0;
    double distance = 0;
    double speed = 0;
    double calories = 0;
    double vertical_oscillation = 0;
    double ground_contact_time = 0;
    double ground_contact_time_percent = 0;
    double ground_contact_time_balance = 0;
    double vertical_ratio = 0;
    double respiration_rate = 0;
    double step_speed_loss = 0;
    double leg_spring_stiffness = 0;
    double stride_length = 0;
    // The int32_t members; the store keeps each in a 4-byte slot, round-tripping through uint32_t
    // so negative values come back unchanged.
    int32_t heart_rate = 0;
    int32_t cadence = 0;
    int32_t power = 0;
    int32_t footpod_power = 0;
    int32_t form_power = 0;
    int32_t air_power = 0;
    int32_t temperature = 0;
    int32_t weather_value_1 = 0;
    int32_t weather_value_2 = 0;
    // Bit m set means member m holds a value. The gap, synthetic and cycling flags and
    // weather_text have no bit here.
    uint32_t present = 0;
    bool synthetic = false;
    bool cycling = false;
    // Held by shared pointer, so copies of a sample share one string rather than duplicating it.
    std::shared_ptr<const std::string> weather_text;

    bool has(SampleMember m) const { return (present >> m) & 1u; }
    void mark(SampleMember m) { present |= 1u << m; }
    // Clears only the bit and leaves the value as it is; the free drop below also resets the
    // value, which keeps the rule that absent values are 0.
    void unmark(SampleMember m) { present &= ~(1u << m); }
};

// Typed handle of one optional member: where its value lives and which bit says it is there.
template <class T>
struct Member {
    // Pointer to the SampleValues field, applied as s.*(m.value).
    T SampleValues::*value;
    SampleMember bit;
};

namespace field {
// Each handle pairs a field with its bit, and its type parameter matches the field's type, so the
// templates below read and write the right width with no cast.
inline constexpr Member<double> ground_contact_time_start{&SampleValues::ground_contact_time_start,
                                                          kGroundContactTimeStart};
inline constexpr Member<double> clock_time{&SampleValues::clock_time, kClockTime};
inline constexpr Member<double> latitude{&SampleValues::latitude, kLatitude};
inline constexpr Member<double> longitude{&SampleValues::longitude, kLongitude};
inline constexpr Member<double> altitude{&SampleValues::altitude, kAltitude};
inline constexpr Member<double> unsmoothed_altitude{&SampleValues::unsmoothed_altitude,
                                                    kUnsmoothedAltitude};
inline constexpr Member<uint64_t> resume_count{&SampleValues::resume_count, kResumeCount};
inline constexpr Member<double> elevation_gain{&SampleValues::elevation_gain, kElevationGain};
inline constexpr Member<int32_t> heart_rate{&SampleValues::heart_rate, kHeartRate};
inline constexpr Member<int32_t> cadence{&SampleValues::cadence, kCadence};
inline constexpr Member<double> distance{&SampleValues::distance, kDistance};
inline constexpr Member<double> speed{&SampleValues::speed, kSpeed};
inline constexpr Member<int32_t> power{&SampleValues::power, kPower};
inline constexpr Member<int32_t> footpod_power{&SampleValues::footpod_power, kFootpodPower};
inline constexpr Member<double> calories{&SampleValues::calories, kCalories};
inline constexpr Member<double> vertical_oscillation{&SampleValues::vertical_oscillation,
                                                     kVerticalOscillation};
inline constexpr Member<double> ground_contact_time{&SampleValues::ground_contact_time,
                                                    kGroundContactTime};
inline constexpr Member<double> ground_contact_time_percent{
    &SampleValues::ground_contact_time_percent, kGroundContactTimePercent};
inline constexpr Member<double> ground_contact_time_balance{
    &SampleValues::ground_contact_time_balance, kGroundContactTimeBalance};
inline constexpr Member<double> vertical_ratio{&SampleValues::vertical_ratio, kVerticalRatio};
inline constexpr Member<double> respiration_rate{&SampleValues::respiration_rate, kRespirationRate};
inline constexpr Member<double> step_speed_loss{&SampleValues::step_speed_loss, kStepSpeedLoss};
inline constexpr Member<int32_t> form_power{&SampleValues::form_power, kFormPower};
inline constexpr Member<int32_t> air_power{&SampleValues::air_power, kAirPower};
inline constexpr Member<double> leg_spring_stiffness{&SampleValues::leg_spring_stiffness,
                                                     kLegSpringStiffness};
inline constexpr Member<double> stride_length{&SampleValues::stride_length, kStrideLength};
inline constexpr Member<int32_t> temperature{&SampleValues::temperature, kTemperature};
inline constexpr Member<int32_t> weather_value_1{&SampleValues::weather_value_1, kWeatherValue1};
inline constexpr Member<int32_t> weather_value_2{&SampleValues::weather_value_2, kWeatherValue2};
} // namespace field

// Calls f(member) for every optional member, in SampleMember order.
template <class F>
void for_each_member(F&& f) {
    // The calls pass Member<double>, Member<int32_t> and Member<uint64_t>, so f must accept all
    // three types, as a generic lambda does. A new member must be added here as well as to the
    // enum, the struct and the field handles.
    f(field::ground_contact_time_start);
    f(field::clock_time);
    f(field::latitude);
    f(field::longitude);
    f(field::altitude);
    f(field::unsmoothed_altitude);
    f(field::resume_count);
    f(field::elevation_gain);
    f(field::heart_rate);
    f(field::cadence);
    f(field::distance);
    f(field::speed);
    f(field::power);
    f(field::footpod_power);
    f(field::calories);
    f(field::vertical_oscillation);
    f(field::ground_contact_time);
    f(field::ground_contact_time_percent);
    f(field::ground_contact_time_balance);
    f(field::vertical_ratio);
    f(field::respiration_rate);
    f(field::step_speed_loss);
    f(field::form_power);
    f(field::air_power);
    f(field::leg_spring_stiffness);
    f(field::stride_length);
    f(field::temperature);
    f(field::weather_value_1);
    f(field::weather_value_2);
}
// 29 members. The count follows the last enumerator, so a member added after kWeatherValue2 needs
// this line changed.
inline constexpr uint32_t kMemberCount = kWeatherValue2 + 1;

template <class T>
bool has(const SampleValues& s, Member<T> m) {
    return s.has(m.bit);
}
template <class T>
std::optional<T> get(const SampleValues& s, Member<T> m) {
    if (!s.has(m.bit)) {
        return std::nullopt;
    }
    return s.*(m.value);
}
template <class T>
void put(SampleValues& s, Member<T> m, T v) {
    // Writes the value before setting the bit; a value that is already present is overwritten.
    s.*(m.value) = v;
    s.mark(m.bit);
}
template <class T>
void drop(SampleValues& s, Member<T> m) {
    // Resetting to T{} keeps an absent value at 0, so the presence bit and the value stay in step.
    s.*(m.value) = T{};
    s.unmark(m.bit);
}
template <class T>
void assign(SampleValues& s, Member<T> m, std::optional<T> v) {
    if (v) {
        put(s, m, *v);
    } else {
        drop(s, m);
    }
}
// Copies value and presence of one member from another sample.
template <class T>
void copy_member(SampleValues& to, const SampleValues& from, Member<T> m) {
    // The value is copied even when absent (it is then 0), so no branch is needed; only the bit
    // follows the source.
    to.*(m.value) = from.*(m.value);
    if (from.has(m.bit)) {
        to.mark(m.bit);
    } else {
        to.unmark(m.bit);
    }
}

struct TelemetrySample : SampleValues {
    // Samples sort on this first; see sample_before.
    double elapsed = 0; // timeline seconds, always finite
    bool gap = false;   // marks that no data exists here
};

// Latitude within -90..90 and longitude within -180..180, both present and finite.
bool has_valid_position(const SampleValues& s);
// Sample order: elapsed, then clock time, a sample without a clock time first.
bool sample_before(const TelemetrySample& a, const TelemetrySample& b);

} // namespace vtc
