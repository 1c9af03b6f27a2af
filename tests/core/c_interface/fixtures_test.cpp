// Realistic activities written by an independent FIT encoder (tests/data/fit), loaded by path.
#include "tests/core/core_test_util.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vtc::test {
namespace {

// duration is the timeline length, and wall_duration is the clock span including pauses.
// utc_offset is in seconds, calories and distance are the totals at the end, and cadence_bit is
// the field bit that must be set.
struct Fixture {
    const char* file;
    double duration;
    double wall_duration;
    int32_t utc_offset;
    double calories;
    double distance;
    int cadence_bit;
    bool footpod_power;
};

TEST(FitFixtures, LoadWithTheirTimelineTotalsAndOffsets) {
    // The run's wall span exceeds its timeline by 120 s, its pause. The offsets 7200, -21600 and
    // 19800 are +2 h, -6 h and +5.5 h.
    const Fixture fixtures[] = {
        {"run_1h.fit", 3600, 3720, 7200, 821, 11749.49, VTC_FIELD_STEP_CADENCE, true},
        {"ride_40min.fit", 2400, 2400, -21600, 534, 19395.3, VTC_FIELD_CYCLING_CADENCE, false},
        {"walk_10min_tz.fit", 600, 600, 19800, 32, 870.48, VTC_FIELD_STEP_CADENCE, true},
    };
    for (const Fixture& f : fixtures) {
        const std::filesystem::path path = source_dir() / "tests/data/fit" / f.file;
        // GTEST_SKIP here skips the whole test, including fixtures not yet checked.
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << "no fixture " << path;
        }
        VTCError error{};
        const Session s(vtc_session_create_v1(path.c_str(), &error));
        ASSERT_TRUE(s) << f.file << ": " << error.message;
        // The durations are compared as exact doubles.
        EXPECT_EQ(vtc_session_duration_v1(s.get()), f.duration) << f.file;
        EXPECT_EQ(vtc_session_wall_duration_v1(s.get()), f.wall_duration) << f.file;
        int32_t offset = 0;
        EXPECT_TRUE(vtc_session_file_utc_offset_v1(s.get(), &offset));
        EXPECT_EQ(offset, f.utc_offset) << f.file;
        VTCSampleV6 end{};
        // Sampling at the timeline's end gives the activity's running totals.
        ASSERT_TRUE(vtc_session_sample_v6(s.get(), f.duration, &end, nullptr));
        EXPECT_DOUBLE_EQ(end.calories, f.calories) << f.file;
        EXPECT_NEAR(end.distance, f.distance, 1e-6) << f.file;
        const uint64_t fields = vtc_session_available_fields_v1(s.get());
        EXPECT_TRUE(fields & (1ull << f.cadence_bit)) << f.file;
        // The footpod power bit must be set exactly when the fixture records footpod power.
        EXPECT_EQ((fields >> VTC_FIELD_FOOTPOD_POWER) & 1u, f.footpod_power ? 1u : 0u) << f.file;
        EXPECT_GT(vtc_session_route_point_count_v1(s.get()), 0u);
    }
}

// Values inside each activity at chosen timeline times, as tests/data/fit/make_fixtures.mjs
// wrote the records there (2620 s on the run's clock is 2500 s on its timeline, after the
// 120 s pause). Tolerances are the fields' resolutions: 0.01 m, 0.001 m/s, 0.2 m altitude.
TEST(FitFixtures, ValuesInsideTheActivity) {
    struct Check {
        const char* file;
        double t;
        double clock;
        int32_t heart_rate;
        int32_t power;         // -1: not recorded
        int32_t footpod_power; // -1: not recorded
        int32_t cadence;
        double distance;
        double speed;
        double altitude;
        double latitude;
        double longitude;
    };
    // The run's clock advances 1720 s between timeline times 900 and 2500, 120 s more than the
    // timeline, which is the pause.
    const Check checks[] = {
        {"run_1h.fit", 900, 1716011100, 157, 278, 267, 178, 3043.3546998655625, 3.3668619045221746,
         35.495782820772746, 52.515767170116305, 13.349774032831192},
        {"run_1h.fit", 2500, 1716012820, 160, 262, 243, 171, 8032.194046218445, 3.253719745281026,
         30.140775517863563, 52.51038565300405, 13.344129072502255},
        {"ride_40min.fit", 1500, 1720275900, 152, 227, -1, 85, 12416.95599507933, 7.277108757576093,
         1662.3319143711572, 40.028956001624465, -105.28321623802185},
        {"walk_10min_tz.fit", 300, 1730510400, 102, -1, 118, 112, 434.8541522264715,
         1.4581668771803378, 916.5063647455215, 12.97760546207428, 77.58999698795378},
    };
    for (const Check& c : checks) {
        const std::filesystem::path path = source_dir() / "tests/data/fit" / c.file;
        const Session s(vtc_session_create_v1(path.c_str(), nullptr));
        ASSERT_TRUE(s) << c.file;
        VTCSampleV6 x{};
        ASSERT_TRUE(vtc_session_sample_v6(s.get(), c.t, &x, nullptr));
        const std::string at = std::string(c.file) + " at " + std::to_string(c.t);
        EXPECT_EQ(x.clock_time, c.clock) << at;
        EXPECT_EQ(x.heart_rate, c.heart_rate) << at;
        EXPECT_EQ(x.cadence, c.cadence) << at;
        // A -1 power skips the value check. The footpod power bit is still checked on the next
        // line.
        if (c.power >= 0) {
            EXPECT_EQ(x.power, c.power) << at;
        }
        EXPECT_EQ((x.fields >> VTC_FIELD_FOOTPOD_POWER) & 1u, c.footpod_power >= 0 ? 1u : 0u);
        if (c.footpod_power >= 0) {
            EXPECT_EQ(x.footpod_power, c.footpod_power) << at;
        }
        // The tolerances sit just above each field's resolution, 0.011 against 0.01 m and 0.0011
        // against 0.001 m/s, so values that round at the last unit still pass.
        EXPECT_NEAR(x.distance, c.distance, 0.011) << at;
        EXPECT_NEAR(x.speed, c.speed, 0.0011) << at;
        EXPECT_NEAR(x.altitude, c.altitude, 0.2) << at;
        EXPECT_NEAR(x.latitude, c.latitude, 1e-9) << at;
        EXPECT_NEAR(x.longitude, c.longitude, 1e-9) << at;
    }
}

// Calories rise lap by lap: at a lap's end, the sum of the laps so far.
TEST(FitFixtures, CaloriesAtLapEnds) {
    struct Check {
        const char* file;
        double t;
        double calories;
    };
    const Check checks[] = {
        {"run_1h.fit", 304, 67},       // lap 1
        {"run_1h.fit", 888, 208},      // lap 3
        {"run_1h.fit", 2171, 488},     // lap 7, ending at 2291 s on the clock
        {"ride_40min.fit", 1200, 264}, // lap 2
    };
    for (const Check& c : checks) {
        const std::filesystem::path path = source_dir() / "tests/data/fit" / c.file;
        const Session s(vtc_session_create_v1(path.c_str(), nullptr));
        ASSERT_TRUE(s) << c.file;
        VTCSampleV6 x{};
        ASSERT_TRUE(vtc_session_sample_v6(s.get(), c.t, &x, nullptr));
        // The calories must equal the lap sums exactly, not approximately.
        EXPECT_DOUBLE_EQ(x.calories, c.calories) << c.file << " at " << c.t;
    }
}

} // namespace
} // namespace vtc::test
