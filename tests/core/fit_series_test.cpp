// Series construction from small FIT activities: lap distances, calories spread over laps, and
// the timeline of records that come before the first timer start.
#include "core_test_util.h"
#include "fit_activity_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtc::test {
namespace {

constexpr uint32_t kStart = 1000000000; // FIT time
constexpr double kUnix = kStart + 631065600.0;

Session from_bytes(const std::vector<uint8_t>& bytes) {
    VTCError error{};
    Session s(vtc_session_create_from_bytes_v1(bytes.data(), bytes.size(), &error));
    EXPECT_TRUE(s) << error.message;
    return s;
}

// One record a second from kStart over [from, to) with a heart rate; distance = offset + rate t,
// and a speed equal to the rate unless told otherwise.
void add_records(ActivityPlan& a, int from, int to, double rate, double offset = 0,
                 bool with_speed = true) {
    for (int i = from; i < to; ++i) {
        RecordPlan r;
        r.time = kStart + i;
        r.distance = offset + rate * i;
        if (with_speed) {
            r.speed = rate;
        }
        r.heart_rate = 140;
        a.records.push_back(r);
    }
}

VTCSampleV2 sample_v2(const Session& s, double t) {
    VTCSampleV2 out{};
    EXPECT_TRUE(vtc_session_sample_v2(s.get(), t, &out, nullptr));
    return out;
}

TEST(SeriesFromFit, LapEndsAnchorTheDistance) {
    // Two laps of 160 m and 150 m over records that say 150 m and 300 m. A lap end within
    // 0.25 s of a stored sample moves that sample; one between samples adds a sample.
    struct Case {
        double first_lap_seconds;
        uint64_t count;
        uint64_t anchored;
    };
    for (const Case& c : {Case{50, 101, 50}, Case{50.5, 102, 51}}) {
        ActivityPlan a;
        add_records(a, 0, 101, 3);
        a.events = {{kStart, 0, 0}};
        a.laps = {{kStart + 50, kStart, c.first_lap_seconds, c.first_lap_seconds, 160, {}},
                  {kStart + 100, kStart + 50, 50, 50, 150, {}}};
        a.sessions = {{kStart + 100, kStart, 1, 100, 100, 310, {}}};
        const Session s = from_bytes(a.bytes());
        ASSERT_EQ(vtc_series_sample_count_v1(s.get()), c.count) << c.first_lap_seconds;
        const VTCSeriesSample lap = stored_sample(s, c.anchored);
        EXPECT_EQ(lap.time, c.first_lap_seconds);
        EXPECT_EQ(lap.distance, 160.0);
        EXPECT_TRUE(lap.extra_flags & VTC_EXTRA_SYNTHETIC);
        EXPECT_EQ(stored_sample(s, 25).distance, 75.0) << "before the lap end";
        const VTCSeriesSample end = stored_sample(s, c.count - 1);
        EXPECT_EQ(end.time, 100.0);
        EXPECT_EQ(end.distance, 310.0);
        EXPECT_TRUE(end.extra_flags & VTC_EXTRA_SYNTHETIC);
    }
}

TEST(SeriesFromFit, SessionCaloriesSpreadOverItsLaps) {
    // A 300 s session of 300 kcal. Laps that lack calories share what the laps with calories
    // leave of the session total, in proportion to their time; session totals alone would give
    // 1 kcal/s here.
    struct Case {
        const char* name;
        std::vector<LapPlan> laps;
        double at[4]; // calories at 50, 100, 200 and 300 s
    };
    const Case cases[] = {
        {"100 kcal in the first lap, the second gets 200",
         {{kStart + 100, kStart, 100, 100, {}, 100},
          {kStart + 300, kStart + 100, 200, 200, {}, {}}},
         {50, 100, 200, 300}},
        {"laps over the first 200 s share all 300 kcal",
         {{kStart + 100, kStart, 100, 100, {}, {}}, {kStart + 200, kStart + 100, 100, 100, {}, {}}},
         {75, 150, 300, 300}},
    };
    for (const Case& c : cases) {
        ActivityPlan a;
        add_records(a, 0, 301, 3);
        a.events = {{kStart, 0, 0}};
        a.laps = c.laps;
        a.sessions = {{kStart + 300, kStart, 1, 300, 300, {}, 300}};
        const Session s = from_bytes(a.bytes());
        const double times[] = {50, 100, 200, 300};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(sample_v2(s, times[i]).calories, c.at[i]) << c.name << " " << times[i];
        }
    }
}

} // namespace
} // namespace vtc::test
