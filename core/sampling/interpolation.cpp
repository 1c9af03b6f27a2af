#include "core/sampling/interpolation.h"

#include "core/sampling/interpolation_detail.h"

#include <algorithm>
#include <cmath>

namespace vtc {

// The first sample whose elapsed exceeds t, as std::upper_bound finds it. Samples mostly sit on
// an even grid, so a guess from the time gets close and a galloping search finishes the job
// in a few cache lines instead of a cold binary search over the whole series.
size_t first_after(const double* s, size_t n, double t) {
    return first_after(s, n, t, guess_index(s, n, t));
}

size_t first_after(const double* s, size_t n, double t, size_t guess) {
    // On an even grid the guess is mostly the step itself.
    if (guess + 1 < n && !(t < s[guess]) && t < s[guess + 1]) {
        return guess + 1;
    }
    size_t lo = 0;
    size_t hi = n;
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
    return static_cast<size_t>(std::upper_bound(s + lo, s + hi, t) - s);
}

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
    const double r = std::floor(x + 0.5 + 1e-9);
    if (r <= 0.0) {
        return 0;
    }
    return r >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(r);
}

std::optional<int32_t> interpolate_cadence(const SampleValues& a, const SampleValues& b, double w) {
    return interpolation::cadence_at(
        interpolation::cadence_rule(interpolation::ValuesPair{a, b}, w), w);
}

std::optional<double> interpolate_clock_time(const TelemetrySample& a, const TelemetrySample& b,
                                             double w, double t,
                                             const std::vector<TimelineAnchor>& anchors) {
    return interpolation::clock_at(
        interpolation::clock_rule(interpolation::ValuesPair{a, b, a.elapsed, b.elapsed}), w, t,
        anchors);
}

std::optional<double> calories_at(const std::vector<VTCCaloriePoint>& points, double t) {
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
    // Both bounds chosen without a branch: random times would mispredict every step.
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        const size_t after = size_t{0} - static_cast<size_t>(t >= points[mid].elapsed);
        lo = (mid & after) | (lo & ~after);
        hi = (hi & after) | (mid & ~after);
    }
    return calories_between(points, lo, t);
}

bool ascending_times(const std::vector<VTCCaloriePoint>& points) {
    for (size_t i = 0; i < points.size(); ++i) {
        if (std::isnan(points[i].elapsed) || (i > 0 && points[i].elapsed < points[i - 1].elapsed)) {
            return false;
        }
    }
    return true;
}

void order_calorie_points(std::vector<VTCCaloriePoint>& points) {
    const auto falls = [](const VTCCaloriePoint& a, const VTCCaloriePoint& b) {
        return b.elapsed < a.elapsed || b.calories < a.calories;
    };
    if (std::adjacent_find(points.begin(), points.end(), falls) == points.end()) {
        return;
    }
    std::stable_sort(
        points.begin(), points.end(),
        [](const VTCCaloriePoint& a, const VTCCaloriePoint& b) { return a.elapsed < b.elapsed; });
    for (size_t i = 1; i < points.size(); ++i) {
        points[i].calories = std::max(points[i].calories, points[i - 1].calories);
    }
}

std::optional<size_t> calorie_pair_between(const std::vector<VTCCaloriePoint>& points, double a,
                                           double b) {
    // The search of calories_at for the middle time, noting how far the time could move either
    // way with every comparison still coming out the same.
    if (points.size() < 2 || !(a < b) || a < points.front().elapsed || b > points.back().elapsed) {
        return std::nullopt;
    }
    const double t = a + (b - a) / 2;
    size_t lo = 0;
    size_t hi = points.size() - 1;
    double passed = points.front().elapsed; // the largest point time t was at or after
    double before = points.back().elapsed;  // the smallest point time t was before
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        if (t >= points[mid].elapsed) {
            lo = mid;
            passed = std::max(passed, points[mid].elapsed);
        } else {
            hi = mid;
            before = std::min(before, points[mid].elapsed);
        }
    }
    if (!(a >= passed && b <= before)) {
        return std::nullopt;
    }
    return lo;
}

CalorieSegment calorie_segment_of(const std::vector<VTCCaloriePoint>& points, size_t lo) {
    const VTCCaloriePoint& first = points[lo];
    const VTCCaloriePoint& second = points[lo + 1];
    CalorieSegment segment;
    segment.valid = true;
    segment.from = first.elapsed;
    segment.length = std::max(1e-6, second.elapsed - first.elapsed);
    segment.calories = first.calories;
    segment.rise = second.calories - first.calories;
    return segment;
}

CalorieSegment calorie_segment_between(const std::vector<VTCCaloriePoint>& points, double a,
                                       double b) {
    const std::optional<size_t> lo = calorie_pair_between(points, a, b);
    return lo ? calorie_segment_of(points, *lo) : CalorieSegment{};
}

CaloriesWalk::CaloriesWalk(const std::vector<VTCCaloriePoint>& points) : points_(points) {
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
    while (t >= p[lo_ + 1].elapsed) {
        ++lo_;
    }
    return calories_between(p, lo_, t);
}

namespace {

// Takes what the frames' rules set into stored values.
struct ValuesSink : interpolation::AtOnce<ValuesSink> {
    SampleValues& values;
    template <auto M, class T>
    void set(T v) {
        put(values, M, v);
    }
};

} // namespace

void apply_ground_contact_start(const TelemetrySeries& series, double t, SampleValues& values) {
    // The frames' own ramp, taken at t.
    const SampleStore& s = series.samples;
    if (!s.empty() && s.has(0, kGroundContactTimeStart)) {
        ValuesSink sink{{series, t, 0.0}, values};
        sink.ground_contact_start(s.elapsed(0), s.stored(0, field::ground_contact_time_start));
    }
}

TelemetryFrame interpolate_frame(const TelemetrySeries& series, double t) {
    size_t ia = 0;
    size_t ib = 0;
    interpolation::neighbours(series.samples, t, ia, ib);
    const double w = interpolation::weight(series.samples, ia, ib, t);
    TelemetryFrame f;
    f.time = t;
    interpolation::FrameSink sink(series, t, w, f);
    interpolation::interpolate_step(series, ia, ib, w, sink);
    return f;
}

TelemetrySample frame_to_sample(const TelemetrySeries& series, double t) {
    TelemetryFrame f = interpolate_frame(series, t);
    TelemetrySample s;
    static_cast<SampleValues&>(s) = std::move(static_cast<SampleValues&>(f));
    s.elapsed = f.time;
    s.gap = f.no_data;
    drop(s, field::ground_contact_time_start);
    return s;
}

} // namespace vtc
