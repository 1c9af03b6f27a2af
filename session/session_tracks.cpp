/*
 * Prepares the route and the elevation profile for drawing. Non-finite values are dropped, and at
 * most 4096 points are kept, picked evenly through pick_index. build_route_path unwraps longitudes
 * across the antimeridian and projects the route into a unit square that keeps its aspect ratio.
 * build_altitude_series drops distances that go backwards and merges near-duplicates before
 * measuring the altitude range.
 */
#include <algorithm>
#include <cmath>

#include "session/session_data.h"

namespace vtc {
namespace {

constexpr std::size_t kMaxTrackPoints = 4096;

// Index of the i-th of 4096 evenly spread picks among `count` points; the
// first and the last point are always picked.
std::size_t pick_index(std::size_t i, std::size_t count) {
    // 8191 points give step 8190 / 4095 = 2, so pick i is point 2i and pick 4095 is point 8190,
    // the last; the clamps keep rounding inside the array.
    const double step = static_cast<double>(count - 1) / static_cast<double>(kMaxTrackPoints - 1);
    const long long index = std::llround(static_cast<double>(i) * step);
    return std::min(static_cast<std::size_t>(std::max(index, 0LL)), count - 1);
}

} // namespace

RoutePath build_route_path(const VTCRoutePoint* points, std::size_t count) {
    RoutePath result;
    if (points == nullptr || count < 2) {
        return result;
    }
    struct Kept {
        double time;
        double latitude;
        double longitude;
    };
    std::vector<Kept> kept;
    const std::size_t picks = std::min(count, kMaxTrackPoints);
    kept.reserve(picks);
    double min_lat = 0, max_lat = 0, min_lon = 0, max_lon = 0;
    for (std::size_t i = 0; i < picks; ++i) {
        // Above 4096 points the picks are made before filtering, so a non-finite pick lowers the
        // count instead of being replaced by a neighbour.
        const VTCRoutePoint& p = points[count <= kMaxTrackPoints ? i : pick_index(i, count)];
        if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude) ||
            !std::isfinite(p.elapsed)) {
            continue;
        }
        // remainder brings the longitude into [-180, 180], and each later one is shifted by whole
        // turns to within 180 degrees of the previous, so 179 followed by -179 becomes 179 then
        // 181 and the route stays continuous.
        double longitude = std::remainder(p.longitude, 360.0);
        if (!kept.empty()) {
            const double previous = kept.back().longitude;
            longitude = std::remainder(longitude - previous, 360.0) + previous;
        }
        if (kept.empty()) {
            min_lat = max_lat = p.latitude;
            min_lon = max_lon = longitude;
        } else {
            min_lat = std::min(min_lat, p.latitude);
            max_lat = std::max(max_lat, p.latitude);
            min_lon = std::min(min_lon, longitude);
            max_lon = std::max(max_lon, longitude);
        }
        kept.push_back({p.elapsed, p.latitude, longitude});
    }
    if (kept.size() < 2) {
        return result;
    }
    // East-west degrees are scaled by the cosine of the mean latitude (degrees times pi/180), so
    // both spans are in comparable units; the floor at 0 stops a negative cosine from mirroring
    // the route.
    const double k = std::max(0.0, std::cos((max_lat + min_lat) * 0.5 * 0.017453292519943295));
    const double height_span = max_lat - min_lat;
    const double width_span = (max_lon - min_lon) * k;
    // The larger span maps to 1 and the smaller is centred: a height span of 0.02 and a width span
    // of 0.01 give height 1, width 0.5 and x0 0.25.
    const double span = std::max(height_span, width_span);
    if (!std::isfinite(span) || span < 1e-9) {
        return result;
    }
    result.width = width_span / span;
    result.height = height_span / span;
    const double x0 = (1.0 - result.width) * 0.5;
    const double y0 = (1.0 - result.height) * 0.5;
    result.points.reserve(kept.size());
    for (const Kept& p : kept) {
        result.points.push_back(
            {(p.longitude - min_lon) * k / span + x0, (p.latitude - min_lat) / span + y0, p.time});
    }
    return result;
}

AltitudeSeries build_altitude_series(const AltitudeSeries::Point* points, std::size_t count,
                                     double total_distance) {
    AltitudeSeries result;
    if (points == nullptr || count < 2 || !std::isfinite(total_distance) || total_distance < 0) {
        return result;
    }
    std::vector<AltitudeSeries::Point> work;
    work.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const AltitudeSeries::Point& p = points[i];
        if (!std::isfinite(p.distance) || !std::isfinite(p.altitude) || p.distance < 0) {
            continue;
        }
        if (!work.empty()) {
            // Samples going backwards are skipped; one within 1e-6 m of the last kept point
            // replaces it, so the later sample at that distance wins.
            if (p.distance < work.back().distance) {
                continue;
            }
            if (p.distance - work.back().distance <= 1e-6) {
                work.back() = p;
                continue;
            }
        }
        work.push_back(p);
    }
    if (work.size() < 2) {
        return result;
    }
    // The profile reaches at least the session's total distance; when that lies beyond the last
    // sample, a flat point at the last altitude extends it.
    const double span = std::max(work.back().distance, total_distance);
    if (!(span > 0)) {
        return result;
    }
    if (span - work.back().distance > 1e-6) {
        work.push_back({span, work.back().altitude});
    }
    // The range is measured before down-sampling, so a peak missed by the picks still sets the
    // scale.
    const auto [lowest, highest] =
        std::minmax_element(work.begin(), work.end(),
                            [](const auto& a, const auto& b) { return a.altitude < b.altitude; });
    result.min_altitude = lowest->altitude;
    result.max_altitude = highest->altitude;
    result.distance_span = span;
    if (work.size() > kMaxTrackPoints) {
        result.points.reserve(kMaxTrackPoints);
        for (std::size_t i = 0; i < kMaxTrackPoints; ++i) {
            result.points.push_back(work[pick_index(i, work.size())]);
        }
    } else {
        result.points = std::move(work);
    }
    return result;
}

} // namespace vtc
