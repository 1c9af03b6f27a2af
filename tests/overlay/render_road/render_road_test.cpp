#include "overlay/render_road/render_road.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vtc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ActivityWindow, FollowsHostTimeClipStartAndTrims) {
    struct Case {
        double time, rate, host, clip, trim_start, trim_end, duration;
        bool valid;
        double wall, since, length;
    };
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
        if (c.valid) {
            EXPECT_DOUBLE_EQ(w.wall, c.wall);
            EXPECT_DOUBLE_EQ(w.since_window_start, c.since);
            EXPECT_DOUBLE_EQ(w.window_length, c.length);
        }
    }
}

TEST(ClockZone, FixedMenuFileAndComputerOffsets) {
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(0, 1, 900, std::nullopt), 840 * 60.0);
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(0, 1, -800, std::nullopt), -720 * 60.0);
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(0, 2, 0, 3600), 3600.0);
    const char* saved = std::getenv("TZ");
    const std::string saved_tz = saved != nullptr ? saved : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2024-05-18 05:30 UTC is summer time in Berlin.
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(1716010200.0, 2, 0, std::nullopt), 7200.0);
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(1716010200.0, 2, 0, 60000), 7200.0);
    EXPECT_DOUBLE_EQ(clock_zone_offset_seconds(1704067200.0, 0, 0, 3600), 3600.0);
    EXPECT_DOUBLE_EQ(local_utc_offset_seconds(1e300), 0.0);
    EXPECT_DOUBLE_EQ(local_utc_offset_seconds(kNaN), 0.0);
    if (saved != nullptr) {
        ::setenv("TZ", saved_tz.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ProjectPixelRect, ScalesAndRefusesUnusableFrames) {
    RenderRect r;
    ASSERT_TRUE(project_pixel_rect(1920, 1080, 0, 0, 0.5, 0.5, 1, r));
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(r.y1, 0);
    EXPECT_EQ(r.x2, 960);
    EXPECT_EQ(r.y2, 540);
    ASSERT_TRUE(project_pixel_rect(1920, 1080, 10, 20, 1, 1, 2, r));
    EXPECT_EQ(r.x1, 5);
    EXPECT_EQ(r.x2, 965);
    EXPECT_EQ(r.y1, 20);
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
    EXPECT_EQ(v.top, pixels.data() + 9 * 16);
    EXPECT_EQ(v.stride, -16);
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
    EXPECT_GE(none.x1, none.x2);
}

TEST(NearestWeather, TiesGoToTheEarlierRecordWithinSixHours) {
    const std::vector<WeatherRecord> records{{1000, 10, 50, "a"}, {4600, 12, 55, "b"}};
    EXPECT_EQ(nearest_weather_record(records, 2800)->condition, "a");
    EXPECT_EQ(nearest_weather_record(records, 2801)->condition, "b");
    EXPECT_EQ(nearest_weather_record(records, 0)->condition, "a");
    EXPECT_EQ(nearest_weather_record(records, 4600 + 21600)->condition, "b");
    EXPECT_EQ(nearest_weather_record(records, 4600 + 21601), nullptr);
    EXPECT_EQ(nearest_weather_record(records, kNaN), nullptr);
    EXPECT_EQ(nearest_weather_record({}, 0), nullptr);
}

TEST(GaugeSample, CadenceGoesWhereTheFieldSaysAndClockFollowsWallTime) {
    VTCSampleV6 s{};
    s.fields = (1ull << 6) | (1ull << 5);
    s.cadence = 88;
    s.heart_rate = 150;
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

TEST(ScratchBufferPool, BuffersStackAndKeepTheirMemory) {
    auto& pool = ScratchBufferPool::for_current_thread();
    const auto a = pool.acquire(64);
    const auto b = pool.acquire(32);
    EXPECT_EQ(a.index + 1, b.index);
    EXPECT_NE(a.data, b.data);
    pool.release();
    pool.release();
    const auto again = pool.acquire(16);
    EXPECT_EQ(again.index, a.index);
    EXPECT_EQ(again.data, a.data);
    pool.release();
}

} // namespace
} // namespace vtc
