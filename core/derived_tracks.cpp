/*
 * Rebuilds a series' route track, altitude track and available-field mask from its samples, and
 * places each altitude point on a wall-clock axis measured from the clock time at elapsed 0.
 * rebuild_derived_tracks drives the rest: clock_origin fixes that origin, sample_field_mask
 * accumulates field bits, altitude_point_from_sample makes each point, and edge_point interpolates
 * extra points where a pause anchor's stop or resume falls between two samples. Anchors are walked
 * once alongside the samples with a forward-only cursor, so they are expected in clock order.
 */
#include "core/derived_tracks.h"

#include "core/interpolation.h"

#include <algorithm>

namespace vtc {
namespace {

struct MaskBit {
    SampleMember member;
    int bit;
};

// Members whose public bit depends only on presence; cadence and position need extra logic in
// sample_field_mask.
constexpr MaskBit kMaskBits[] = {
    {kSpeed, VTC_FIELD_SPEED},
    {kDistance, VTC_FIELD_DISTANCE},
    {kHeartRate, VTC_FIELD_HEART_RATE},
    {kPower, VTC_FIELD_POWER},
    {kFootpodPower, VTC_FIELD_FOOTPOD_POWER},
    {kAltitude, VTC_FIELD_ALTITUDE},
    {kElevationGain, VTC_FIELD_ELEVATION_GAIN},
    {kCalories, VTC_FIELD_CALORIES},
    {kClockTime, VTC_FIELD_CLOCK_TIME},
    {kTemperature, VTC_FIELD_TEMPERATURE},
    {kVerticalOscillation, VTC_FIELD_VERTICAL_OSCILLATION},
    {kGroundContactTime, VTC_FIELD_GROUND_CONTACT_TIME},
    {kGroundContactTimePercent, VTC_FIELD_GROUND_CONTACT_TIME_PERCENT},
    {kGroundContactTimeBalance, VTC_FIELD_GROUND_CONTACT_TIME_BALANCE},
    {kVerticalRatio, VTC_FIELD_VERTICAL_RATIO},
    {kRespirationRate, VTC_FIELD_RESPIRATION_RATE},
    {kStepSpeedLoss, VTC_FIELD_STEP_SPEED_LOSS},
    {kFormPower, VTC_FIELD_FORM_POWER},
    {kAirPower, VTC_FIELD_AIR_POWER},
    {kLegSpringStiffness, VTC_FIELD_LEG_SPRING_STIFFNESS},
    {kStrideLength, VTC_FIELD_STRIDE_LENGTH},
};

// Interpolates the series at a timeline position and stamps the result with the given wall time.
VTCAltitudePointV2 edge_point(const TelemetrySeries& series, double wall, double timeline) {
    const TelemetrySample s = frame_to_sample(series, timeline);
    VTCAltitudePointV2 p{};
    p.wall_time = wall;
    p.elapsed = std::max(s.elapsed, 0.0);
    if (s.has(kAltitude)) {
        p.altitude = s.altitude;
        p.flags |= VTC_ALTITUDE_VALID;
    }
    if (s.has(kDistance)) {
        p.distance = s.distance;
        p.flags |= VTC_DISTANCE_VALID;
    }
    return p;
}

} // namespace

// ORs into mask without clearing it, so bits accumulate over many samples. Latitude and longitude
// are set together, only when has_valid_position accepts the sample.
void sample_field_mask(const TelemetrySample& sample, uint64_t& mask) {
    for (const MaskBit& m : kMaskBits) {
        if (sample.has(m.member)) {
            mask |= 1ull << m.bit;
        }
    }
    if (sample.has(kCadence)) {
        mask |= 1ull << (sample.cycling ? VTC_FIELD_CYCLING_CADENCE : VTC_FIELD_STEP_CADENCE);
    }
    if (has_valid_position(sample)) {
        mask |= (1ull << VTC_FIELD_LATITUDE) | (1ull << VTC_FIELD_LONGITUDE);
    }
}

// Clock time at elapsed 0, from the first sample with a clock: clock 1000 at elapsed 10 gives 990.
// With no clock at all the origin is 0.
double clock_origin(const std::vector<TelemetrySample>& samples) {
    for (const TelemetrySample& s : samples) {
        if (s.has(kClockTime)) {
            return s.clock_time - s.elapsed;
        }
    }
    return 0.0;
}

VTCAltitudePointV2 altitude_point_from_sample(const TelemetrySample& sample, double origin) {
    VTCAltitudePointV2 p{};
    p.elapsed = std::max(sample.elapsed, 0.0);
    if (sample.has(kAltitude)) {
        p.altitude = sample.altitude;
        p.flags |= VTC_ALTITUDE_VALID;
    }
    if (sample.has(kDistance)) {
        p.distance = sample.distance;
        p.flags |= VTC_DISTANCE_VALID;
    }
    // A sample without a clock gets origin minus origin, so 0; negatives clamp to 0.
    p.wall_time = std::max((sample.has(kClockTime) ? sample.clock_time : origin) - origin, 0.0);
    return p;
}

void rebuild_derived_tracks(TelemetrySeries& series) {
    series.route_points.clear();
    series.altitude_points.clear();
    series.available_fields = 1;
    if (series.samples.empty()) {
        series.duration = 0.0;
        series.wall_duration = 0.0;
        return;
    }
    const double o = clock_origin(series.samples);
    const std::vector<TimelineAnchor>& anchors = series.anchors;
    const TimelineAnchor* final_pause =
        !anchors.empty() && anchors.back().final ? &anchors.back() : nullptr;
    size_t cursor = 0;
    // True while the next boundary to cross is an anchor's stop; the cursor advances only after
    // that anchor's resume is crossed too.
    bool on_stop = true;
    auto& points = series.altitude_points;
    points.reserve(series.samples.size() + 2 * anchors.size() + 1);

    double c = 0.0;
    double d = 0.0;
    for (const TelemetrySample& s : series.samples) {
        sample_field_mask(s, series.available_fields);
        if (has_valid_position(s)) {
            series.route_points.push_back({s.elapsed, s.latitude, s.longitude});
        }
        VTCAltitudePointV2 p = altitude_point_from_sample(s, o);
        // With a clock, wall time never goes backwards below c; without one, elapsed stands in for
        // wall time.
        d = s.has(kClockTime) ? std::max(p.wall_time, c) : s.elapsed;
        if (final_pause && s.elapsed == final_pause->timeline) {
            d = std::max(std::min(d, final_pause->clock_at_resume - o), c);
        }
        bool handled = false;
        while (cursor < anchors.size()) {
            const TimelineAnchor& anchor = anchors[cursor];
            const double x = (on_stop ? anchor.clock_at_stop : anchor.clock_at_resume) - o;
            if (d < x) {
                break;
            }
            // A boundary in [c, d] accounts for this step's wall gap; an edge point is added only
            // strictly between the last point and d.
            if (!points.empty() && c <= x) {
                handled = true;
                if (points.back().wall_time < x && x < d) {
                    points.push_back(edge_point(series, x, anchor.timeline));
                }
            }
            if (on_stop) {
                on_stop = false;
            } else {
                on_stop = true;
                ++cursor;
            }
        }
        // Running with no boundary crossed: wall time beyond the elapsed step is held flat. Last
        // point at wall 100 and elapsed 50, this sample at elapsed 55 and d 120 give u 115, so a
        // copy sits at 115 before the point at 120.
        if (!handled && on_stop && !points.empty()) {
            const VTCAltitudePointV2 last = points.back();
            const double u = d - std::max(p.elapsed - last.elapsed, 0.0);
            if (u > last.wall_time + 1e-6) {
                VTCAltitudePointV2 held = last;
                held.wall_time = u;
                points.push_back(held);
            }
        }
        p.wall_time = d;
        points.push_back(p);
        c = d;
    }
    // A series ending inside the closing pause holds its last point until the resume clock.
    if (final_pause && series.samples.back().elapsed == final_pause->timeline &&
        d < final_pause->clock_at_resume - o) {
        VTCAltitudePointV2 held = points.back();
        held.wall_time = final_pause->clock_at_resume - o;
        points.push_back(held);
        d = held.wall_time;
    }
    series.wall_duration = std::max(d, series.duration);
}

} // namespace vtc
