// Helpers for driving the telemetry core through its C interface in tests.
#pragma once

#include "core/vtc_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vtc::test {

// Session releases each handle through the C interface when it goes out of scope, and a null
// Session tests false.
struct SessionDeleter {
    void operator()(VTCTelemetrySession* s) const { vtc_session_release_v1(s); }
};
using Session = std::unique_ptr<VTCTelemetrySession, SessionDeleter>;

// A public sample carrying only its time; add values with the setters below.
inline VTCSeriesSample public_sample(double time) {
    VTCSeriesSample s;
    // memset zeroes the whole struct, padding included, before any field is set.
    std::memset(&s, 0, sizeof s);
    // version and size tell the C interface which layout of the struct the caller filled.
    s.version = 6;
    s.size = 200;
    // Only bit 0 of fields is set, which the comment above ties to the time.
    s.fields = 1;
    s.time = time;
    return s;
}

inline void set_bit(VTCSeriesSample& s, int bit) {
    // The 1ull literal keeps shifts past bit 31 defined.
    s.fields |= 1ull << bit;
}

struct PublicSeries {
    std::vector<VTCSeriesSample> samples;

    // The returned reference lives inside the vector and is invalid after the next add, since
    // emplace_back may reallocate.
    VTCSeriesSample& add(double time) { return samples.emplace_back(public_sample(time)); }

    Session create(VTCError* error = nullptr, const std::vector<VTCCaloriePoint>& calories = {},
                   bool optional_step = false) const {
        // An empty calorie list is passed as null with size zero.
        return Session(vtc_series_create_v1(samples.data(), samples.size(),
                                            calories.empty() ? nullptr : calories.data(),
                                            calories.size(), optional_step, error));
    }
};

// Each setter writes the value and marks its field bit, returning the sample so calls can be
// chained.
inline VTCSeriesSample& with_heart_rate(VTCSeriesSample& s, int32_t v) {
    s.heart_rate = v;
    set_bit(s, VTC_FIELD_HEART_RATE);
    return s;
}
inline VTCSeriesSample& with_distance(VTCSeriesSample& s, double v) {
    s.distance = v;
    set_bit(s, VTC_FIELD_DISTANCE);
    return s;
}
inline VTCSeriesSample& with_speed(VTCSeriesSample& s, double v) {
    s.speed = v;
    set_bit(s, VTC_FIELD_SPEED);
    return s;
}
inline VTCSeriesSample& with_altitude(VTCSeriesSample& s, double v) {
    s.altitude = v;
    set_bit(s, VTC_FIELD_ALTITUDE);
    return s;
}
inline VTCSeriesSample& with_clock(VTCSeriesSample& s, double v) {
    s.clock_time = v;
    set_bit(s, VTC_FIELD_CLOCK_TIME);
    return s;
}
inline VTCSeriesSample& with_position(VTCSeriesSample& s, double lat, double lon) {
    s.latitude = lat;
    s.longitude = lon;
    set_bit(s, VTC_FIELD_LATITUDE);
    // A position needs both bits, so latitude and longitude are always set together.
    set_bit(s, VTC_FIELD_LONGITUDE);
    return s;
}

inline VTCSeriesSample stored_sample(const Session& session, uint64_t index) {
    VTCSeriesSample out{};
    // The return value is ignored, so an out-of-range index yields a zeroed sample rather than a
    // test failure.
    vtc_series_copy_sample_v1(session.get(), index, &out);
    return out;
}

// The v2 record at `t`; a failed call fails the test.
inline VTCSampleV2 sample_v2(const Session& s, double t) {
    VTCSampleV2 out{};
    // EXPECT rather than ASSERT lets the test go on with the zeroed record after the failure is
    // recorded.
    EXPECT_TRUE(vtc_session_sample_v2(s.get(), t, &out, nullptr));
    return out;
}

} // namespace vtc::test
