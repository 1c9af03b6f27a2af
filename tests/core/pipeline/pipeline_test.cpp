// The normalising pipeline and the speed, cadence, ground-contact and altitude corrections, driven
// through vtc_series_create_v1. Every expected number is worked by hand from the step's rule, so
// a step that stops running fails here.
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace vtc::test {
namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Samples one second apart from 0; NaN leaves a value out. Every sample has a heart rate, so
// the tail trim keeps the last one.
PublicSeries one_hertz(const std::vector<double>& speeds, const std::vector<double>& distances) {
    PublicSeries p;
    for (size_t i = 0; i < speeds.size(); ++i) {
        VTCSeriesSample& s = with_heart_rate(p.add(static_cast<double>(i)), 120);
        if (!std::isnan(speeds[i])) {
            with_speed(s, speeds[i]);
        }
        if (!std::isnan(distances[i])) {
            with_distance(s, distances[i]);
        }
    }
    return p;
}

// v everywhere, and d(t) = rate * t.
std::vector<double> constant(size_t n, double v) {
    return std::vector<double>(n, v);
}
std::vector<double> line(size_t n, double rate) {
    std::vector<double> d(n);
    for (size_t i = 0; i < n; ++i) {
        d[i] = rate * static_cast<double>(i);
    }
    return d;
}

Session create(const PublicSeries& p, bool optional_step = false) {
    VTCError error{};
    Session s = p.create(&error, {}, optional_step);
    EXPECT_TRUE(s) << error.message;
    return s;
}

struct Expected {
    uint64_t index;
    double value;
};

void expect_speeds(const Session& s, const std::vector<Expected>& expected,
                   const std::string& what) {
    for (const Expected& e : expected) {
        const VTCSeriesSample x = stored_sample(s, e.index);
        ASSERT_TRUE(x.fields & (1ull << VTC_FIELD_SPEED)) << what << " at " << e.index;
        EXPECT_NEAR(x.speed, e.value, 1e-9) << what << " at " << e.index;
    }
}

TEST(Pipeline, SpeedFillFromDistance) {
    struct Case {
        const char* name;
        std::vector<double> speeds;
        std::vector<double> distances;
        std::vector<Expected> expected;
    };
    std::vector<Case> cases;
    {
        // A speed below 0.3 m/s while the distance rises at 3 m/s takes the slope.
        Case c{"low speed mid-run", constant(31, 3), line(31, 3), {{20, 3}, {19, 3}}};
        c.speeds[20] = 0.1;
        cases.push_back(c);
    }
    {
        // A recorded 0 after 15 s survives when the distance did not rise into it; it is
        // replaced when the distance did rise (the pair before writes its slope, 1 m/s).
        for (const double into : {60.0, 61.0}) {
            Case c{into == 60.0 ? "standing zero" : "arriving zero",
                   constant(31, 3),
                   line(31, 3),
                   {{21, into == 60.0 ? 0.0 : 1.0}}};
            c.speeds[21] = 0;
            c.distances[21] = into;
            for (size_t i = 22; i < 31; ++i) {
                c.distances[i] = into + 3.0 * static_cast<double>(i - 21);
            }
            cases.push_back(c);
        }
    }
    {
        // No recorded speed at the start: the first sample gets min(v, max(v / 4, 0.35)) = 1.
        Case c{"first sample from rest", constant(10, 4), line(10, 4), {{0, 1.0}, {1, 4}}};
        c.speeds[0] = kNone;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const Session s = create(one_hertz(c.speeds, c.distances));
        expect_speeds(s, c.expected, c.name);
    }
}

TEST(Pipeline, FinalSpeedHeldWhileTheDistanceStillGrows) {
    // 2.5 m/s reported up to 16 s, then no speed; the distance rises at 3 m/s, or stands.
    struct Case {
        bool rising;
        double tail_speed;
    };
    for (const Case& c : {Case{true, 2.5}, Case{false, 0.0}}) {
        std::vector<double> speeds = constant(21, 2.5);
        std::vector<double> distances = line(21, 3);
        for (size_t i = 17; i < 21; ++i) {
            speeds[i] = kNone;
            if (!c.rising) {
                distances[i] = 48;
            }
        }
        const Session s = create(one_hertz(speeds, distances));
        expect_speeds(s, {{16, 2.5}, {17, c.tail_speed}, {20, c.tail_speed}},
                      c.rising ? "rising" : "standing");
    }
}

TEST(Pipeline, EarlySpeedSpikeTakesTheMeanSlope) {
    // 8 m/s at 5 s between slopes of 3 m/s: replaced by 3, unless the first moving fix
    // (position, speed and heart rate) already came at 0 s.
    for (const bool fix_at_start : {false, true}) {
        std::vector<double> speeds = constant(21, 3);
        speeds[5] = 8;
        PublicSeries p = one_hertz(speeds, line(21, 3));
        if (fix_at_start) {
            for (VTCSeriesSample& x : p.samples) {
                with_position(x, 45, 7);
            }
        }
        const Session s = create(p);
        expect_speeds(s, {{5, fix_at_start ? 8.0 : 3.0}, {4, 3}, {6, 3}},
                      fix_at_start ? "fix at start" : "no fix");
    }
}

TEST(Pipeline, SpeedRampsFromRest) {
    // Standing at 0 s, then averages from the start of 0.2, 0.2, 1.0, 1.2, 1.4, 1.6, 1.8 m/s
    // (no recorded speed at all). The first average in 0.3..12 m/s is at 3 s, v = 1.0; the
    // start gets min(v, max(v / 4, 0.35)) = 0.35 and 1 s and 2 s follow
    // 0.35 + 0.65 (t / 3)^1.7.
    const std::vector<double> distances{0, 0.2, 0.4, 3.0, 4.8, 7.0, 9.6, 12.6};
    const Session s = create(one_hertz(constant(8, kNone), distances));
    expect_speeds(s,
                  {{0, 0.35},
                   {1, 0.35 + 0.65 * std::pow(1.0 / 3, 1.7)},
                   {2, 0.35 + 0.65 * std::pow(2.0 / 3, 1.7)},
                   {3, 1.0},
                   {4, 1.2},
                   {5, 1.4},
                   {6, 1.6},
                   {7, 1.8}},
                  "from rest");
}

TEST(Pipeline, SpeedPlateausRampToTheSpeedReached) {
    struct Case {
        const char* name;
        std::vector<double> speeds;
        std::vector<double> distances;
        std::vector<Expected> expected;
    };
    std::vector<Case> cases;
    {
        // Start: 1 m/s held for 5 s (distance agrees), then 2 m/s. Samples 1..4 become
        // 1 + (2 - 1) (t / 5)^1.7.
        Case c{"start-up", constant(13, 2), line(13, 1), {}};
        for (size_t i = 0; i < 13; ++i) {
            if (i <= 4) {
                c.speeds[i] = 1;
            } else {
                c.distances[i] = 5.0 + 2.0 * static_cast<double>(i - 5);
            }
        }
        c.expected = {{0, 1},
                      {1, 1 + std::pow(0.2, 1.7)},
                      {2, 1 + std::pow(0.4, 1.7)},
                      {3, 1 + std::pow(0.6, 1.7)},
                      {4, 1 + std::pow(0.8, 1.7)},
                      {5, 2}};
        cases.push_back(c);
    }
    // End: 3 m/s to 22 s, then 2 m/s held for 8 s while the distance grows by the steps below.
    // All faster than 1.6 x 2 (r = 4 m/s) or all slower than 2 / 1.6 (r = 1 m/s): samples
    // 23..30 follow 3 + (r - 3) ((t - 22) / 8)^1.7. Both at once: left alone.
    const auto trailing = [](const char* name, double step_a, double step_b) {
        Case c{name, constant(31, 3), line(31, 3), {}};
        for (size_t i = 23; i < 31; ++i) {
            c.speeds[i] = 2;
            c.distances[i] = c.distances[i - 1] + ((i % 2) ? step_a : step_b);
        }
        return c;
    };
    {
        Case c = trailing("trailing fast", 4, 4);
        c.expected = {
            {22, 3}, {23, 3 + std::pow(0.125, 1.7)}, {26, 3 + std::pow(0.5, 1.7)}, {30, 4}};
        cases.push_back(c);
    }
    {
        Case c = trailing("trailing slow", 1, 1);
        c.expected = {
            {22, 3}, {23, 3 - 2 * std::pow(0.125, 1.7)}, {26, 3 - 2 * std::pow(0.5, 1.7)}, {30, 1}};
        cases.push_back(c);
    }
    {
        Case c = trailing("trailing mixed", 4, 1);
        c.expected = {{23, 2}, {26, 2}, {30, 2}};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const Session s = create(one_hertz(c.speeds, c.distances));
        expect_speeds(s, c.expected, c.name);
    }
}

void expect_distances(const Session& s, const std::vector<Expected>& expected) {
    for (const Expected& e : expected) {
        EXPECT_NEAR(stored_sample(s, e.index).distance, e.value, 1e-9) << e.index;
    }
}

// The ramp 0.35 + 2.65 (x / 2)^(1/1.7) at x = 1 s.
const double kRampAtOneSecond = 0.35 + 2.65 * std::pow(0.5, 1 / 1.7);

TEST(Pipeline, StartupRampRedistributesTheDistance) {
    // A 0.5 to 2 m/s start while the distance already rises at 3 m/s: window 4 s, speed 3,
    // ramp 2 s. The speeds follow the ramp and the 12 m of the window are spread in proportion
    // to the trapezoid integral of the ramped speeds (1.2318, 3.7887, 6.7887, 9.7887 m).
    const Session s = create(one_hertz({0.5, 1.0, 1.5, 2.0, 3, 3, 3, 3, 3, 3}, line(10, 3)));
    expect_speeds(s, {{0, 0.35}, {1, kRampAtOneSecond}, {2, 3}, {3, 3}, {4, 3}}, "start-up");
    expect_distances(s, {{0, 0},
                         {1, 1.5096535447124073},
                         {2, 4.643801028880394},
                         {3, 8.321900514440198},
                         {4, 12},
                         {5, 15}});
}

TEST(Pipeline, RestartRampRedistributesTheDistance) {
    // Stopped from 20 to 29 s, then a speed that trails the distance (which rises at 3 m/s
    // from 30 s, with a running cadence of 160): ramp from 29 s to 34 s, 0.35 to 3 m/s in 2 s;
    // the 15 m from 29 s to 34 s are spread as in the start-up case (integral 12.7887 m).
    std::vector<double> speeds;
    std::vector<double> distances;
    for (int t = 0; t <= 60; ++t) {
        if (t < 20) {
            speeds.push_back(3);
            distances.push_back(3.0 * t);
        } else if (t < 30) {
            speeds.push_back(0);
            distances.push_back(57);
        } else {
            speeds.push_back(t >= 34 ? 3.0 : 0.5 * (t - 29));
            distances.push_back(60.0 + 3.0 * (t - 30));
        }
    }
    PublicSeries p = one_hertz(speeds, distances);
    p.samples[30].cadence = 160;
    set_bit(p.samples[30], VTC_FIELD_STEP_CADENCE);
    const Session s = create(p);
    expect_speeds(s, {{28, 0}, {29, 0.35}, {30, kRampAtOneSecond}, {31, 3}, {33, 3}, {34, 3}},
                  "restart");
    expect_distances(s, {{29, 57},
                         {30, 58.44435894105296},
                         {31, 61.44295021200516},
                         {32, 64.96196680800344},
                         {33, 68.48098340400172},
                         {34, 72}});
}

TEST(Pipeline, StartupCadenceRampInsertsWholeSeconds) {
    // Recorded at 0, 2.5 and 6 s, the cadence first at 6 s (170). The grid adds 1, 2, 3.5,
    // 4.5 and 5.5 s; the ramp adds 3, 4 and 5 s. Cadence = floor(170 t / 6 + 0.5).
    PublicSeries p;
    with_heart_rate(p.add(0), 100);
    with_heart_rate(p.add(2.5), 100);
    VTCSeriesSample& q = with_heart_rate(p.add(6), 100);
    q.cadence = 170;
    set_bit(q, VTC_FIELD_STEP_CADENCE);
    const Session s = create(p);
    const double times[] = {0, 1, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6};
    const int32_t cadences[] = {0, 28, 57, 71, 85, 99, 113, 128, 142, 156, 170};
    ASSERT_EQ(vtc_series_sample_count_v1(s.get()), std::size(times));
    for (size_t i = 0; i < std::size(times); ++i) {
        const VTCSeriesSample x = stored_sample(s, i);
        EXPECT_EQ(x.time, times[i]) << i;
        ASSERT_TRUE(x.fields & (1ull << VTC_FIELD_STEP_CADENCE)) << i;
        EXPECT_EQ(x.cadence, cadences[i]) << i;
    }
}

TEST(Pipeline, StartupGroundContactTime) {
    // Running at 3 m/s and 170 steps/min; ground contact time only from 2 s on. The median of
    // the first five values is 250 ms. With the optional step, samples before the first value
    // take it (the first one ramps up from 0 over one second); a first value of half the
    // median counts as a half-step start and is replaced as well.
    struct Case {
        double first_value;
        bool optional_step;
        double at_two;
    };
    const Case cases[] = {{250, true, 250}, {125, true, 250}, {250, false, 250}};
    for (const Case& c : cases) {
        PublicSeries p = one_hertz(constant(9, 3), line(9, 3));
        const double values[] = {c.first_value, 240, 260, 250, 255, 250, 250};
        for (size_t i = 0; i < p.samples.size(); ++i) {
            VTCSeriesSample& x = p.samples[i];
            x.cadence = 170;
            set_bit(x, VTC_FIELD_STEP_CADENCE);
            if (i >= 2) {
                x.ground_contact_time = values[i - 2];
                set_bit(x, VTC_FIELD_GROUND_CONTACT_TIME);
            }
        }
        const Session s = create(p, c.optional_step);
        const std::string what = std::to_string(c.first_value) + (c.optional_step ? " on" : " off");
        const VTCSeriesSample first = stored_sample(s, 0);
        const VTCSeriesSample second = stored_sample(s, 1);
        const VTCSeriesSample third = stored_sample(s, 2);
        if (c.optional_step) {
            EXPECT_EQ(first.ground_contact_time, 0.0) << what;
            ASSERT_TRUE(first.extra_flags & VTC_EXTRA_GROUND_CONTACT_TIME_START) << what;
            EXPECT_EQ(first.ground_contact_time_start, 250.0) << what;
            EXPECT_EQ(second.ground_contact_time, 250.0) << what;
            EXPECT_EQ(third.ground_contact_time, c.at_two) << what;
            VTCSampleV6 v6{};
            ASSERT_TRUE(vtc_session_sample_v6(s.get(), 0.4, &v6, nullptr));
            EXPECT_DOUBLE_EQ(v6.ground_contact_time, 100.0) << what;
        } else {
            EXPECT_FALSE(first.fields & (1ull << VTC_FIELD_GROUND_CONTACT_TIME)) << what;
            EXPECT_FALSE(first.extra_flags & VTC_EXTRA_GROUND_CONTACT_TIME_START) << what;
            EXPECT_FALSE(second.fields & (1ull << VTC_FIELD_GROUND_CONTACT_TIME)) << what;
            EXPECT_EQ(third.ground_contact_time, c.first_value) << what;
        }
    }
}

TEST(Pipeline, AltitudeSmoothingStaysWithinHalfAMetre) {
    // Triangular weights 5 - |dt| over 4 s. A 1 m step gives the weighted means themselves
    // (2109 / 21 and 2112 / 21); a 10 m step is clamped to the recorded metre +-0.5 m.
    struct Case {
        double step;
        double at_two;
        double at_three;
    };
    for (const Case& c : {Case{1, 2109.0 / 21, 2112.0 / 21}, Case{10, 100.5, 109.5}}) {
        PublicSeries p;
        for (int i = 0; i < 6; ++i) {
            with_altitude(p.add(i), i < 3 ? 100 : 100 + c.step);
        }
        const Session raw = create(p);
        const Session s(vtc_series_smooth_altitude_v1(raw.get(), nullptr));
        ASSERT_TRUE(s);
        EXPECT_DOUBLE_EQ(stored_sample(s, 2).altitude, c.at_two) << c.step;
        EXPECT_DOUBLE_EQ(stored_sample(s, 3).altitude, c.at_three) << c.step;
        EXPECT_EQ(stored_sample(s, 0).altitude, 100.0) << "the ends keep theirs";
        EXPECT_EQ(stored_sample(s, 5).altitude, 100 + c.step);
        EXPECT_EQ(stored_sample(s, 3).unsmoothed_altitude, 100 + c.step);
    }
}

TEST(DerivedTracks, ClockJumpWithoutAPauseHoldsTheTimeline) {
    // The clock runs 9 s between timeline seconds 1 and 2 with no pause recorded: the table
    // holds timeline 1 until wall time 9, then reaches 2 at 10.
    PublicSeries p;
    with_clock(p.add(0), 1000);
    with_clock(p.add(1), 1001);
    with_clock(p.add(2), 1010);
    const Session s = create(p);
    const uint64_t rows = vtc_session_altitude_point_count_v1(s.get());
    ASSERT_EQ(rows, 4u);
    std::vector<VTCAltitudePointV2> table(rows);
    uint64_t count = 0;
    ASSERT_TRUE(vtc_session_copy_altitude_points_v2(s.get(), table.data(), rows, &count, nullptr));
    const double wall[] = {0, 1, 9, 10};
    const double timeline[] = {0, 1, 1, 2};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table[i].wall_time, wall[i]) << i;
        EXPECT_EQ(table[i].elapsed, timeline[i]) << i;
    }
    EXPECT_EQ(vtc_session_wall_duration_v1(s.get()), 10.0);
}

} // namespace
} // namespace vtc::test
