// The sample export keeps the rules of a step while a render walks through it; every record
// must be the one the frame path gives, whatever the order of the times.
#include "core/c_interface/records.h"
#include "core/pipeline/derived_tracks.h"
#include "core/sampling/interpolation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vtc {
namespace {

TelemetrySample at(double elapsed) {
    TelemetrySample s;
    s.elapsed = elapsed;
    return s;
}

// A run with everything that changes a record: pauses with clock anchors, a gap, a long step,
// equal times, the ground contact start, cadences of zero, a switch to cycling, the date
// line, values too large for a line to stay finite, and calorie points out of order.
TelemetrySeries varied_series() {
    std::vector<TelemetrySample> samples;
    double clock = 1000;
    for (int i = 0; i < 400; ++i) {
        double e = i;
        if (i >= 200) {
            e += 40; // a long step between 199 and 240
        }
        TelemetrySample s = at(e);
        clock += (i == 100) ? 600 : 1; // a pause between 99 and 100
        put(s, field::clock_time, clock);
        put(s, field::latitude, 10 + i * 1e-4);
        put(s, field::longitude, (i / 50) % 2 == 0 ? 179.9995 + (i % 3) * 0.0004 : 7 + i * 1e-4);
        put(s, field::altitude, 100 + std::sin(i / 7.0));
        put(s, field::distance, i * 3.1);
        if (i % 17 != 0) {
            put(s, field::speed, 3 + (i % 5) * 0.1);
        }
        put(s, field::heart_rate, 120 + i % 30);
        put(s, field::cadence, (i % 11 == 0) ? 0 : 80 + i % 9);
        if (i % 5 != 0) {
            put(s, field::power, 200 + i);
        }
        put(s, field::footpod_power, 250 + i % 4);
        put(s, field::vertical_oscillation, i % 23 == 0 ? 1e308 : 8.5 + i * 0.01);
        put(s, field::ground_contact_time, 250 - i * 0.1);
        put(s, field::ground_contact_time_percent, 30.5);
        put(s, field::ground_contact_time_balance, 50 + (i % 3) * 0.25);
        put(s, field::vertical_ratio, i % 29 == 0 ? -1e308 : (i % 29 == 1 ? 1e308 : 7.5));
        put(s, field::respiration_rate, 30.0 + i % 7);
        // A value that stays -0.0 over many steps: x + w * 0 would make it +0.0.
        put(s, field::step_speed_loss, i < 100 ? -0.0 : 1.5);
        put(s, field::form_power, 60 + i % 2);
        put(s, field::air_power, i % 3);
        put(s, field::leg_spring_stiffness, 9.5);
        put(s, field::stride_length, 1.1 + i * 0.001);
        put(s, field::temperature, 18 + i % 4);
        put(s, field::calories, i * 0.2);
        put(s, field::elevation_gain, i * 0.05);
        s.cycling = i >= 300;
        s.gap = i == 150;
        samples.push_back(s);
    }
    put(samples[0], field::ground_contact_time_start, 240.0);
    samples.insert(samples.begin() + 50, samples[50]); // equal times
    TelemetrySeries series;
    series.samples = samples;
    series.duration = series.samples.elapsed(series.samples.size() - 1);
    series.anchors = {{99.5, 1099, 1699, false}, {series.duration, 2000, 2000, true}};
    series.calorie_points = {{0, 0},    {50.5, 10}, {50.5, 12}, {120, 20},
                             {100, 30}, {300, 40},  {430, 60}};
    rebuild_derived_tracks(series);
    return series;
}

// Calories from the points only where they are in order, and none at all.
TelemetrySeries simple_series(bool with_points) {
    std::vector<TelemetrySample> samples;
    for (int i = 0; i < 120; ++i) {
        TelemetrySample s = at(i * 1.0);
        put(s, field::clock_time, 5000.0 + i);
        put(s, field::speed, 2 + i * 0.01);
        put(s, field::distance, i * 2.0);
        put(s, field::calories, i * 0.1);
        put(s, field::heart_rate, 100 + i);
        samples.push_back(s);
    }
    TelemetrySeries series;
    series.samples = samples;
    series.duration = 119;
    if (with_points) {
        series.calorie_points = {{0, 0}, {30, 5}, {60, 9}, {119, 20}};
    }
    rebuild_derived_tracks(series);
    return series;
}

// Integers that the store holds in their rows (many distinct values) and doubles that it holds
// through tables (few), the other way round from varied_series; some missing now and then.
TelemetrySeries held_other_way_series() {
    std::vector<TelemetrySample> samples;
    for (int i = 0; i < 600; ++i) {
        TelemetrySample s = at(i * 1.0);
        if (i % 4 != 0) {
            put(s, field::power, 5000 + i * 7);
        }
        put(s, field::heart_rate, 3000 + i);
        put(s, field::temperature, i % 3);
        put(s, field::speed, 2 + (i / 50) * 0.5);
        put(s, field::altitude, 100.0 + i / 40);
        if (i % 2 == 0) {
            put(s, field::vertical_oscillation, 8.0 + i % 5);
        }
        put(s, field::distance, i * 2.5);
        samples.push_back(s);
    }
    TelemetrySeries series;
    series.samples = samples;
    series.duration = 599;
    rebuild_derived_tracks(series);
    return series;
}

struct Handle {
    VTCTelemetrySession* session;
    explicit Handle(TelemetrySeries series) : session(make_session(std::move(series))) {}
    ~Handle() { vtc_session_release_v1(session); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The frame path, as the export read it before.
VTCSampleV6 expected(const VTCTelemetrySession* session, double time) {
    const TelemetrySeries& series = session->series;
    const double t = time < 0.0 ? 0.0 : (time > series.duration ? series.duration : time);
    VTCSampleV6 out{};
    init_sample_record(&out, 6);
    fill_sample(out, interpolate_frame(series, t));
    return out;
}

// Compares at each time; returns the number of records that differ.
int compare(const VTCTelemetrySession* session, const std::vector<double>& times) {
    int differing = 0;
    for (const double t : times) {
        VTCSampleV6 got{};
        EXPECT_TRUE(vtc_session_sample_v6(session, t, &got, nullptr));
        const VTCSampleV6 want = expected(session, t);
        if (std::memcmp(&got, &want, sizeof got) != 0) {
            if (++differing <= 3) {
                ADD_FAILURE() << "t=" << t << " fields " << got.fields << " vs " << want.fields;
            }
        }
    }
    return differing;
}

std::vector<double> video(double from, double to, double fps) {
    std::vector<double> times;
    for (double t = from; t <= to; t += 1.0 / fps) {
        times.push_back(t);
    }
    return times;
}

TEST(SampleV6, VideoOrderRandomOrderAndStoredTimesMatchTheFramePath) {
    const Handle varied(varied_series());
    const Handle points(simple_series(true));
    const Handle none(simple_series(false));
    for (const Handle* h : {&varied, &points, &none}) {
        const double duration = h->session->series.duration;
        for (const double fps : {30.0, 29.97, 60.0, 1.0, 0.7, 240.0}) {
            EXPECT_EQ(compare(h->session, video(-1.0, duration + 1.0, fps)), 0) << fps;
        }
        std::vector<double> backwards = video(-1.0, duration + 1.0, 24.0);
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(compare(h->session, backwards), 0);
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> pick(-2.0, duration + 2.0);
        std::vector<double> scattered(20000);
        for (double& t : scattered) {
            t = pick(random);
        }
        EXPECT_EQ(compare(h->session, scattered), 0);
        std::vector<double> stored;
        const SampleStore& s = h->session->series.samples;
        for (size_t i = 0; i < s.size(); ++i) {
            const double e = s.elapsed(i);
            // Each stored time, then the times just before and after it, in video order.
            for (const double t : {std::nextafter(e, -1e300), e, std::nextafter(e, 1e300), e + 0.25,
                                   e + 0.5, e + 0.75}) {
                stored.push_back(t);
            }
        }
        EXPECT_EQ(compare(h->session, stored), 0);
    }
}

TEST(SampleV6, MembersHeldInRowsOrTablesPerStore) {
    const Handle other(held_other_way_series());
    const Handle varied(varied_series());
    const SampleStore& o = other.session->series.samples;
    const SampleStore& v = varied.session->series.samples;
    // The fixtures hold the members as meant: the same member in its rows in one store and
    // through a table in the other, for both rules.
    for (const SampleMember m : {kHeartRate, kSpeed, kAltitude}) {
        ASSERT_NE(o.slot(m).kind, SampleStore::kNone) << m;
        ASSERT_NE(v.slot(m).kind, SampleStore::kNone) << m;
        ASSERT_NE(o.slot(m).kind, v.slot(m).kind) << m;
    }
    ASSERT_EQ(o.slot(kPower).kind, SampleStore::kWide);
    ASSERT_EQ(o.slot(kTemperature).kind, SampleStore::kIndexed);
    // Sampled in turn, at random times and at the stored ones.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> pick(-1.0, 600.0);
    int differing = 0;
    for (int i = 0; i < 4000; ++i) {
        const double t = i % 2 == 0 ? pick(random) : (i / 2) % 600;
        differing += compare(other.session, {t});
        differing += compare(varied.session, {t * 0.7});
    }
    EXPECT_EQ(differing, 0);
    // A quarter and three quarters into the step from 49 to 50 s: the nearer row's power
    // (5000 + 7 i), and the speed on its line from 2 to 2.5.
    for (const auto& [t, power, speed] :
         {std::tuple{49.25, 5343, 2.125}, std::tuple{49.75, 5350, 2.375}}) {
        VTCSampleV6 got{};
        ASSERT_TRUE(vtc_session_sample_v6(other.session, t, &got, nullptr));
        EXPECT_EQ(got.power, power) << t;
        EXPECT_EQ(got.speed, speed) << t;
    }
}

// Calorie points are taken as given; where their times go back, the answer stays the one the
// halving search over the list gives.
TEST(SampleV6, CaloriePointsOutOfOrderOrWithEqualTimes) {
    struct Case {
        std::vector<VTCCaloriePoint> points;
        double t;
        double calories;
    };
    const Case cases[] = {
        // The search's first middle point, (20, 10), is after 15: the pair (0, 0)-(20, 10).
        {{{0, 0}, {20, 10}, {10, 30}, {20, 40}}, 15, 7.5},
        // Equal times: the last point at or before the time starts the pair.
        {{{0, 0}, {5, 10}, {5, 20}, {15, 40}, {20, 50}}, 5, 20},
        {{{0, 0}, {5, 10}, {5, 20}, {15, 40}, {20, 50}}, 10, 30},
        {{{0, 0}, {5, 10}, {5, 20}, {15, 40}, {20, 50}}, 17.5, 45},
    };
    for (const Case& c : cases) {
        TelemetrySeries series = simple_series(false);
        series.calorie_points = c.points;
        const Handle h(std::move(series));
        VTCSampleV6 got{};
        ASSERT_TRUE(vtc_session_sample_v6(h.session, c.t, &got, nullptr));
        EXPECT_EQ(got.calories, c.calories) << c.t;
        EXPECT_EQ(compare(h.session, {c.t, c.t + 0.25, c.t - 0.25}), 0) << c.t;
    }
}

// Steps without gaps, pauses or non-finite lines are written straight, and members with a single
// value in the store become constants of that record: -0.0 on a line is x + w * 0 = +0.0.
TEST(SampleV6, PlainStepsAndSingleValueMembers) {
    std::vector<TelemetrySample> samples;
    for (int i = 0; i < 60; ++i) {
        TelemetrySample s = at(i * 1.0);
        put(s, field::speed, 2 + i * 0.5);
        put(s, field::vertical_oscillation, -0.0);
        put(s, field::form_power, 42);
        samples.push_back(s);
    }
    TelemetrySeries series;
    series.samples = samples;
    series.duration = 59;
    rebuild_derived_tracks(series);
    const Handle h(std::move(series));
    const SampleStore& s = h.session->series.samples;
    for (const SampleMember m : {kVerticalOscillation, kFormPower}) {
        ASSERT_EQ(s.slot(m).kind, SampleStore::kIndexed) << m;
        ASSERT_EQ(s.table_size(m), 1u) << m;
    }
    // Every step but the first, which the ground contact start ramp could reach.
    const std::vector<uint32_t>& steps = h.session->rules_v6.steps;
    ASSERT_EQ(steps.size(), 59u);
    EXPECT_EQ(steps[0], 0u);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 0u), 1);
    VTCSampleV6 got{};
    ASSERT_TRUE(vtc_session_sample_v6(h.session, 10.25, &got, nullptr));
    EXPECT_EQ(got.speed, 7.125); // 2 + 10 * 0.5, a quarter of the way to 7.5
    EXPECT_EQ(got.vertical_oscillation, 0.0);
    EXPECT_FALSE(std::signbit(got.vertical_oscillation));
    EXPECT_EQ(got.form_power, 42);
    EXPECT_NE(got.fields & (1ull << VTC_FIELD_VERTICAL_OSCILLATION), 0u);
    EXPECT_NE(got.fields & (1ull << VTC_FIELD_FORM_POWER), 0u);
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> pick(-1.0, 60.0);
    std::vector<double> times(3000);
    for (double& t : times) {
        t = pick(random);
    }
    EXPECT_EQ(compare(h.session, times), 0);
}

// A walk keeps a step's plan only for the times the request's checks leave as they are: not
// for times before 0 or after the duration, which both fall inside a step here.
TEST(SampleV6, StepsAcrossZeroAndTheDurationAnswerClampedTimes) {
    TelemetrySeries series = simple_series(true);
    for (size_t i = 0; i < series.samples.size(); ++i) {
        series.samples.set_elapsed(i, i - 2.5);
    }
    series.duration = 100.25;
    const Handle h(std::move(series));
    EXPECT_EQ(compare(h.session, video(-1.0, 1.0, 30.0)), 0);
    EXPECT_EQ(compare(h.session, video(99.5, 101.0, 30.0)), 0);
    // Before 0 the record is the one at 0, half way from the sample at -0.5 s (speed 2.02) to
    // the one at 0.5 s (2.03); past the duration the one at 100.25 s.
    for (const auto& [t, at] : {std::pair{-0.1, 0.0}, std::pair{100.5, 100.25}}) {
        VTCSampleV6 got{};
        ASSERT_TRUE(vtc_session_sample_v6(h.session, t, &got, nullptr));
        EXPECT_EQ(got.time, at) << t;
    }
    VTCSampleV6 got{};
    ASSERT_TRUE(vtc_session_sample_v6(h.session, -0.2, &got, nullptr));
    EXPECT_NEAR(got.speed, 2.025, 1e-12);
}

// Calorie points with an end at infinity give no value where that end is one of the pair (the
// pair's fraction is NaN); the samples' own calories stand in, in video order as elsewhere.
TEST(SampleV6, CaloriePointsEndingAtInfinity) {
    TelemetrySeries series = simple_series(false);
    const double inf = std::numeric_limits<double>::infinity();
    series.calorie_points = {{-inf, 0}, {40, 20}, {119, 40}};
    const Handle h(std::move(series));
    EXPECT_EQ(compare(h.session, video(9.0, 12.0, 30.0)), 0);
    // Half way from the sample at 10 s (calories 1.0) to the one at 11 s (1.1).
    for (const double t : {10.4, 10.5}) {
        VTCSampleV6 got{};
        ASSERT_TRUE(vtc_session_sample_v6(h.session, t, &got, nullptr));
        ASSERT_TRUE(got.fields & (1ull << VTC_FIELD_CALORIES));
        EXPECT_NEAR(got.calories, 1.0 + (t - 10) * 0.1, 1e-12) << t;
    }
    // From 40 s on, the points' own line: 20 + 20 * (t - 40) / 79.
    VTCSampleV6 got{};
    ASSERT_TRUE(vtc_session_sample_v6(h.session, 79.5, &got, nullptr));
    ASSERT_TRUE(vtc_session_sample_v6(h.session, 79.5 + 1.0 / 30, &got, nullptr));
    EXPECT_NEAR(got.calories, 20 + 20 * (39.5 + 1.0 / 30) / 79, 1e-12);
}

TEST(SampleV6, SessionsSampledInTurnKeepTheirOwnValues) {
    const Handle a(simple_series(true));
    const Handle b(varied_series());
    const std::vector<double> times = video(0.0, 100.0, 30.0);
    int differing = 0;
    for (const double t : times) {
        differing += compare(a.session, {t});
        differing += compare(b.session, {t});
    }
    EXPECT_EQ(differing, 0);
    // A session made after another one ended may get its address; never its steps.
    for (int round = 0; round < 4; ++round) {
        TelemetrySeries series = simple_series(round % 2 == 0);
        for (size_t i = 0; i < series.samples.size(); ++i) {
            series.samples.put(i, field::speed, 10.0 * round + i);
        }
        const Handle h(std::move(series));
        EXPECT_EQ(compare(h.session, video(10.0, 12.0, 30.0)), 0) << round;
    }
}

} // namespace
} // namespace vtc
