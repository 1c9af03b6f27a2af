/*
 * Orders samples and checks their positions. sample_before orders by elapsed time and breaks ties
 * on clock time. Both sort_samples overloads sort in that order, the store one through
 * SampleStore::sort. has_valid_position accepts a sample only when both coordinates are present
 * and pass the range test in valid_position.
 */
#include "core/series/telemetry_series.h"

#include <algorithm>
#include <cmath>

namespace vtc {
namespace {

bool valid_position(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90.0 &&
           latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

} // namespace

bool sample_before(const TelemetrySample& a, const TelemetrySample& b) {
    if (a.elapsed != b.elapsed) {
        return a.elapsed < b.elapsed;
    }
    const bool ca = a.has(kClockTime);
    const bool cb = b.has(kClockTime);
    if (ca && cb) {
        return a.clock_time < b.clock_time;
    }
    // For equal elapsed times: if a has no clock and b has one, a comes first. If neither has a
    // clock, or only a has one, the result is false, so two clockless samples tie and the stable
    // sort keeps them in their input order.
    return !ca && cb;
}

void sort_samples(SampleStore& samples) {
    samples.sort();
}

void sort_samples(std::vector<TelemetrySample>& samples) {
    // Most series are already in order; a stable sort would still copy them all.
    if (std::is_sorted(samples.begin(), samples.end(), sample_before)) {
        return;
    }
    std::stable_sort(samples.begin(), samples.end(), sample_before);
}

bool has_valid_position(const SampleValues& s) {
    // Presence is tested first because an absent coordinate is stored as 0, and 0,0 would
    // otherwise pass as a valid position.
    return s.has(kLatitude) && s.has(kLongitude) && valid_position(s.latitude, s.longitude);
}

} // namespace vtc
