// One loaded activity, shared read-only by every effect instance that shows
// it: the core's session handle plus what the effects need on every frame,
// with the route and the elevation profile prepared once for drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/vtc_core.h"

namespace vtc {

// The route projected into the unit square, at most 4096 points.
struct RoutePath {
    struct Point {
        double x = 0.0;    // 0..1, growing eastwards
        double y = 0.0;    // 0..1, growing northwards
        double time = 0.0; // timeline seconds
    };
    std::vector<Point> points;
    double width = 0.0;  // extent in the unit square; the larger of the two is 1
    double height = 0.0; // both 0 for an empty path
};

// Elevation over distance, at most 4096 points in increasing distance.
struct AltitudeSeries {
    struct Point {
        double distance = 0.0; // metres
        double altitude = 0.0; // metres
    };
    std::vector<Point> points;
    double min_altitude = 0.0; // over every point before down-sampling
    double max_altitude = 0.0;
    double distance_span = 0.0; // metres the profile spans
};

struct SessionData {
    struct PositionFix {
        double latitude = 0.0;   // degrees
        double longitude = 0.0;  // degrees
        double clock_time = 0.0; // Unix seconds
    };

    std::shared_ptr<VTCTelemetrySession> session; // released with vtc_session_release_v1
    std::shared_ptr<const std::vector<std::uint8_t>> fit_bytes; // loads by content only
    double duration = 0.0;                                      // timeline seconds
    std::optional<double> start_clock_time;                     // Unix seconds at timeline time 0
    std::optional<std::int32_t> file_utc_offset;                // seconds
    std::uint64_t available_fields = 0;                         // VTC_FIELD_* bits
    std::optional<double> total_distance;                       // metres at the end of the timeline
    RoutePath route;
    double wall_duration = 0.0;                      // seconds, pauses included
    std::vector<VTCAltitudePointV2> altitude_points; // the wall-time/timeline table
    AltitudeSeries altitude_series;
    std::optional<PositionFix> first_position;
    // Most of its samples that carry data belong to a cycling session: one answer for the whole
    // activity, so a multisport file is a ride when its bike legs take most of its time.
    bool ride = false;
};

// The answer of a session load. Codes follow VTCError: 0 success, 1 argument,
// 2 file unavailable, 3 file unreadable, 4 validation failed, 100 other; any
// other value is the core's own code for the FIT.
struct SessionLoadResult {
    std::shared_ptr<const SessionData> data; // null on every failure
    std::int32_t code = 0;
    std::string message; // English; empty on success
    std::uint64_t generation = 0;

    SessionLoadResult() = default;
    SessionLoadResult(std::int32_t result_code, std::string result_message)
        : code(result_code), message(std::move(result_message)) {}
};

// Builds the shared data of a freshly created handle, whose reference passes
// to this function. A null handle gives the error's code and message.
SessionLoadResult build_session_data(VTCTelemetrySession* handle, const VTCError& error,
                                     std::shared_ptr<const std::vector<std::uint8_t>> fit_bytes);

bool copy_route_points(const VTCTelemetrySession* session, std::vector<VTCRoutePoint>& out);
bool copy_altitude_points(const VTCTelemetrySession* session, std::vector<VTCAltitudePointV2>& out);

RoutePath build_route_path(const VTCRoutePoint* points, std::size_t count);
// `total_distance` in metres, 0 when the session has none.
AltitudeSeries build_altitude_series(const AltitudeSeries::Point* points, std::size_t count,
                                     double total_distance);

} // namespace vtc
