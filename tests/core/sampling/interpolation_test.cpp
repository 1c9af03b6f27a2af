// Interpolation, sample order, derived tracks and the correction values, on stored samples.
#include "core/c_interface/records.h"
#include "core/pipeline/corrections.h"
#include "core/pipeline/derived_tracks.h"
#include "core/pipeline/series_queries.h"
#include "core/sampling/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace vtc {
namespace {

TelemetrySample at(double elapsed) {
    TelemetrySample s;
    s.elapsed = elapsed;
    return s;
}

TelemetrySeries series_of(std::vector<TelemetrySample> samples) {
    TelemetrySeries s;
    s.samples = std::move(samples);
    // The duration comes from the last sample, or is 0 when there is none. rebuild_derived_tracks
    // then fills the derived tracks from these samples.
    s.duration = s.samples.empty() ? 0.0 : s.samples.back().elapsed;
    rebuild_derived_tracks(s);
    return s;
}

// At equal elapsed times, a sample without a clock time comes first, then the smaller clock. No
// sample is before itself, and a smaller elapsed time wins whatever the clocks.
TEST(SampleOrder, TiesPutMissingClockFirstThenSmallerClock) {
    TelemetrySample plain = at(5);
    TelemetrySample early = at(5);
    put(early, field::clock_time, 100.0);
    TelemetrySample late = at(5);
    put(late, field::clock_time, 200.0);
    EXPECT_TRUE(sample_before(plain, early));
    EXPECT_FALSE(sample_before(early, plain));
    EXPECT_TRUE(sample_before(early, late));
    EXPECT_FALSE(sample_before(late, early));
    EXPECT_FALSE(sample_before(plain, plain));
    EXPECT_TRUE(sample_before(at(4), plain));
}

TEST(Interpolation, ClockTimeAcrossAPause) {
    TelemetrySample a = at(100);
    put(a, field::clock_time, 1000.0);
    TelemetrySample b = at(110);
    put(b, field::clock_time, 1610.0);
    // The anchor sits at timeline 105, with clock 1005 before the pause and 1605 after it. At 103
    // the clock is 1005 - 2 = 1003, and at 107 it is 1605 + 2 = 1607, final or not. A plain line
    // from 1000 to 1610 would give 1183 at 103.
    std::vector<TimelineAnchor> anchors{{105, 1005, 1605, false}};
    struct Case {
        double t;
        bool final;
        double clock;
    };
    for (const Case& c : {Case{103, false, 1003}, Case{107, false, 1607}, Case{103, true, 1003},
                          Case{107, true, 1607}}) {
        anchors[0].final = c.final;
        const double w = (c.t - 100) / 10;
        EXPECT_EQ(interpolate_clock_time(a, b, w, c.t, anchors), c.clock) << c.t << c.final;
    }
}

TEST(Interpolation, NoDataAcrossLongStepsAndGaps) {
    TelemetrySample a = at(0);
    put(a, field::heart_rate, 100);
    put(a, field::clock_time, 0.0);
    TelemetrySample b = at(10);
    put(b, field::clock_time, 10.0);
    TelemetrySample c = at(41);
    put(c, field::heart_rate, 150);
    put(c, field::clock_time, 41.0);
    const TelemetrySeries s = series_of({a, b, c});
    // At exactly 10 sample b is used, and it has no heart rate. The 31 s step to 41 leaves 10.5
    // without data, yet the clock still reads 10.5.
    const TelemetryFrame exact = interpolate_frame(s, 10);
    EXPECT_FALSE(exact.no_data);
    EXPECT_FALSE(exact.has(kHeartRate));
    const TelemetryFrame inside = interpolate_frame(s, 10.5);
    EXPECT_TRUE(inside.no_data);
    EXPECT_EQ(get(inside, field::clock_time), 10.5);

    // A gap marker at 10 means no data from 0 up to and at 10, while the first sample at 0 still
    // counts.
    TelemetrySample marker = at(10);
    marker.gap = true;
    const TelemetrySeries g = series_of({a, marker});
    EXPECT_TRUE(interpolate_frame(g, 5).no_data);
    EXPECT_FALSE(interpolate_frame(g, 0).no_data);
    EXPECT_TRUE(interpolate_frame(g, 10).no_data);
    // Before the first sample the time stays -5 and the values are the first sample's.
    const TelemetryFrame before = interpolate_frame(series_of({a, b}), -5);
    EXPECT_EQ(before.time, -5);
    EXPECT_EQ(get(before, field::heart_rate), 100);
}

TEST(Interpolation, CadenceRule) {
    struct Case {
        std::optional<int32_t> a;
        std::optional<int32_t> b;
        double w;
        std::optional<int32_t> expected;
    };
    // A zero end gives the rounded line: 0 to 91 at 0.5 is 45.5, which gives 46. Two nonzero ends
    // take the nearer, with 0.5 going to b. A missing end gives none.
    const Case cases[] = {
        {0, 90, 0.5, 45},  {80, 90, 0.4, 80},           {80, 90, 0.5, 90},
        {80, {}, 0.5, {}}, {{}, 90, 0.0, std::nullopt}, {0, 91, 0.5, 46},
    };
    for (const Case& c : cases) {
        SampleValues a;
        SampleValues b;
        assign(a, field::cadence, c.a);
        assign(b, field::cadence, c.b);
        EXPECT_EQ(interpolate_cadence(a, b, c.w), c.expected) << c.w;
    }
    SampleValues cycling;
    cycling.cycling = true;
    put(cycling, field::cadence, 60);
    SampleValues running;
    put(running, field::cadence, 170);
    // Across a switch from cycling to running, the cycling sample's 60 is kept even at weight 0.7.
    EXPECT_EQ(interpolate_cadence(cycling, running, 0.7), 60);
}

TEST(Interpolation, MembersFollowTheirRules) {
    TelemetrySample a = at(0);
    put(a, field::latitude, 10.0);
    put(a, field::longitude, 179.0);
    put(a, field::ground_contact_time_start, 250.0);
    put(a, field::ground_contact_time, 0.0);
    TelemetrySample b = at(10);
    put(b, field::latitude, 11.0);
    put(b, field::longitude, -179.0);
    put(b, field::heart_rate, 140);
    put(b, field::ground_contact_time, 250.0);
    TelemetrySeries s = series_of({a, b});
    s.calorie_points = {{0, 0}, {100, 50}};
    const TelemetryFrame mid = interpolate_frame(s, 5);
    // From 179 to -179 the midpoint is 180, across the date line, not the 0 a plain line gives.
    EXPECT_EQ(mid.longitude, 180.0);
    EXPECT_EQ(mid.latitude, 10.5);
    EXPECT_EQ(get(interpolate_frame(s, 2), field::heart_rate), 140) << "fallback to b";
    // Calories come from the points, 50 over 100 s: 2 at 4 and 20 at 40. A single point gives no
    // line.
    EXPECT_EQ(get(interpolate_frame(s, 4), field::calories), 2.0);
    EXPECT_EQ(calories_at(s.calorie_points, 40), 20.0);
    EXPECT_EQ(calories_at({{0, 0}}, 40), std::nullopt);
    // Near the start the value follows the start value, 250 × 0.4 = 100. At 1.2 it is on the
    // sample line, 250 × 1.2 / 10 = 30.
    EXPECT_DOUBLE_EQ(interpolate_frame(s, 0.4).ground_contact_time, 100.0);
    EXPECT_DOUBLE_EQ(interpolate_frame(s, 1.2).ground_contact_time, 30.0);
}

TEST(FillSample, PositionNeedsBothValidAndVersionsCarryTheirBits) {
    TelemetryFrame f;
    put(f, field::latitude, 91.0);
    put(f, field::longitude, 7.0);
    put(f, field::clock_time, 5.0);
    put(f, field::footpod_power, 250);
    put(f, field::cadence, 80);
    f.cycling = true;
    VTCSampleV1 v1{};
    init_sample_record(&v1, 1);
    fill_sample(v1, f);
    // Latitude 91 is out of range, so no position bit is set and latitude stays 0. Version 1 gets
    // only bit 0 and the cycling cadence bit. Clock time and footpod power show up only in version
    // 6.
    EXPECT_EQ(v1.fields, 1u | (1u << VTC_FIELD_CYCLING_CADENCE));
    EXPECT_EQ(v1.latitude, 0.0);
    VTCSampleV6 v6{};
    init_sample_record(&v6, 6);
    fill_sample(v6, f);
    EXPECT_TRUE(v6.fields & (1u << VTC_FIELD_FOOTPOD_POWER));
    EXPECT_TRUE(v6.fields & (1u << VTC_FIELD_CLOCK_TIME));
}

TEST(SeriesSample, ConvertsBothWaysWithoutLoss) {
    TelemetrySample s = at(12.5);
    put(s, field::latitude, 91.0);
    put(s, field::longitude, 7.0);
    put(s, field::resume_count, uint64_t{3});
    put(s, field::cadence, 90);
    put(s, field::weather_value_2, -4);
    s.cycling = true;
    s.synthetic = true;
    s.weather_text = std::make_shared<const std::string>("Clouds");
    VTCSeriesSample out{};
    to_series_sample(s, out);
    EXPECT_TRUE(out.fields & (1u << VTC_FIELD_LATITUDE));
    EXPECT_TRUE(out.fields & (1u << VTC_FIELD_CYCLING_CADENCE));
    // The out-of-range latitude, the 64-bit count, the negative value, the flags and the text all
    // survive the round trip.
    EXPECT_TRUE(samples_equal(from_series_sample(out), s));
}

TEST(DerivedTracks, EmptyAndClockless) {
    TelemetrySeries empty;
    empty.duration = 9;
    rebuild_derived_tracks(empty);
    // With no samples, the duration is reset to 0 and only bit 0 stays in available_fields.
    EXPECT_EQ(empty.available_fields, 1u);
    EXPECT_EQ(empty.duration, 0.0);
    EXPECT_TRUE(empty.altitude_points.empty());

    const TelemetrySeries plain = series_of({at(0), at(3), at(7)});
    EXPECT_EQ(plain.wall_duration, plain.duration);
    EXPECT_EQ(plain.altitude_points.back().wall_time, 7.0);
}

TEST(DerivedTracks, TableIsFlatAcrossAPause) {
    TelemetrySample a = at(0);
    put(a, field::clock_time, 1000.0);
    TelemetrySample b = at(10);
    put(b, field::clock_time, 1010.0);
    TelemetrySample c = at(10);
    put(c, field::clock_time, 1070.0);
    TelemetrySample d = at(20);
    put(d, field::clock_time, 1080.0);
    TelemetrySeries s;
    s.samples = {a, b, c, d};
    // b and c share elapsed 10 with clocks 1010 and 1070, a 60 s pause. The wall duration is 1080
    // - 1000 = 80, and the stop and resume points keep elapsed 10 but lie 60 s apart in wall time.
    s.anchors = {{10, 1010, 1070, false}};
    s.duration = 20;
    rebuild_derived_tracks(s);
    EXPECT_EQ(s.wall_duration, 80.0);
    const VTCAltitudePointV2& stop = s.altitude_points[1];
    const VTCAltitudePointV2& resume = s.altitude_points[2];
    EXPECT_EQ(stop.elapsed, 10.0);
    EXPECT_EQ(resume.elapsed, 10.0);
    EXPECT_EQ(resume.wall_time - stop.wall_time, 60.0);
}

TEST(TrimSeries, KeepsAnchorsInsideTheWindowAndRebases) {
    std::vector<TelemetrySample> samples;
    for (int i = 0; i <= 30; ++i) {
        TelemetrySample x = at(i);
        put(x, field::distance, 3.0 * i);
        put(x, field::heart_rate, 120);
        samples.push_back(x);
    }
    TelemetrySeries s = series_of(samples);
    s.anchors = {{12, 0, 0, false}, {25, 0, 0, false}};
    // The window 10 to 20 keeps the anchor at 12, rebased to 2, and drops the one at 25. With the
    // last argument true, the first distance, 30, becomes 0.
    const TelemetrySeries cut = trim_series(&s, 10, 20, true);
    ASSERT_EQ(cut.anchors.size(), 1u);
    EXPECT_EQ(cut.anchors[0].timeline, 2.0);
    EXPECT_EQ(cut.samples.front().elapsed, 0.0);
    EXPECT_EQ(get(cut.samples.front(), field::distance), 0.0);
    EXPECT_EQ(cut.duration, 10.0);
    EXPECT_THROW(trim_series(nullptr, 0, 0, false), std::invalid_argument);
}

TEST(Corrections, StartupCadenceRamp) {
    // Without a ramp, 3 of 6 s gives 170 × 3 / 6 = 85, and the ramp record turns that into 144.
    // Times before 0 give 0, and times past the end give the full 170.
    EXPECT_EQ(ramped_startup_cadence(3, 0, 6, 170, std::nullopt), 85);
    const VTCStartupCorrection ramp{6, 3, 4};
    EXPECT_EQ(ramped_startup_cadence(3, 0, 6, 170, ramp), 144);
    EXPECT_EQ(ramped_startup_cadence(-1, 0, 6, 170, std::nullopt), 0);
    EXPECT_EQ(ramped_startup_cadence(9, 0, 6, 170, ramp), 170);
}

TEST(Corrections, TailTrimKeepsTwoSamplesAndMovingEnds) {
    std::vector<TelemetrySample> s;
    for (int i = 0; i < 4; ++i) {
        TelemetrySample x = at(i);
        put(x, field::heart_rate, 100);
        s.push_back(x);
    }
    s.push_back(at(4));
    s.push_back(at(5));
    std::vector<TelemetrySample> trimmed = s;
    // The last two samples carry nothing, so the tail is cut back to the four with heart rate.
    trim_series_tail(trimmed);
    EXPECT_EQ(trimmed.size(), 4u);

    // Speed on the last sample keeps all six, and the heart rate is carried to the end.
    put(s.back(), field::speed, 0.3);
    std::vector<TelemetrySample> moving = s;
    trim_series_tail(moving);
    EXPECT_EQ(moving.size(), 6u);
    EXPECT_EQ(get(moving.back(), field::heart_rate), 100) << "held to the end";

    std::vector<TelemetrySample> pair{s[0], at(1)};
    trim_series_tail(pair);
    EXPECT_EQ(pair.size(), 2u);
}

} // namespace
} // namespace vtc
