/*
 * Interpolates a telemetry series at any timeline second into a frame, field by field.
 * interpolate_frame finds the samples around t with first_after and works out the weight w of t
 * between them. Each field then gets its own rule: a linear blend through lerp_optional, the
 * nearer sample through nearest, a blend that can cross the antimeridian in position, separate
 * rules for cadence and the clock, and the series' calorie points through calories_at. Steps
 * longer than 30 s, or steps touching a gap, give a frame with no data that still carries a clock
 * time. CaloriesWalk does the calorie lookup for rising times without a fresh binary search on
 * each call.
 */
#include "core/interpolation.h"

#include <algorithm>
#include <cmath>

namespace vtc {
namespace {

// Steps between samples longer than this are not bridged; the frame inside them has no data.
constexpr double kLongStep = 30.0;

template <class T>
void nearest(SampleValues& out, const SampleValues& a, const SampleValues& b, double w,
             Member<T> m) {
    // The nearer sample wins, and b wins from w = 0.5 on; if the nearer sample lacks the field,
    // the other one's value is used.
    const SampleValues& first = w < 0.5 ? a : b;
    const SampleValues& second = w < 0.5 ? b : a;
    if (first.has(m.bit)) {
        put(out, m, first.*(m.value));
    } else if (second.has(m.bit)) {
        put(out, m, second.*(m.value));
    }
}

void linear(SampleValues& out, const SampleValues& a, const SampleValues& b, double w,
            Member<double> m) {
    // Blends when both samples have the field, else takes the one that is present, or nothing.
    assign(out, m, lerp_optional(get(a, m), get(b, m), w));
}

void position(SampleValues& out, const SampleValues& a, const SampleValues& b, double w) {
    const bool va = has_valid_position(a);
    const bool vb = has_valid_position(b);
    if (va && vb) {
        const double lat = a.latitude + w * (b.latitude - a.latitude);
        const double d = b.longitude - a.longitude;
        // At w = 1 the end longitude is taken exactly, with no rounding drift.
        double lon = w >= 1.0 ? b.longitude : a.longitude + w * d;
        // Longitudes more than 180 degrees apart are blended across the antimeridian: remainder
        // gives the shorter signed difference and wraps the result into [-180, 180]. Example:
        // going from 170 to -170 at w = 0.25, d = -340, the shorter difference is 20, and the
        // result is 175.
        if (w > 0.0 && w < 1.0 && std::fabs(d) > 180.0) {
            lon = std::remainder(a.longitude + w * std::remainder(d, 360.0), 360.0);
        }
        put(out, field::latitude, lat);
        put(out, field::longitude, lon);
    } else if (va || vb) {
        const SampleValues& s = va ? a : b;
        put(out, field::latitude, s.latitude);
        put(out, field::longitude, s.longitude);
    }
}

} // namespace

// The first sample whose elapsed exceeds t, as std::upper_bound finds it. Samples mostly sit on
// an even grid, so a guess from the time gets close and a galloping search finishes the job
// in a few cache lines instead of a cold binary search over the whole series.
size_t first_after(const double* s, size_t n, double t) {
    // Needs n of at least 1 and times in rising order. A zero span leaves the guess at the first
    // sample.
    const double first = s[0];
    const double span = s[n - 1] - first;
    size_t guess = 0;
    if (span > 0.0) {
        const double g = (t - first) / span * static_cast<double>(n - 1);
        guess = g <= 0.0 ? 0 : (g >= static_cast<double>(n - 1) ? n - 1 : static_cast<size_t>(g));
    }
    size_t lo = 0;
    size_t hi = n;
    // Gallops down from the guess in steps of 1, 2, 4 and so on until it finds a sample at or
    // before t; hi stays on the last probe above t.
    if (t < s[guess]) {
        hi = guess;
        for (size_t step = 1; hi > 0; step *= 2) {
            const size_t probe = hi > step ? hi - step : 0;
            if (!(t < s[probe])) {
                lo = probe + 1;
                break;
            }
            hi = probe;
        }
    } else {
        // Gallops up the same way. Example: times 0 to 9 and t = 4.5 give guess 4; s[4] is not
        // above t, so lo = 5; the probe at 5 is above t, so hi = 5 and the result is 5.
        lo = guess + 1;
        for (size_t step = 1; lo < n; step *= 2) {
            const size_t probe = std::min(n - 1, lo + step - 1);
            if (t < s[probe]) {
                hi = probe;
                break;
            }
            lo = probe + 1;
        }
    }
    // upper_bound finishes inside [lo, hi). If every sample is above t, the range is empty at 0.
    return static_cast<size_t>(std::upper_bound(s + lo, s + hi, t) - s);
}

// When both are present the result is a linear blend, dropped when it is not finite. Otherwise it
// is whichever one is present, or none.
std::optional<double> lerp_optional(std::optional<double> a, std::optional<double> b, double w) {
    if (a && b) {
        const double v = *a + w * (*b - *a);
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
        return v;
    }
    return a ? a : b;
}

int32_t round_cadence(double x) {
    // Rounds halves up, with the 1e-9 pushing values a hair below a half up as well. Negatives
    // give 0, and values beyond the int32 range are clamped. Example: 22.5 gives 23 and -0.3 gives
    // 0.
    const double r = std::floor(x + 0.5 + 1e-9);
    if (r <= 0.0) {
        return 0;
    }
    return r >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(r);
}

std::optional<int32_t> interpolate_cadence(const SampleValues& a, const SampleValues& b, double w) {
    // When one sample is cycling and the other is not, the value comes from a until t reaches b,
    // with no blend.
    if (a.cycling != b.cycling) {
        return get(w < 1.0 ? a : b, field::cadence);
    }
    if (w <= 0.0) {
        return get(a, field::cadence);
    }
    if (w >= 1.0) {
        return get(b, field::cadence);
    }
    if (!a.has(kCadence) || !b.has(kCadence)) {
        return std::nullopt;
    }
    // Two nonzero cadences are not blended; the nearer one is kept. Only a step from or to zero is
    // blended, so cadence ramps in and out. Example: 0 to 90 at w = 0.25 gives 22.5, which rounds
    // to 23.
    if (a.cadence != 0 && b.cadence != 0) {
        return w < 0.5 ? a.cadence : b.cadence;
    }
    const double v = a.cadence + w * (static_cast<double>(b.cadence) - a.cadence);
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    return round_cadence(v);
}

std::optional<double> interpolate_clock_time(const TelemetrySample& a, const TelemetrySample& b,
                                             double w, double t,
                                             const std::vector<TimelineAnchor>& anchors) {
    if (!a.has(kClockTime)) {
        return get(b, field::clock_time);
    }
    if (!b.has(kClockTime)) {
        return a.clock_time;
    }
    const double dte = b.elapsed - a.elapsed;
    const double dtc = b.clock_time - a.clock_time;
    // The wall clock moved on more than the timeline, by over a millisecond, so a pause lies
    // between the samples. The clock is then counted from an edge of that pause instead of being
    // blended.
    if (dte > 0.0 && dtc > dte + 0.001) {
        // p is the first anchor after t; the anchor before it, if there is one, is at or before t.
        const auto p = std::upper_bound(
            anchors.begin(), anchors.end(), t,
            [](double value, const TimelineAnchor& anchor) { return value < anchor.timeline; });
        if (p != anchors.begin()) {
            const TimelineAnchor& prev = *(p - 1);
            // A non-final pause whose resume falls between the samples lies behind t, so the clock
            // counts on from the resume. Example: a at 100 s and clock 1000, b at 110 s and clock
            // 1070, and a pause at timeline 105 from clock 1005 to 1065; t = 107 gives 1067.
            if (!prev.final && prev.clock_at_resume >= a.clock_time &&
                prev.clock_at_resume <= b.clock_time) {
                return prev.clock_at_resume + (t - prev.timeline);
            }
        }
        // A pause ahead of t whose stop falls between the samples means the clock counts back from
        // the stop; in the example above, t = 103 gives 1003.
        if (p != anchors.end() && p->clock_at_stop >= a.clock_time &&
            p->clock_at_stop <= b.clock_time) {
            return p->clock_at_stop + (t - p->timeline);
        }
        // With no matching pause, the clock counts back from b's clock.
        const double r = b.clock_time + (t - b.elapsed);
        if (!std::isfinite(r)) {
            return std::nullopt;
        }
        return r;
    }
    const double r = a.clock_time + w * dtc;
    if (!std::isfinite(r)) {
        return std::nullopt;
    }
    return r;
}

std::optional<double> calories_at(const std::vector<VTCCaloriePoint>& points, double t) {
    // With fewer than two points or a non-finite t, calories are left to the samples. Outside the
    // points, the nearest end value holds.
    if (points.size() < 2 || !std::isfinite(t)) {
        return std::nullopt;
    }
    if (t <= points.front().elapsed) {
        return points.front().calories;
    }
    if (t >= points.back().elapsed) {
        return points.back().calories;
    }
    size_t lo = 0;
    size_t hi = points.size() - 1;
    // The binary search keeps points[lo] at or before t and points[hi] after it.
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        if (t >= points[mid].elapsed) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // The 1e-6 floor guards the division. Example: points (0 s, 0) and (100 s, 50) at t = 40 give
    // 20.
    const double f = std::clamp((t - points[lo].elapsed) /
                                    std::max(1e-6, points[hi].elapsed - points[lo].elapsed),
                                0.0, 1.0);
    const double r = points[lo].calories + f * (points[hi].calories - points[lo].calories);
    if (!std::isfinite(r)) {
        return std::nullopt;
    }
    return r;
}

CaloriesWalk::CaloriesWalk(const std::vector<VTCCaloriePoint>& points) : points_(points) {
    // increasing_ ends false at the first point that is not strictly later than the one before,
    // and at then always falls back to calories_at.
    for (size_t i = 1; i < points.size() && increasing_; ++i) {
        increasing_ = points[i].elapsed > points[i - 1].elapsed;
    }
}

std::optional<double> CaloriesWalk::at(double t) {
    const std::vector<VTCCaloriePoint>& p = points_;
    // The search in calories_at ends on the last point at or before t only when the points
    // rise strictly; a time that went back restarts the walk.
    if (!increasing_ || p.size() < 2 || !std::isfinite(t) || t <= p.front().elapsed ||
        t >= p.back().elapsed) {
        return calories_at(p, t);
    }
    if (t < last_) {
        lo_ = 0;
    }
    last_ = t;
    // The loop stops before the last point because t is below that point's time here, so lo_ + 1
    // stays in range.
    while (t >= p[lo_ + 1].elapsed) {
        ++lo_;
    }
    const size_t hi = lo_ + 1;
    const double f =
        std::clamp((t - p[lo_].elapsed) / std::max(1e-6, p[hi].elapsed - p[lo_].elapsed), 0.0, 1.0);
    const double r = p[lo_].calories + f * (p[hi].calories - p[lo_].calories);
    if (!std::isfinite(r)) {
        return std::nullopt;
    }
    return r;
}

void apply_ground_contact_start(const TelemetrySeries& series, double t, SampleValues& values) {
    const SampleStore& s = series.samples;
    // Applies only when the first sample carries a ground contact start value. In the first second
    // after that sample, ground contact time ramps from 0 up to that value, replacing the blended
    // value set before the call. Example: a start value of 250 at 0.4 s gives 100, and any time
    // before the first sample gives 0.
    if (s.empty() || !s.has(0, kGroundContactTimeStart)) {
        return;
    }
    const double first = s.elapsed(0);
    if (t <= first + 1.0) {
        put(values, field::ground_contact_time,
            std::clamp(t - first, 0.0, 1.0) * s.value(0, field::ground_contact_time_start));
    }
}

TelemetryFrame interpolate_frame(const TelemetrySeries& series, double t) {
    const SampleStore& s = series.samples;
    const size_t n = s.size();
    const double* e = s.times();
    size_t ia = 0;
    size_t ib = 0;
    // The negated test also sends a NaN t to the first sample.
    if (!(t > e[0])) {
        ia = ib = 0;
    } else if (t >= e[n - 1]) {
        ia = ib = n - 1;
    } else {
        // Here e[ia] <= t < e[ib].
        ib = first_after(e, n, t);
        ia = ib - 1;
    }
    // At exactly a sample's time next to a gap or a step over 30 s, b is set to a, so no field is
    // filled in from the sample on the other side.
    if (t == e[ia] && (s.gap(ia) || s.gap(ib) || e[ib] - e[ia] > kLongStep)) {
        ib = ia;
    }
    const TelemetrySample a = s.row(ia);
    const TelemetrySample b = ib == ia ? a : s.row(ib);
    const double dt = b.elapsed - a.elapsed;
    const double w = dt > 0.0 ? std::clamp((t - a.elapsed) / dt, 0.0, 1.0) : 0.0;

    TelemetryFrame f;
    f.time = t;
    // The clock is set before the no-data test, so frames inside gaps still keep a clock time.
    assign(f, field::clock_time, interpolate_clock_time(a, b, w, t, series.anchors));
    const bool inside = w > 0.0 && w < 1.0;
    // There is no data at a gap sample itself, or anywhere strictly between samples that are more
    // than 30 s apart or touch a gap.
    if ((w <= 0.0 && a.gap) || (w >= 1.0 && b.gap) ||
        (inside && (dt > kLongStep || a.gap || b.gap))) {
        f.no_data = true;
        return f;
    }

    f.synthetic = w <= 0.0 ? a.synthetic : (w >= 1.0 ? b.synthetic : (a.synthetic || b.synthetic));
    position(f, a, b, w);
    linear(f, a, b, w, field::altitude);
    // When one side lacks unsmoothed altitude, its altitude stands in, so the blend has two ends.
    if (a.has(kUnsmoothedAltitude) || b.has(kUnsmoothedAltitude)) {
        const auto offer = [](const SampleValues& x) {
            return x.has(kUnsmoothedAltitude) ? get(x, field::unsmoothed_altitude)
                                              : get(x, field::altitude);
        };
        assign(f, field::unsmoothed_altitude, lerp_optional(offer(a), offer(b), w));
    }
    // Resume count, and below it the cycling flag, take a's value until t reaches b.
    copy_member(f, w < 1.0 ? a : b, field::resume_count);
    linear(f, a, b, w, field::elevation_gain);
    linear(f, a, b, w, field::distance);
    linear(f, a, b, w, field::speed);
    nearest(f, a, b, w, field::heart_rate);
    f.cycling = w < 1.0 ? a.cycling : b.cycling;
    assign(f, field::cadence, interpolate_cadence(a, b, w));
    nearest(f, a, b, w, field::power);
    // At either end, footpod power comes from that sample alone; only between the samples can the
    // other one fill in.
    if (w <= 0.0) {
        copy_member(f, a, field::footpod_power);
    } else if (w >= 1.0) {
        copy_member(f, b, field::footpod_power);
    } else {
        nearest(f, a, b, w, field::footpod_power);
    }
    // Calorie points, when they give a value, take priority over the samples' own calories.
    if (const auto c = calories_at(series.calorie_points, t)) {
        put(f, field::calories, *c);
    } else {
        linear(f, a, b, w, field::calories);
    }
    linear(f, a, b, w, field::vertical_oscillation);
    linear(f, a, b, w, field::ground_contact_time);
    apply_ground_contact_start(series, t, f);
    linear(f, a, b, w, field::ground_contact_time_percent);
    linear(f, a, b, w, field::ground_contact_time_balance);
    linear(f, a, b, w, field::vertical_ratio);
    linear(f, a, b, w, field::respiration_rate);
    linear(f, a, b, w, field::step_speed_loss);
    linear(f, a, b, w, field::leg_spring_stiffness);
    linear(f, a, b, w, field::stride_length);
    nearest(f, a, b, w, field::form_power);
    nearest(f, a, b, w, field::air_power);
    nearest(f, a, b, w, field::temperature);
    nearest(f, a, b, w, field::weather_value_1);
    nearest(f, a, b, w, field::weather_value_2);
    // Weather text follows the same rule as nearest: the nearer sample's text, else the other's.
    const SampleValues& tf = w < 0.5 ? a : b;
    const SampleValues& ts = w < 0.5 ? b : a;
    f.weather_text = tf.weather_text ? tf.weather_text : ts.weather_text;
    return f;
}

TelemetrySample frame_to_sample(const TelemetrySeries& series, double t) {
    TelemetryFrame f = interpolate_frame(series, t);
    TelemetrySample s;
    // The values are moved across, and the sample's time and gap flag come from the frame; the
    // ground contact start value is then dropped from the sample.
    static_cast<SampleValues&>(s) = std::move(static_cast<SampleValues&>(f));
    s.elapsed = f.time;
    s.gap = f.no_data;
    drop(s, field::ground_contact_time_start);
    return s;
}

} // namespace vtc
