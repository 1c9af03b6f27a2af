#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "session/session_data.h"

namespace vtc {
namespace {

TEST(RoutePath, CrossesTheAntimeridianContinuously) {
    const std::vector<VTCRoutePoint> points = {{0, 10.0, 179.9}, {10, 10.1, -179.9}};
    const RoutePath path = build_route_path(points.data(), points.size());
    ASSERT_EQ(path.points.size(), 2u);
    // 0.2 degrees of longitude apart, not 359.8.
    const double k = std::cos(10.05 * 0.017453292519943295);
    EXPECT_DOUBLE_EQ(path.width, 1.0);
    EXPECT_NEAR(path.height, 0.1 / (0.2 * k), 1e-9);
    EXPECT_LT(path.points[0].x, path.points[1].x);
}

TEST(RoutePath, NorthSouthLineAndDegenerateInput) {
    const std::vector<VTCRoutePoint> north = {{0, 0.0, 0.0}, {10, 0.01, 0.0}};
    const RoutePath path = build_route_path(north.data(), north.size());
    EXPECT_EQ(path.width, 0);
    EXPECT_EQ(path.height, 1);
    ASSERT_EQ(path.points.size(), 2u);
    EXPECT_DOUBLE_EQ(path.points[0].x, 0.5);
    EXPECT_DOUBLE_EQ(path.points[0].y, 0);
    EXPECT_DOUBLE_EQ(path.points[1].x, 0.5);
    EXPECT_DOUBLE_EQ(path.points[1].y, 1);
    EXPECT_EQ(path.points[1].time, 10);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<VTCRoutePoint>> empty_cases = {
        {},
        {{0, 1, 1}},
        {{0, 1, 1}, {5, 1, 1}, {9, 1, 1}},
        {{0, 1, 1}, {nan, 2, 2}},
    };
    for (const auto& points : empty_cases) {
        const RoutePath none = build_route_path(points.data(), points.size());
        EXPECT_TRUE(none.points.empty());
        EXPECT_EQ(none.width, 0);
        EXPECT_EQ(none.height, 0);
    }
    EXPECT_TRUE(build_route_path(nullptr, 5).points.empty());
}

TEST(RoutePath, DownSamplesKeepingBothEnds) {
    std::vector<VTCRoutePoint> points;
    for (int i = 0; i < 4097; ++i) {
        points.push_back({static_cast<double>(i), 0.001 * i, 0.002 * i});
    }
    const RoutePath path = build_route_path(points.data(), points.size());
    ASSERT_EQ(path.points.size(), 4096u);
    EXPECT_EQ(path.points.front().time, 0);
    EXPECT_EQ(path.points.back().time, 4096);
}

TEST(AltitudeSeries, FlatTailDuplicatesAndGoingBack) {
    const std::vector<AltitudeSeries::Point> points = {
        {0, 10}, {50, 15}, {50.0000005, 16}, {40, 99}, {100, 20}};
    const AltitudeSeries series = build_altitude_series(points.data(), points.size(), 150);
    ASSERT_EQ(series.points.size(), 4u);
    EXPECT_EQ(series.points[1].altitude, 16);
    EXPECT_EQ(series.points[3].distance, 150);
    EXPECT_EQ(series.points[3].altitude, 20);
    EXPECT_EQ(series.distance_span, 150);
    EXPECT_EQ(series.min_altitude, 10);
    EXPECT_EQ(series.max_altitude, 20);

    const AltitudeSeries no_total = build_altitude_series(points.data(), points.size(), 0);
    EXPECT_EQ(no_total.distance_span, 100);
    EXPECT_EQ(no_total.points.size(), 3u);
}

TEST(AltitudeSeries, RefusesBadTotalsAndKeepsExtremesWhenDownSampling) {
    const std::vector<AltitudeSeries::Point> two = {{0, 10}, {100, 20}};
    for (const double total : {std::numeric_limits<double>::quiet_NaN(), -1.0,
                               std::numeric_limits<double>::infinity()}) {
        const AltitudeSeries series = build_altitude_series(two.data(), two.size(), total);
        EXPECT_TRUE(series.points.empty());
        EXPECT_EQ(series.distance_span, 0);
    }
    std::vector<AltitudeSeries::Point> many;
    for (int i = 0; i < 10000; ++i) {
        many.push_back({static_cast<double>(i), i == 4321 ? -50.0 : (i == 777 ? 900.0 : 100.0)});
    }
    const AltitudeSeries series = build_altitude_series(many.data(), many.size(), 0);
    EXPECT_EQ(series.points.size(), 4096u);
    EXPECT_EQ(series.min_altitude, -50);
    EXPECT_EQ(series.max_altitude, 900);
    EXPECT_EQ(series.points.back().distance, 9999);
}

} // namespace
} // namespace vtc
