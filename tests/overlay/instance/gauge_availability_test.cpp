// Which gauges automatic selection switches on for a session's prepared data: the route and the
// altitude chart need a line (two points), distance progress a usable total distance.

#include "overlay/instance/gauge_availability.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace vtc {
namespace {

// Gauge identifiers as gauge_available_in_session takes them, for the route, altitude chart and
// distance progress gauges.
constexpr std::int32_t kRoute = 19;
constexpr std::int32_t kAltitude = 20;
constexpr std::int32_t kDistanceProgress = 22;

TEST(GaugeAvailability, TrackGaugesNeedALineAndProgressATotal) {
    struct Case {
        int route_points;
        int profile_points;
        std::optional<double> total;
        bool route;
        bool altitude;
        bool progress;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row gives route points, profile points and total distance, then the expected
    // availability of route, altitude and progress. For example, {2, 1, nan} turns the route on
    // (two points), leaves the altitude off (one point) and progress off (NaN total). Only the
    // last row's 0.5 passes, so zero, negative, NaN, infinite and absent totals are all refused.
    const Case cases[] = {
        {0, 0, std::nullopt, false, false, false}, {1, 1, 0.0, false, false, false},
        {2, 1, nan, true, false, false},           {1, 2, inf, false, true, false},
        {2, 2, -5.0, true, true, false},           {3, 3, 0.5, true, true, true},
    };
    for (const Case& c : cases) {
        SessionData session;
        // Only the number of points matters here; resize fills them with default values.
        session.route.points.resize(static_cast<std::size_t>(c.route_points));
        session.altitude_series.points.resize(static_cast<std::size_t>(c.profile_points));
        session.total_distance = c.total;
        // Rows have no name, so failures are labelled with their point counts.
        SCOPED_TRACE(testing::Message() << c.route_points << " route points, " << c.profile_points
                                        << " profile points");
        EXPECT_EQ(gauge_available_in_session(kRoute, session), c.route);
        EXPECT_EQ(gauge_available_in_session(kAltitude, session), c.altitude);
        EXPECT_EQ(gauge_available_in_session(kDistanceProgress, session), c.progress);
    }
}

} // namespace
} // namespace vtc
