/*
 * Derives three things from a series' stored samples: a bitmask of the fields it carries, a route
 * of valid positions, and an altitude table that maps wall-clock time to timeline time.
 * rebuild_derived_tracks drives the work. It clears both tracks, folds each sample's presence bits
 * into the mask through kMaskBits, and copies the valid positions. It then walks the samples with
 * walk_altitude_points, which adds edge points at each pause's stop and resume, plus held points
 * where the clock ran ahead of the timeline. Wall times are measured from clock_origin, the clock
 * reading that the first clocked sample implies for timeline zero.
 */
#include "core/pipeline/derived_tracks.h"

#include "core/sampling/interpolation.h"

#include <algorithm>

namespace vtc {
namespace {

struct MaskBit {
    SampleMember member;
    int bit;
};

// Each member's presence bit maps to one field bit. Cadence and position are absent because their
// bits depend on the cycling flag and on a position check, which the callers handle.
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

// The field bits that follow from presence alone.
uint64_t presence_mask(uint32_t present) {
    uint64_t mask = 0;
    for (const MaskBit& m : kMaskBits) {
        // present is indexed by member number, so every member listed above must be below 32.
        if ((present >> m.member) & 1u) {
            mask |= 1ull << m.bit;
        }
    }
    return mask;
}

VTCAltitudePointV2 edge_point(const TelemetrySeries& series, double wall, double timeline) {
    // The values are interpolated at the anchor's timeline position, while the point takes the
    // given wall time, so an edge repeats the values in force when the clock stopped or resumed.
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

VTCAltitudePointV2 point_of(const SampleStore& s, size_t i, double origin) {
    VTCAltitudePointV2 p{};
    p.elapsed = std::max(s.elapsed(i), 0.0);
    if (s.has(i, kAltitude)) {
        p.altitude = s.value(i, field::altitude);
        p.flags |= VTC_ALTITUDE_VALID;
    }
    if (s.has(i, kDistance)) {
        p.distance = s.value(i, field::distance);
        p.flags |= VTC_DISTANCE_VALID;
    }
    // Without a clock time the origin stands in, giving wall time 0; walk_altitude_points replaces
    // that with the elapsed time.
    const double clock = s.has(i, kClockTime) ? s.value(i, field::clock_time) : origin;
    p.wall_time = std::max(clock - origin, 0.0);
    return p;
}

// The wall-time/timeline table, handed point by point to `emit`, which also answers with the
// last point emitted. Returns the wall time reached.
template <class Emit, class Last>
double walk_altitude_points(const TelemetrySeries& series, double o, Emit emit, Last last,
                            bool& empty) {
    const SampleStore& s = series.samples;
    const std::vector<TimelineAnchor>& anchors = series.anchors;
    const TimelineAnchor* final_pause =
        !anchors.empty() && anchors.back().final ? &anchors.back() : nullptr;
    // cursor selects the pause anchor, and on_stop says whether its stop or its resume edge comes
    // next; c holds the wall time of the previous sample and d that of the current one.
    size_t cursor = 0;
    bool on_stop = true;
    double c = 0.0;
    double d = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        VTCAltitudePointV2 p = point_of(s, i, o);
        const double elapsed = s.elapsed(i);
        // Clocked samples never go back in wall time; unclocked samples take their timeline time
        // instead.
        d = s.has(i, kClockTime) ? std::max(p.wall_time, c) : elapsed;
        // A sample sitting on the final pause is held no later than the resume clock, and no
        // earlier than the previous sample, so the closing held point after the loop lands on the
        // resume time.
        if (final_pause && elapsed == final_pause->timeline) {
            d = std::max(std::min(d, final_pause->clock_at_resume - o), c);
        }
        bool handled = false;
        // Every edge already reached by d is consumed, stop then resume, so one sample step can
        // pass a whole pause. An edge point is emitted only when it falls strictly between the
        // last point and d, so it never duplicates a sample point.
        while (cursor < anchors.size()) {
            const TimelineAnchor& anchor = anchors[cursor];
            const double x = (on_stop ? anchor.clock_at_stop : anchor.clock_at_resume) - o;
            if (d < x) {
                break;
            }
            if (!empty && c <= x) {
                handled = true;
                if (last().wall_time < x && x < d) {
                    emit(edge_point(series, x, anchor.timeline));
                }
            }
            if (on_stop) {
                on_stop = false;
            } else {
                on_stop = true;
                ++cursor;
            }
        }
        // Outside a pause, and when no edge was emitted, a clock jump larger than the timeline
        // step first gets a copy of the previous point at d minus that step. For example, previous
        // wall 10 and elapsed 10 to 11 with wall 20 give u = 19, so the old values hold until 19
        // and the new point sits at 20.
        if (!handled && on_stop && !empty) {
            const VTCAltitudePointV2 previous = last();
            const double u = d - std::max(p.elapsed - previous.elapsed, 0.0);
            if (u > previous.wall_time + 1e-6) {
                VTCAltitudePointV2 held = previous;
                held.wall_time = u;
                emit(held);
            }
        }
        p.wall_time = d;
        emit(p);
        empty = false;
        c = d;
    }
    // When the series ends on the final pause, one more held point extends the table to its resume
    // time.
    if (final_pause && s.elapsed(s.size() - 1) == final_pause->timeline &&
        d < final_pause->clock_at_resume - o) {
        VTCAltitudePointV2 held = last();
        held.wall_time = final_pause->clock_at_resume - o;
        emit(held);
        d = held.wall_time;
    }
    return d;
}

} // namespace

void sample_field_mask(const TelemetrySample& sample, uint64_t& mask) {
    mask |= presence_mask(sample.present);
    if (sample.has(kCadence)) {
        mask |= 1ull << (sample.cycling ? VTC_FIELD_CYCLING_CADENCE : VTC_FIELD_STEP_CADENCE);
    }
    if (has_valid_position(sample)) {
        mask |= (1ull << VTC_FIELD_LATITUDE) | (1ull << VTC_FIELD_LONGITUDE);
    }
}

namespace {

// The field mask of all samples, and how many have a valid position.
uint64_t field_mask_and_positions(const SampleStore& s, size_t& positions) {
    // Presence bits are ORed over all samples. Step and cycling cadence are tracked apart because
    // each sample picks one of them by its own cycling flag.
    uint32_t present = 0;
    bool step_cadence = false;
    bool cycling_cadence = false;
    positions = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const uint32_t p = s.present(i);
        present |= p;
        if ((p >> kCadence) & 1u) {
            (s.cycling(i) ? cycling_cadence : step_cadence) = true;
        }
        positions += has_valid_position(s, i) ? 1 : 0;
    }
    const bool position = positions > 0;
    uint64_t mask = presence_mask(present);
    if (step_cadence) {
        mask |= 1ull << VTC_FIELD_STEP_CADENCE;
    }
    if (cycling_cadence) {
        mask |= 1ull << VTC_FIELD_CYCLING_CADENCE;
    }
    if (position) {
        mask |= (1ull << VTC_FIELD_LATITUDE) | (1ull << VTC_FIELD_LONGITUDE);
    }
    return mask;
}

} // namespace

