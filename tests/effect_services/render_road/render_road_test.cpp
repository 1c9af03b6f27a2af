/*
 * Tests the per-frame helpers of the road renderer: host time to activity window, a clock's UTC
 * offset, pixel rectangles, bottom-up image views, weather choice, gauge samples and session data
 * for a frame's gauge items. Most tests pair a worked case with input that must be refused, such
 * as NaN, a zero rate or an oversized frame. The frame-source tests share one fixture that
 * add_frame_sources reads and fills. The clock test changes the process TZ and puts it back before
 * returning.
 */
#include "effect_services/render_road/render_road.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vtc {
namespace {

// Stands for an unusable time or size; each helper given it below must refuse it, find nothing or
// fall back to zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ActivityWindow, FollowsHostTimeClipStartAndTrims) {
    struct Case {
        double time, rate, host, clip, trim_start, trim_end, duration;
        bool valid;
        double wall, since, length;
    };
    // In the trimmed cases, since is wall time less trim start and length is trim end less trim
    // start, or duration less trim start when the trim end is ignored. That gives 10 - 5 = 5, 100
    // - 5 = 95 and 3600 - 5 = 3595. A zero rate, a negative duration, a NaN time or a trim start
    // past the duration makes the window invalid.
    const std::vector<Case> cases{
        // 500 / 25 + 0 - 10 = 10 s into a 3600 s activity.
        {500, 25, 10, 0, 0, 0, 3600, true, 10, 10, 3600},
        // Trim start 12 puts the frame before the window.
        {500, 25, 10, 0, 12, 0, 3600, false, 0, 0, 0},
        // A trim end equal to the trim start is ignored.
        {500, 25, 10, 0, 5, 5, 3600, true, 10, 5, 3595},
        {500, 25, 10, 0, 5, 100, 3600, true, 10, 5, 95},
        // Clip start with a fractional offset.
        {0, 25, 0, 1.25, 0, 0, 60, true, 1.25, 1.25, 60},
        {500, 0, 10, 0, 0, 0, 3600, false, 0, 0, 0},
        {500, 25, 10, 0, 0, 0, -1, false, 0, 0, 0},
        {kNaN, 25, 10, 0, 0, 0, 3600, false, 0, 0, 0},
        {500, 25, 10, 0, 4000, 0, 3600, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const ActivityWindow w = compute_activity_window(c.time, c.rate, c.host, c.clip,
                                                         c.trim_start, c.trim_end, c.duration);
        EXPECT_EQ(w.valid, c.valid) << c.time << " " << c.trim_start;
        // Invalid rows hold zeros only to fill the table; their fields are not compared.
        if (c.valid) {
            EXPECT_DOUBLE_EQ(w.wall, c.wall);
            EXPECT_DOUBLE_EQ(w.since_window_start, c.since);
            EXPECT_DOUBLE_EQ(w.window_length, c.length);
        }
    }
}

TEST(ClockZone, FixedMenuFileAndComputerOffsets) {
    // Option 1 clamps the fixed minutes to the menu's range: 900 becomes 840 and -800 becomes
    // -720. Option 2 takes a given file offset.
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(0, 1, 900, std::nullopt), 840 * 60.0);
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(0, 1, -800, std::nullopt), -720 * 60.0);
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(0, 2, 0, 3600), 3600.0);
    // setenv can invalidate getenv's pointer, so the old value is copied before TZ changes.
    const char* saved = std::getenv("TZ");
    const std::string saved_tz = saved != nullptr ? saved : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2024-05-18 05:30 UTC is summer time in Berlin.
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(1716010200.0, 2, 0, std::nullopt), 7200.0);
    // A file offset of 60000 s is not taken; option 2 then gives the computer's Berlin offset, as
    // with no file offset.
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(1716010200.0, 2, 0, 60000), 7200.0);
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(1704067200.0, 0, 0, 3600), 3600.0);
    // An instant too large to convert, and NaN, give zero instead of failing.
    EXPECT_DOUBLE_EQ(local_utc_offset_seconds(1e300), 0.0);
    EXPECT_DOUBLE_EQ(local_utc_offset_seconds(kNaN), 0.0);
    // TZ is restored, or removed if it was unset, and tzset rereads it so later tests see the
    // original zone.
    if (saved != nullptr) {
        ::setenv("TZ", saved_tz.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ProjectPixelRect, ScalesAndRefusesUnusableFrames) {
    RenderRect r;
    // With a last argument of 1 the sizes are fractions of the frame: 1920 x 0.5 = 960 and 1080 x
    // 0.5 = 540.
    ASSERT_TRUE(project_pixel_rect(1920, 1080, 0, 0, 0.5, 0.5, 1, r));
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(r.y1, 0);
    EXPECT_EQ(r.x2, 960);
    EXPECT_EQ(r.y2, 540);
    // The last argument divides horizontal values only: x1 = 10 / 2 = 5 and x2 = 5 + 1920 / 2 =
    // 965, while y1 stays 20.
    ASSERT_TRUE(project_pixel_rect(1920, 1080, 10, 20, 1, 1, 2, r));
    EXPECT_EQ(r.x1, 5);
    EXPECT_EQ(r.x2, 965);
    EXPECT_EQ(r.y1, 20);
    // A zero divisor, a zero or huge width and a NaN height each make the projection fail.
    EXPECT_FALSE(project_pixel_rect(1920, 1080, 0, 0, 1, 1, 0, r));
    EXPECT_FALSE(project_pixel_rect(0, 1080, 0, 0, 1, 1, 1, r));
    EXPECT_FALSE(project_pixel_rect(1e12, 1080, 0, 0, 1, 1, 1, r));
    EXPECT_FALSE(project_pixel_rect(1920, kNaN, 0, 0, 1, 1, 1, r));
}

TEST(ImageView, MirrorsRowsWithinTheLayout) {
    std::vector<std::uint8_t> pixels(4 * 10 * 4);
    ImageView v;
    const RenderRect bounds{0, 0, 4, 10};
    ASSERT_TRUE(make_image_view(pixels.data(), 16, bounds, bounds, RenderRect{0, 0, 4, 3}, v));
    // The bottom three OpenFX rows are the last three rows from the top.
    EXPECT_EQ(v.window.y1, 7);
    EXPECT_EQ(v.window.y2, 10);
    // The view starts at buffer row 9, the top of the bottom-up OpenFX image. The stride of -16
    // walks down the picture by moving back through memory.
    EXPECT_EQ(v.top, pixels.data() + 9 * 16);
    EXPECT_EQ(v.stride, -16);
    // A null buffer, a window reaching row 11 of a 10-row image, and the most negative row stride
    // are each refused.
    EXPECT_FALSE(make_image_view(nullptr, 16, bounds, bounds, bounds, v));
    EXPECT_FALSE(make_image_view(pixels.data(), 16, bounds, bounds, RenderRect{0, 5, 4, 11}, v));
    EXPECT_FALSE(make_image_view(pixels.data(), std::numeric_limits<std::int64_t>::min(), bounds,
                                 bounds, bounds, v));
}

TEST(RenderRects, IntersectionOfAWindowReachingPastTheImage) {
    const RenderRect r = intersect_rects(RenderRect{-10, -10, 50, 50}, RenderRect{0, 0, 40, 30});
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(r.y1, 0);
    EXPECT_EQ(r.x2, 40);
    EXPECT_EQ(r.y2, 30);
    const RenderRect none = intersect_rects(RenderRect{50, 0, 60, 10}, RenderRect{0, 0, 40, 30});
    // For disjoint rectangles only x1 >= x2 is promised, not zero coordinates.
    EXPECT_GE(none.x1, none.x2);
}

TEST(NearestWeather, TiesGoToTheEarlierRecordWithinSixHours) {
    const std::vector<WeatherRecord> records{{1000, 10, 50, "a"}, {4600, 12, 55, "b"}};
    // The records at 1000 and 4600 meet at 2800, which goes to the earlier record. Time 0 lies
    // 1000 s before the first record, within reach.
    EXPECT_EQ(nearest_weather_record(records, 2800)->condition, "a");
    EXPECT_EQ(nearest_weather_record(records, 2801)->condition, "b");
    EXPECT_EQ(nearest_weather_record(records, 0)->condition, "a");
    // 21600 s is the six-hour reach: exactly that far still matches, one second more finds
    // nothing.
    EXPECT_EQ(nearest_weather_record(records, 4600 + 21600)->condition, "b");
    EXPECT_EQ(nearest_weather_record(records, 4600 + 21601), nullptr);
    EXPECT_EQ(nearest_weather_record(records, kNaN), nullptr);
    EXPECT_EQ(nearest_weather_record({}, 0), nullptr);
}

TEST(GaugeSample, CadenceGoesWhereTheFieldSaysAndClockFollowsWallTime) {
    VTCSampleV6 s{};
    // With bits 5 and 6 set, the cadence of 88 is stored as step cadence; with bit 26 alone,
    // below, it becomes cycling cadence.
    s.fields = (1ull << 6) | (1ull << 5);
    s.cadence = 88;
    s.heart_rate = 150;
    // Clock time is the optional base plus the last argument, 1000 + 30 = 1030, and having one
    // sets the clock-time bit.
    GaugeSample g = make_gauge_sample(s, 12, 60, 1000.0, 30);
    EXPECT_EQ(g.step_cadence, 88);
    EXPECT_EQ(g.cycling_cadence, 0);
    EXPECT_EQ(g.heart_rate, 150);
    EXPECT_DOUBLE_EQ(g.window_elapsed, 12);
    EXPECT_DOUBLE_EQ(g.window_length, 60);
    EXPECT_DOUBLE_EQ(g.clock_time, 1030);
    EXPECT_NE(g.field_bits & sample_bits::kClockTime, 0u);
    s.fields = 1ull << 26;
    g = make_gauge_sample(s, 0, 0, std::nullopt, 0);
    EXPECT_EQ(g.cycling_cadence, 88);
    EXPECT_EQ(g.step_cadence, 0);
    EXPECT_EQ(g.field_bits & sample_bits::kClockTime, 0u);
}

// A session of 2 km with a two-point route and profile, in UTC+2, and a frame 90 s into a window
// of 600 s.
struct FrameFixture {
    FrameFixture() {
        session.total_distance = 2000.0;
        session.file_utc_offset = 7200;
        session.route.points = {{0.0, 0.0, 0.0}, {1.0, 1.0, 600.0}};
        session.route.width = 1.0;
        session.route.height = 1.0;
        session.altitude_series.points = {{0.0, 100.0}, {2000.0, 140.0}};
        session.altitude_series.min_altitude = 100.0;
        session.altitude_series.max_altitude = 140.0;
        session.altitude_series.distance_span = 2000.0;
        sources.session = &session;
        // Valid, with 120 s of wall time, 90 s into a 600 s window; the altitude override below
        // reads the 90 and the 600.
        sources.window = ActivityWindow{true, 120.0, 90.0, 600.0};
        sources.timeline = true;
        sample.field_bits = sample_bits::kClockTime;
        // Gives weather records an instant to be near; the weather test places its record one hour
        // after it.
        sample.clock_time = 1084944600.0;
    }

    GaugeRenderItem item(GaugeKind kind) {
        GaugeRenderItem it;
        it.kind = kind;
        return it;
    }

    SessionData session;
    FrameSources sources;
    GaugeSample sample;
};

// The sample is shared by every gauge of the frame: it carries the activity's total distance
// whatever the gauges are, and the weather record a weather gauge found.
TEST(FrameSources, TheSharedSampleCarriesTotalDistanceAndWeatherForEveryGauge) {
    FrameFixture f;
    GaugeRenderItem pace = f.item(kGaugePace);
    add_frame_sources(f.sample, &pace, 1, f.sources);
    // Even a lone pace gauge brings the session's 2000 m total distance into the shared sample.
    EXPECT_NE(f.sample.field_bits & sample_bits::kTotalDistance, 0u);
    EXPECT_EQ(f.sample.total_distance, 2000.0);

    const auto records = std::make_shared<const std::vector<WeatherRecord>>(
        std::vector<WeatherRecord>{{1084944600.0 + 3600.0, 18, 64, "Clouds"}});
    f.sources.weather = records;
    std::array<GaugeRenderItem, 2> items{f.item(kGaugeWeather), f.item(kGaugeHeartRate)};
    // Only the weather item gets the condition text, but temperature and humidity go into the
    // sample both items share.
    add_frame_sources(f.sample, items.data(), items.size(), f.sources);
    EXPECT_EQ(items[0].style.weather_text, "Clouds");
    EXPECT_EQ(f.sample.temperature, 18);
    EXPECT_EQ(f.sample.humidity, 64);
    EXPECT_NE(f.sample.field_bits & sample_bits::kTemperature, 0u);
    EXPECT_NE(f.sample.field_bits & sample_bits::kHumidity, 0u);

    // Without a clock time the records have nothing to be near.
    FrameFixture g;
    g.sample.field_bits = 0;
    g.sources.weather = records;
    GaugeRenderItem weather = g.item(kGaugeWeather);
    add_frame_sources(g.sample, &weather, 1, g.sources);
    EXPECT_EQ(g.sample.field_bits & sample_bits::kTemperature, 0u);
    EXPECT_TRUE(weather.style.weather_text.empty());
}

// The altitude chart's time window is the activity window's wall time when the session's
// timeline drives it, in either effect; the route and profile are views into the session.
TEST(FrameSources, TracksAndTheAltitudeWindowComeFromTheSessionAndTheWindow) {
    FrameFixture f;
    std::array<GaugeRenderItem, 3> items{f.item(kGaugeRoute), f.item(kGaugeAltitude),
                                         f.item(kGaugeSpeed)};
    add_frame_sources(f.sample, items.data(), items.size(), f.sources);
    EXPECT_EQ(items[0].route.count, 2u);
    // Pointer equality shows the route is a view into the session's points, so the session must
    // outlive the frame's items.
    EXPECT_EQ(static_cast<const void*>(items[0].route.points), f.session.route.points.data());
    EXPECT_EQ(items[1].altitude.count, 2u);
    EXPECT_EQ(items[1].altitude.max_altitude, 140.0);
    EXPECT_TRUE(items[1].sample_override.enabled);
    EXPECT_EQ(items[1].sample_override.elapsed, 90.0);
    EXPECT_EQ(items[1].sample_override.window_length, 600.0);
    EXPECT_FALSE(items[2].sample_override.enabled);
    EXPECT_EQ(items[2].route.points, nullptr);
}

// Clock kinds: the zone's offset at the displayed instant plus the FIT clock offset less the
// activity offset; a fixed offset of 90 minutes with +0.25 s gives 5400.25 s; following the file
// gives its 7200 s.
TEST(FrameSources, ClockGaugesGetTheZoneOffsetAndTheClockAdjustment) {
    FrameFixture f;
    f.sources.clock_adjust = 0.25;
    f.sources.zone_option = 1;
    f.sources.fixed_minutes = 90;
    std::array<GaugeRenderItem, 2> items{f.item(kGaugeClockTime), f.item(kGaugeTimeDate)};
    add_frame_sources(f.sample, items.data(), items.size(), f.sources);
    // 90 minutes x 60 = 5400 s, plus the 0.25 s clock adjustment, for both clock kinds.
    EXPECT_DOUBLE_EQ(items[0].style.clock_offset_seconds, 5400.25);
    EXPECT_DOUBLE_EQ(items[1].style.clock_offset_seconds, 5400.25);
    f.sources.zone_option = 2;
    GaugeRenderItem clock = f.item(kGaugeClockTime);
    add_frame_sources(f.sample, &clock, 1, f.sources);
    // The 0.25 s adjustment is added to the file's offset too.
    EXPECT_DOUBLE_EQ(clock.style.clock_offset_seconds, 7200.25);
}

TEST(ScratchBufferPool, BuffersStackAndKeepTheirMemory) {
    // The pool belongs to the calling thread and outlives this test, so each acquire is matched by
    // a release to leave it at its starting depth.
    auto& pool = ScratchBufferPool::for_current_thread();
    const auto a = pool.acquire(64);
    const auto b = pool.acquire(32);
    EXPECT_EQ(a.index + 1, b.index);
    EXPECT_NE(a.data, b.data);
    pool.release();
    pool.release();
    // After both releases, the first slot and its memory are reused, even for a smaller request.
    const auto again = pool.acquire(16);
    EXPECT_EQ(again.index, a.index);
    EXPECT_EQ(again.data, a.data);
    pool.release();
}

} // namespace
} // namespace vtc
