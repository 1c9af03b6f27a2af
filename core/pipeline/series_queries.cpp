#include "core/pipeline/series_queries.h"

#include "core/pipeline/normalize.h"
#include "core/sampling/interpolation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vtc {
namespace {

template <class T>
bool member_equal(const SampleValues& a, const SampleValues& b, Member<T> m) {
    if (a.has(m.bit) != b.has(m.bit)) {
        return false;
    }
    return !a.has(m.bit) || a.*(m.value) == b.*(m.value);
}

const TelemetrySeries& require(const TelemetrySeries* series) {
    if (series == nullptr) {
        throw std::invalid_argument("Missing telemetry value.");
    }
    return *series;
}

} // namespace

TelemetrySample sample_at(const TelemetrySeries& series, double t) {
    const SampleStore& s = series.samples;
    TelemetrySample r;
    if (s.empty()) {
        r.elapsed = t;
        return r;
    }
    if (s.size() == 1 || t <= s.elapsed(0)) {
        r = s.row(0);
    } else if (t >= s.elapsed(s.size() - 1)) {
        r = s.row(s.size() - 1);
    } else {
        r = frame_to_sample(series, t);
    }
    if (r.gap) {
        return r;
    }
    apply_ground_contact_start(series, r.elapsed, r);
    if (const auto c = calories_at(series.calorie_points, r.elapsed)) {
        put(r, field::calories, *c);
    }
    return r;
}

double series_duration(const TelemetrySeries& series) {
    if (series.samples.empty()) {
        return 0.0;
    }
    const SampleStore& s = series.samples;
    return std::max(s.elapsed(s.size() - 1) - s.elapsed(0), 0.0);
}

bool samples_equal(const TelemetrySample& a, const TelemetrySample& b) {
    if (static_cast<bool>(a.weather_text) != static_cast<bool>(b.weather_text)) {
        return false;
    }
    if (a.weather_text && *a.weather_text != *b.weather_text) {
        return false;
    }
    return a.elapsed == b.elapsed && a.gap == b.gap && a.synthetic == b.synthetic &&
           a.cycling == b.cycling && member_equal(a, b, field::ground_contact_time_start) &&
           member_equal(a, b, field::clock_time) && member_equal(a, b, field::latitude) &&
           member_equal(a, b, field::longitude) && member_equal(a, b, field::altitude) &&
           member_equal(a, b, field::unsmoothed_altitude) &&
           member_equal(a, b, field::resume_count) && member_equal(a, b, field::elevation_gain) &&
           member_equal(a, b, field::heart_rate) && member_equal(a, b, field::cadence) &&
           member_equal(a, b, field::distance) && member_equal(a, b, field::speed) &&
           member_equal(a, b, field::power) && member_equal(a, b, field::footpod_power) &&
           member_equal(a, b, field::calories) && member_equal(a, b, field::vertical_oscillation) &&
           member_equal(a, b, field::ground_contact_time) &&
           member_equal(a, b, field::ground_contact_time_percent) &&
           member_equal(a, b, field::ground_contact_time_balance) &&
           member_equal(a, b, field::vertical_ratio) &&
           member_equal(a, b, field::respiration_rate) &&
           member_equal(a, b, field::step_speed_loss) && member_equal(a, b, field::form_power) &&
           member_equal(a, b, field::air_power) &&
           member_equal(a, b, field::leg_spring_stiffness) &&
           member_equal(a, b, field::stride_length) && member_equal(a, b, field::temperature) &&
           member_equal(a, b, field::weather_value_1) && member_equal(a, b, field::weather_value_2);
}

bool series_equal(const TelemetrySeries* a, const TelemetrySeries* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (a->utc_offset != b->utc_offset || a->samples.size() != b->samples.size() ||
        a->calorie_points.size() != b->calorie_points.size() ||
        a->anchors.size() != b->anchors.size()) {
        return false;
    }
    for (size_t i = 0; i < a->anchors.size(); ++i) {
        const TimelineAnchor& x = a->anchors[i];
        const TimelineAnchor& y = b->anchors[i];
        if (x.timeline != y.timeline || x.clock_at_stop != y.clock_at_stop ||
            x.clock_at_resume != y.clock_at_resume || x.final != y.final) {
            return false;
        }
    }
    for (size_t i = 0; i < a->samples.size(); ++i) {
        if (!samples_equal(a->samples.row(i), b->samples.row(i))) {
            return false;
        }
    }
    for (size_t i = 0; i < a->calorie_points.size(); ++i) {
        if (a->calorie_points[i].elapsed != b->calorie_points[i].elapsed ||
            a->calorie_points[i].calories != b->calorie_points[i].calories) {
            return false;
        }
    }
    return true;
}

std::optional<double> activity_start(const TelemetrySeries& series) {
    const SampleStore& s = series.samples;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.has(i, kClockTime)) {
            return s.value(i, field::clock_time) - s.elapsed(i);
        }
    }
    return std::nullopt;
}

