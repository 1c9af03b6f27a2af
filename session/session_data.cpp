/*
 * Turns a telemetry session handle into SessionData. It takes ownership of the handle, copies
 * route and altitude points through a count-then-copy helper, and samples the session at its start
 * and end for clock time and distance. It also judges the ride from per-sample flags. A null
 * handle becomes an error result instead, and each optional value is set only when the session
 * reports the fields it needs.
 */
#include "session/session_data.h"

#include <cmath>
#include <cstring>

namespace vtc {
namespace {

// Mask for a VTC_FIELD_* number within a sample's fields.
constexpr std::uint64_t bit(int number) {
    return std::uint64_t{1} << number;
}

// Count, then copy; a session that reports more points than announced gets a
// larger buffer, three calls at most.
template <class Point, class Count, class Copy>
bool copy_points(const VTCTelemetrySession* session, std::vector<Point>& out, Count count,
                 Copy copy) {
    out.clear();
    std::uint64_t capacity = count(session);
    // No points counts as success, with an empty vector.
    if (capacity == 0) {
        return true;
    }
    for (int call = 0; call < 3; ++call) {
        // A reported count too large for a vector ends in failure.
        if (capacity > out.max_size()) {
            break;
        }
        // Each try starts from a zeroed buffer of the current capacity.
        out.assign(static_cast<std::size_t>(capacity), Point{});
        std::uint64_t reported = 0;
        VTCError error{};
        const bool ok = copy(session, out.data(), capacity, &reported, &error);
        // A count that fits is final: the copy stands or falls with ok, and the vector shrinks to
        // what was copied.
        if (reported <= capacity) {
            if (!ok) {
                break;
            }
            out.resize(static_cast<std::size_t>(reported));
            return true;
        }
        // When more points are reported than the buffer holds, the next try uses the reported
        // count and ok is ignored. For example, 100 announced and 120 reported gives a second call
        // with room for 120.
        capacity = reported;
    }
    // Reached when the count still grows after three calls or a copy fails.
    out.clear();
    return false;
}

// Stored samples lie at most a second apart, so their count stands for time.
bool mostly_cycling(const VTCTelemetrySession* session) {
    const std::uint64_t count = vtc_series_sample_count_v1(session);
    std::uint64_t with_data = 0;
    std::uint64_t cycling = 0;
    VTCSeriesSample sample{};
    // Counting stops at the first sample that fails to copy.
    for (std::uint64_t i = 0; i < count && vtc_series_copy_sample_v1(session, i, &sample); ++i) {
        // Gap samples are left out of both counts.
        if ((sample.extra_flags & VTC_EXTRA_GAP) != 0) {
            continue;
        }
        ++with_data;
        cycling += (sample.extra_flags & VTC_EXTRA_CYCLING) != 0 ? 1 : 0;
    }
    // The test is strictly more than half: 5 cycling samples out of 10 with data is not a ride,
    // and no data at all is not a ride either.
    return cycling > with_data / 2;
}

} // namespace

bool copy_route_points(const VTCTelemetrySession* session, std::vector<VTCRoutePoint>& out) {
    return copy_points(session, out, vtc_session_route_point_count_v1,
                       vtc_session_copy_route_points_v1);
}

bool copy_altitude_points(const VTCTelemetrySession* session,
                          std::vector<VTCAltitudePointV2>& out) {
    return copy_points(session, out, vtc_session_altitude_point_count_v1,
                       vtc_session_copy_altitude_points_v2);
}

SessionLoadResult build_session_data(VTCTelemetrySession* handle, const VTCError& error,
                                     std::shared_ptr<const std::vector<std::uint8_t>> fit_bytes) {
    SessionLoadResult result;
    if (handle == nullptr) {
        // Falls back to 100 when the error carries no code.
        result.code = error.code != 0 ? error.code : 100;
        // The message buffer need not hold a terminating zero, so its length is bounded by its
        // size.
        const std::size_t length = strnlen(error.message, sizeof(error.message));
        result.message =
            length != 0 ? std::string(error.message, length) : "FIT could not be loaded.";
        return result;
    }
    // The session is released when the last shared_ptr owning it is destroyed.
    std::shared_ptr<VTCTelemetrySession> session(handle, vtc_session_release_v1);
    auto data = std::make_shared<SessionData>();
    data->session = session;
    data->fit_bytes = std::move(fit_bytes);
    data->duration = vtc_session_duration_v1(handle);
    data->available_fields = vtc_session_available_fields_v1(handle);
    data->ride = mostly_cycling(handle);
    data->wall_duration = vtc_session_wall_duration_v1(handle);

    {
        VTCSampleV2 sample{};
        VTCError sample_error{};
        if (vtc_session_sample_v2(handle, 0.0, &sample, &sample_error) &&
            (sample.fields & bit(VTC_FIELD_CLOCK_TIME)) != 0 && std::isfinite(sample.clock_time)) {
            // Clock time at elapsed 0 is the sample's clock minus its own time; for example,
            // 1000.5 and 0.5 give 1000.
            data->start_clock_time = sample.clock_time - sample.time;
        }
    }
    {
        std::int32_t offset = 0;
        if (vtc_session_file_utc_offset_v1(handle, &offset)) {
            data->file_utc_offset = offset;
        }
    }
    {
        VTCSampleV2 sample{};
        VTCError sample_error{};
        // The distance sampled at the end of the session gives the total.
        if (vtc_session_sample_v2(handle, data->duration, &sample, &sample_error) &&
            (sample.fields & bit(VTC_FIELD_DISTANCE)) != 0) {
            data->total_distance = sample.distance;
        }
    }

    std::vector<VTCRoutePoint> route;
    if (copy_route_points(handle, route) && !route.empty()) {
        data->route = build_route_path(route.data(), route.size());
        VTCSampleV3 sample{};
        VTCError sample_error{};
        const std::uint64_t needed =
            bit(VTC_FIELD_LATITUDE) | bit(VTC_FIELD_LONGITUDE) | bit(VTC_FIELD_CLOCK_TIME);
        // The position and clock at the first route point are kept only when all three fields are
        // present.
        if (vtc_session_sample_v3(handle, route.front().elapsed, &sample, &sample_error) &&
            (sample.fields & needed) == needed) {
            data->first_position =
                SessionData::PositionFix{sample.latitude, sample.longitude, sample.clock_time};
        }
    }

    if (copy_altitude_points(handle, data->altitude_points) && !data->altitude_points.empty()) {
        std::vector<AltitudeSeries::Point> pairs;
        pairs.reserve(data->altitude_points.size());
        for (const auto& row : data->altitude_points) {
            // Only rows with both a valid altitude and a valid distance enter the series.
            if ((row.flags & VTC_ALTITUDE_VALID) != 0 && (row.flags & VTC_DISTANCE_VALID) != 0) {
                pairs.push_back({row.distance, row.altitude});
            }
        }
        data->altitude_series =
            build_altitude_series(pairs.data(), pairs.size(), data->total_distance.value_or(0.0));
    }

    result.data = std::move(data);
    return result;
}

} // namespace vtc