uint64_t samples_field_mask(const SampleStore& s) {
    size_t positions = 0;
    return field_mask_and_positions(s, positions);
}

double clock_origin(const SampleStore& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples.has(i, kClockTime)) {
            // The clock time minus the elapsed time is the clock reading at timeline zero; for
            // example, clock 1000 at elapsed 5 gives 995.
            return samples.value(i, field::clock_time) - samples.elapsed(i);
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
    // The same point rule as point_of, applied to a lone sample.
    p.wall_time = std::max((sample.has(kClockTime) ? sample.clock_time : origin) - origin, 0.0);
    return p;
}

void rebuild_derived_tracks(TelemetrySeries& series) {
    series.route_points.clear();
    series.altitude_points.clear();
    // Bit 0 is set on every rebuild, before any sample bits are added.
    series.available_fields = 1;
    const SampleStore& s = series.samples;
    if (s.empty()) {
        series.duration = 0.0;
        series.wall_duration = 0.0;
        return;
    }
    size_t routes = 0;
    series.available_fields |= field_mask_and_positions(s, routes);

    // Both tracks are sized once: the route by the count above, the table by its usual size
    // (one point per sample and two per pause), walked again at its exact size when more.
    series.route_points.shrink_to_fit();
    series.route_points.reserve(routes);
    for (size_t i = 0; i < s.size(); ++i) {
        if (has_valid_position(s, i)) {
            series.route_points.push_back(
                {s.elapsed(i), s.value(i, field::latitude), s.value(i, field::longitude)});
        }
    }

    const double o = clock_origin(s);
    auto& points = series.altitude_points;
    // One point per sample, two per pause and one closing point; for example, 100 samples and 3
    // anchors reserve 107 points.
    const size_t usual = s.size() + 2 * series.anchors.size() + 1;
    points.shrink_to_fit();
    points.reserve(usual);
    const auto walk = [&] {
        bool empty = true;
        return walk_altitude_points(
            series, o, [&](const VTCAltitudePointV2& p) { points.push_back(p); },
            [&]() { return points.back(); }, empty);
    };
    double d = walk();
    // When held points push the count past the estimate, the vector is released and the same
    // deterministic walk reruns into a buffer of exactly that count, so the second walk fits
    // without growing.
    if (points.size() > usual) {
        const size_t exact = points.size();
        std::vector<VTCAltitudePointV2>().swap(points);
        points.reserve(exact);
        d = walk();
    }
    // The wall duration is never shorter than the timeline duration.
    series.wall_duration = std::max(d, series.duration);
}

} // namespace vtc