std::optional<double> date_at(const TelemetrySeries& series, double t) {
    const SampleStore& s = series.samples;
    if (!s.empty()) {
        const size_t last = s.size() - 1;
        if (t < s.elapsed(0) && s.has(0, kClockTime)) {
            return t + s.value(0, field::clock_time) - s.elapsed(0);
        }
        if (t > s.elapsed(last) && s.has(last, kClockTime)) {
            return t + s.value(last, field::clock_time) - s.elapsed(last);
        }
        const TelemetrySample at = sample_at(series, t);
        if (at.has(kClockTime)) {
            return at.clock_time;
        }
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.has(i, kClockTime)) {
            return s.value(i, field::clock_time) - s.elapsed(i) + t;
        }
    }
    return std::nullopt;
}

std::optional<VTCBounds> position_bounds(const TelemetrySeries& series) {
    std::optional<VTCBounds> b;
    const SampleStore& s = series.samples;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!has_valid_position(s, i)) {
            continue;
        }
        const double latitude = s.value(i, field::latitude);
        const double longitude = s.value(i, field::longitude);
        if (!b) {
            b = VTCBounds{latitude, latitude, longitude, longitude};
            continue;
        }
        b->min_latitude = std::min(b->min_latitude, latitude);
        b->max_latitude = std::max(b->max_latitude, latitude);
        b->min_longitude = std::min(b->min_longitude, longitude);
        b->max_longitude = std::max(b->max_longitude, longitude);
    }
    return b;
}

TelemetrySample rebase_sample(TelemetrySample s, double start, const RebaseReferences& refs) {
    if (start > 0.0) {
        drop(s, field::ground_contact_time_start);
    }
    s.elapsed = std::max(0.0, s.elapsed - start);
    if (s.has(kDistance) && refs.distance) {
        s.distance = std::max(0.0, s.distance - *refs.distance);
    }
    if (s.has(kElevationGain) && refs.elevation_gain) {
        s.elevation_gain = std::max(0.0, s.elevation_gain - *refs.elevation_gain);
    }
    if (s.has(kCalories) && refs.calories) {
        s.calories = std::max(0.0, s.calories - *refs.calories);
    }
    return s;
}

TelemetrySeries trim_series(const TelemetrySeries* input, double start, double end, bool use_end) {
    const TelemetrySeries& series = require(input);
    const double d = series_duration(series);
    double s = std::isfinite(start) ? start : 0.0;
    if (s > d) {
        s = d;
    } else if (s < 0.0) {
        s = 0.0;
    }
    const double e = use_end && std::isfinite(end) ? end : d;
    double h = e;
    if (e > d) {
        h = d;
    } else if (s > e) {
        h = s;
    }
    if (series.samples.empty() || (s <= 0.0005 && h >= d - 0.0005)) {
        return series;
    }
    const TelemetrySample a = sample_at(series, s);
    const TelemetrySample b = sample_at(series, h);
    RebaseReferences refs;
    refs.distance = get(a, field::distance);
    refs.elevation_gain = get(a, field::elevation_gain);
    const std::optional<double> c0 = calories_at(series.calorie_points, s);
    refs.calories = c0 ? c0 : get(a, field::calories);

    TelemetrySeries out;
    out.utc_offset = series.utc_offset;
    for (const TimelineAnchor& anchor : series.anchors) {
        if (anchor.timeline >= s && anchor.timeline <= h) {
            TimelineAnchor moved = anchor;
            moved.timeline = anchor.timeline - s;
            out.anchors.push_back(moved);
        }
    }
    out.samples.push_back(rebase_sample(a, s, refs));
    const SampleStore& from = series.samples;
    for (size_t i = 0; i < from.size(); ++i) {
        if (from.elapsed(i) > s && from.elapsed(i) < h) {
            out.samples.push_back(rebase_sample(from.row(i), s, refs));
        }
    }
    if (s < h) {
        TelemetrySample last = rebase_sample(b, s, refs);
        if (last.elapsed != out.samples.elapsed(out.samples.size() - 1)) {
            out.samples.push_back(last);
        }
    }
    const std::optional<double> c1 = calories_at(series.calorie_points, h);
    if (c0 && c1) {
        out.calorie_points.push_back({0.0, 0.0});
        for (const VTCCaloriePoint& p : series.calorie_points) {
            if (p.elapsed > s && p.elapsed < h) {
                out.calorie_points.push_back({p.elapsed - s, std::max(0.0, p.calories - *c0)});
            }
        }
        if (s < h) {
            out.calorie_points.push_back({h - s, std::max(0.0, *c1 - *c0)});
        }
    }
    normalize_public_series(out, false);
    return out;
}

TelemetrySeries with_utc_offset(const TelemetrySeries* input, int32_t offset, bool present) {
    TelemetrySeries out = require(input);
    if (present) {
        out.utc_offset = offset;
    } else {
        out.utc_offset.reset();
    }
    return out;
}

} // namespace vtc
