// Realistic activities written by an independent FIT encoder (tests/data/fit), loaded by path.
#include "core_test_util.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vtc::test {
namespace {

// One expected outcome per fixture file: timeline and wall durations in seconds, the file's UTC
// offset in seconds, calories and distance at the end of the timeline, the cadence field bit that
// must be available, and whether footpod power must be present.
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
    const Fixture fixtures[] = {
        {"run_1h.fit", 3600, 3720, 7200, 821, 11749.49, VTC_FIELD_STEP_CADENCE, true},
        {"ride_40min.fit", 2400, 2400, -21600, 534, 19395.3, VTC_FIELD_CYCLING_CADENCE, false},
        {"walk_10min_tz.fit", 600, 600, 19800, 32, 870.48, VTC_FIELD_STEP_CADENCE, true},
    };
    for (const Fixture& f : fixtures) {
        const std::filesystem::path path = source_dir() / "tests/data/fit" / f.file;
        // GTEST_SKIP returns from the test body, so one missing file skips the whole test and any
        // fixtures after it go unchecked.
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << "no fixture " << path;
        }
        VTCError error{};
        const Session s(vtc_session_create_v1(path.c_str(), &error));
        ASSERT_TRUE(s) << f.file << ": " << error.message;
        EXPECT_EQ(vtc_session_duration_v1(s.get()), f.duration) << f.file;
        EXPECT_EQ(vtc_session_wall_duration_v1(s.get()), f.wall_duration) << f.file;
        int32_t offset = 0;
        EXPECT_TRUE(vtc_session_file_utc_offset_v1(s.get(), &offset));
        EXPECT_EQ(offset, f.utc_offset) << f.file;
        VTCSampleV6 end{};
        // Totals are read from the sample at t = duration, the end of the timeline.
        ASSERT_TRUE(vtc_session_sample_v6(s.get(), f.duration, &end, nullptr));
        EXPECT_DOUBLE_EQ(end.calories, f.calories) << f.file;
        EXPECT_NEAR(end.distance, f.distance, 1e-6) << f.file;
        const uint64_t fields = vtc_session_available_fields_v1(s.get());
        // cadence_bit is a bit position, so it is turned into a mask before testing the
        // available-fields set.
        EXPECT_TRUE(fields & (1ull << f.cadence_bit)) << f.file;
        // Shifting and masking gives the footpod-power bit as 0 or 1: expected on for the run and
        // walk, off for the ride.
        EXPECT_EQ((fields >> VTC_FIELD_FOOTPOD_POWER) & 1u, f.footpod_power ? 1u : 0u) << f.file;
        EXPECT_GT(vtc_session_route_point_count_v1(s.get()), 0u);
    }
}

} // namespace
} // namespace vtc::test
