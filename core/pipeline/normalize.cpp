/*
 * Turns a parsed activity's samples into a timeline of at most one-second steps and repairs their
 * speed, distance, cadence, ground contact time and elevation gain. normalize_samples runs the
 * steps in a fixed order. It first snapshots the head and tail of the recorded samples into
 * EnteredSamples, repairs distance and speed, computes the startup and motion corrections, fills
 * speeds from distance and damps early spikes. It then resamples onto whole seconds unless no step
 * already exceeds one second. The corrections, the cadence and ground contact ramps and elevation
 * gain are then applied to the new store, gaps are blanked, the tail is trimmed and calories are
 * interpolated. normalize_series then rebuilds the derived tracks.
 */
#include "core/pipeline/normalize.h"

#include "core/fit/error.h"
#include "core/pipeline/corrections.h"
#include "core/pipeline/derived_tracks.h"
#include "core/sampling/interpolation.h"

#include <algorithm>
#include <cmath>

namespace vtc {
namespace {

using fit::FITError;
using fit::FITErrorKind;

// Speed in m/s from which a sample counts as moving.
constexpr double kMoving = 0.3;
// Longest step in seconds across which positions are summed into distance or a speed is derived
// from distance.
constexpr double kPositionGap = 30.0;
// Length in seconds of the start phase, measured from the first sample.
constexpr double kStartPhase = 15.0;
constexpr double kGroundContactWindow = 30.0;
constexpr double kRadians = 0.017453292519943295;
// Twice the mean earth radius in metres; haversine multiplies the half central angle by it, so
// distances come out in metres.
constexpr double kEarthDiameter = 12742000.0;

[[noreturn]] void throw_sample_limit() {
    throw FITError(FITErrorKind::sample_limit, "FIT activity exceeds the sample limit.", 0, 0, 0);
}

bool finite_speed(const SampleStore& s, size_t i) {
    return s.has(i, kSpeed) && std::isfinite(s.value(i, field::speed));
}

bool finite_speed(const EnteredSample& s) {
    return s.has(kSpeed) && std::isfinite(s.speed);
}

bool usable_distance(const SampleStore& s, size_t i) {
    if (!s.has(i, kDistance)) {
        return false;
    }
    const double d = s.value(i, field::distance);
    return std::isfinite(d) && d >= 0.0;
}

// A fix counts as moving when it has a valid position, a finite speed, a heart rate above zero,
// and a speed between 0.3 and 12 m/s after negatives are clamped to 0.
bool is_moving_fix(const SampleStore& s, size_t i) {
    if (!has_valid_position(s, i) || !finite_speed(s, i) || !s.has(i, kHeartRate) ||
        s.value(i, field::heart_rate) <= 0) {
        return false;
    }
    const double v = std::max(s.value(i, field::speed), 0.0);
    return v >= kMoving && v <= 12.0;
}

double haversine(const SampleStore& s, size_t a, size_t b) {
    const double lat1 = s.value(a, field::latitude) * kRadians;
    const double lat2 = s.value(b, field::latitude) * kRadians;
    const double lon1 = s.value(a, field::longitude) * kRadians;
    const double lon2 = s.value(b, field::longitude) * kRadians;
    const double sl = std::sin((lon2 - lon1) / 2.0);
    const double sp = std::sin((lat2 - lat1) / 2.0);
    // h is clamped to [0, 1] so that rounding cannot make either square root negative.
    const double h = std::clamp(sl * sl * std::cos(lat1) * std::cos(lat2) + sp * sp, 0.0, 1.0);
    return std::atan2(std::sqrt(h), std::sqrt(1.0 - h)) * kEarthDiameter;
}

std::optional<double> height(const SampleStore& s, size_t i) {
    // The unsmoothed altitude is preferred, so elevation gain does not depend on smoothing.
    const std::optional<double> h = s.has(i, kUnsmoothedAltitude)
                                        ? s.get(i, field::unsmoothed_altitude)
                                        : s.get(i, field::altitude);
    if (h && std::isfinite(*h)) {
        return h;
    }
    return std::nullopt;
}

// The clock ran on while the timeline stood still between the two: a timer pause, or records
// collapsed onto one timeline second. Their distance step over the timeline step is no speed.
bool spans_stopped_time(const SampleStore& s, size_t a, size_t b) {
    // For example, a clock that advances 60 s while elapsed advances 1 s counts as stopped; steps
    // equal to within 1 ms do not.
    return s.has(a, kClockTime) && s.has(b, kClockTime) &&
           s.value(b, field::clock_time) - s.value(a, field::clock_time) >
               (s.elapsed(b) - s.elapsed(a)) + 0.001;
}

bool within_band(double v, double m) {
    return v >= 0.8 * m && v <= 1.2 * m;
}

EnteredSample entered(const SampleStore& s, size_t i) {
    EnteredSample e;
    e.elapsed = s.elapsed(i);
    e.speed = s.value(i, field::speed);
    e.distance = s.value(i, field::distance);
    e.ground_contact_time = s.value(i, field::ground_contact_time);
    e.clock_time = s.value(i, field::clock_time);
    e.cadence = s.value(i, field::cadence);
    // Only these five members keep their presence bits in the copy.
    e.present = s.present(i) & ((1u << kSpeed) | (1u << kDistance) | (1u << kGroundContactTime) |
                                (1u << kClockTime) | (1u << kCadence));
    e.gap = s.gap(i);
    e.synthetic = s.synthetic(i);
    e.cycling = s.cycling(i);
    return e;
}

} // namespace

// last_moving_ starts at the sample count, which remains the value when no sample moves. The head
// holds the samples within 30 s of the first one, and the tail holds those from the last moving
// sample on; samples between the two are not copied.
EnteredSamples::EnteredSamples(const SampleStore& s) : count_(s.size()), last_moving_(s.size()) {
    if (s.empty()) {
        return;
    }
    const double t0 = s.elapsed(0);
    size_t head = 0;
    while (head < s.size() && s.elapsed(head) - t0 <= kGroundContactWindow) {
        ++head;
    }
    for (size_t k = s.size(); k-- > 0;) {
        if (finite_speed(s, k) && s.value(k, field::speed) >= kMoving) {
            last_moving_ = k;
            break;
        }
    }
    // Without any moving sample the tail is only the last sample.
    tail_start_ = std::min(last_moving_, s.size() - 1);
    // The head reaches the tail when they meet, so that every index is in one of them.
    if (head >= tail_start_) {
        head = s.size();
        tail_start_ = s.size();
    }
    head_.reserve(head);
    for (size_t k = 0; k < head; ++k) {
        head_.push_back(entered(s, k));
    }
    tail_.reserve(s.size() - tail_start_);
    for (size_t k = tail_start_; k < s.size(); ++k) {
        tail_.push_back(entered(s, k));
    }
}

double initial_distance_offset(const SampleStore& s) {
    size_t p = 0;
    while (p < s.size() && !usable_distance(s, p)) {
        ++p;
    }
    if (p == s.size()) {
        return 0.0;
    }
    const double d = s.value(p, field::distance);
    // A distance key on the first sample makes the first usable reading an offset, even when the
    // first sample's own value is unusable.
    if (s.has(0, kDistance)) {
        return d;
    }
    // Otherwise the first reading counts as distance covered since the start when reaching it is
    // plausible. For example, 50 m at 10 s is 5 m/s, so the offset is 0; 500 m at 10 s is 50 m/s,
    // so 500 becomes the offset.
    if (s.elapsed(0) < s.elapsed(p) && d / (s.elapsed(p) - s.elapsed(0)) <= 12.0) {
        return 0.0;
    }
    return d;
}

void repair_distance_and_speed(SampleStore& s) {
    if (s.empty()) {
        return;
    }
    // Distance is kept only when some sample has a usable distance or a valid position; otherwise
    // every sample's distance is dropped.
    bool has_source = false;
    for (size_t i = 0; i < s.size() && !has_source; ++i) {
        has_source = usable_distance(s, i);
    }
    for (size_t i = 0; i < s.size() && !has_source; ++i) {
        has_source = has_valid_position(s, i);
    }
    const double k = initial_distance_offset(s);
    const double t_first = s.elapsed(0);
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t prev = kNone;
    bool moving = false;
    double total = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        // A gap writes nothing and breaks the chain, so no position step or derived speed spans
        // it.
        if (s.gap(i)) {
            prev = kNone;
            continue;
        }
        const bool valid = has_valid_position(s, i);
        if (!valid) {
            s.drop(i, field::latitude);
            s.drop(i, field::longitude);
        }
        if (finite_speed(s, i) && s.value(i, field::speed) >= kMoving) {
            moving = true;
        }
        // Recorded distance, less the offset, is kept monotonic by max. Where it is missing, the
        // position step is added when both fixes are valid and at most 30 s apart.
        if (usable_distance(s, i)) {
            total = std::max(total, std::max(s.value(i, field::distance) - k, 0.0));
        } else if (prev != kNone && has_valid_position(s, prev) && valid &&
                   s.elapsed(i) - s.elapsed(prev) <= kPositionGap) {
            total += haversine(s, prev, i);
        }
        if (has_source) {
            s.put(i, field::distance, total);
        } else {
            s.drop(i, field::distance);
        }
        // Missing speeds are filled only when neither this sample nor the previous one is
        // synthetic. Before any motion in the first 15 s they are 0; later they come from the
        // distance step to the previous sample, but not across a pause. prev's distance was
        // already rewritten by this loop, so the step is taken between repaired totals.
        if (!s.has(i, kSpeed) && has_source && !s.synthetic(i) &&
            !(prev != kNone && s.synthetic(prev))) {
            if (!moving && s.elapsed(i) - t_first <= kStartPhase) {
                s.put(i, field::speed, 0.0);
            } else if (prev != kNone) {
                const double dt = s.elapsed(i) - s.elapsed(prev);
                if (dt > 0.0 && dt <= kPositionGap && !spans_stopped_time(s, prev, i)) {
                    const double p =
                        s.has(prev, kDistance) ? s.value(prev, field::distance) : total;
                    s.put(i, field::speed, (total - p) / dt);
                }
            }
        }
        prev = i;
    }
    // With an offset the loop result stands. Without one, distance that stayed zero before the
    // first positive reading is spread linearly over time when the implied speed is at most 12
    // m/s; for example, a first reading of 30 m at 10 s gives 15 m at 5 s.
    if (k > 0.001) {
        return;
    }
    size_t c = 0;
    while (c < s.size() && !(s.value(c, field::distance) > 0.001)) {
        ++c;
    }
    if (c == s.size() || c == 0) {
        return;
    }
    const double d = s.elapsed(c) - t_first;
    const double reached = s.value(c, field::distance);
    if (!(d > 0.0) || !(reached / d <= 12.0)) {
        return;
    }
    for (size_t i = 0; i < c; ++i) {
        s.put(i, field::distance, std::clamp((s.elapsed(i) - t_first) / d, 0.0, 1.0) * reached);
    }
}

void fill_speed_from_distance(SampleStore& s) {
    const size_t n = s.size();
    if (n < 2) {
        return;
    }
    // moved_before[i] tells whether any sample before i had a moving speed.
    std::vector<char> moved_before(n, 0);
    bool moved = false;
    for (size_t i = 0; i < n; ++i) {
        moved_before[i] = moved ? 1 : 0;
        if (finite_speed(s, i) && s.value(i, field::speed) >= kMoving) {
            moved = true;
        }
    }
    const double t0 = s.elapsed(0);
    const auto moving_at = [&s](size_t i) {
        // The threshold sits just under kMoving, so a speed that rounds to 0.3 still counts as
        // moving.
        return finite_speed(s, i) && s.value(i, field::speed) >= 0.299999999;
    };
    for (size_t i = 0; i + 1 < n; ++i) {
        const size_t a = i;
        const size_t b = i + 1;
        // A pair whose speeds both stand writes nothing, whatever else holds.
        if (moving_at(a) && moving_at(b)) {
            continue;
        }
        if (s.synthetic(a) || s.synthetic(b) || !s.has(a, kDistance) || !s.has(b, kDistance) ||
            spans_stopped_time(s, a, b)) {
            continue;
        }
        const double dt = s.elapsed(b) - s.elapsed(a);
        const double da = s.value(a, field::distance);
        const double db = s.value(b, field::distance);
        const double dd = db - da;
        // Only steps between 0.5 and 30 s with rising distance give a speed.
        if (!std::isfinite(dt) || !std::isfinite(dd) || dt < 0.5 || dt > 30.0 || !(dd > 0.0)) {
            continue;
        }
        double v = dd / dt;
        if (!std::isfinite(v) || !(v >= 0.299999999)) {
            continue;
        }
        v = std::max(v, 0.3);
        const double since = s.elapsed(a) - t0;
        // In the start phase, a derived speed that differs by a factor of 1.6 or more from b's own
        // moving speed is not used; for example, v = 1 against b's 2 is skipped.
        if (since <= kStartPhase && finite_speed(s, b)) {
            const double bs = s.value(b, field::speed);
            if (bs >= kMoving && std::max(bs, v) / std::min(bs, v) >= 1.6) {
                continue;
            }
        }
        // Also in the start phase, a single distance step followed by no further distance is
        // ignored unless b or the sample after it moves.
        if (i + 2 < n && since <= kStartPhase && s.has(i + 2, kDistance) &&
            db + 0.001 >= s.value(i + 2, field::distance)) {
            if (!moving_at(b) && !moving_at(i + 2)) {
                continue;
            }
        }
        // arriving means distance rose into a from the sample before, so a zero speed at a is not
        // a real stop.
        const bool arriving = i > 0 && !s.synthetic(i - 1) && s.has(i - 1, kDistance) &&
                              da > s.value(i - 1, field::distance) + 0.001;
        // a keeps its speed when it moves, or when it records an explicit 0 after the start phase
        // or after earlier motion and is not arriving.
        const bool keep_a = moving_at(a) || (s.has(a, kSpeed) && s.value(a, field::speed) == 0.0 &&
                                             (since > kStartPhase || moved_before[i]) && !arriving);
        if (!keep_a) {
            // At a first sample at time 0 the speed is cut to a quarter of v, but not below 0.35
            // and not above v; for example, v = 2 gives 0.5 and v = 0.4 gives 0.35.
            s.put(a, field::speed,
                  i == 0 && s.elapsed(a) <= 1e-6 ? std::min(v, std::max(0.25 * v, 0.35)) : v);
        }
        // The next pair tests b as its a, so the speed written here makes b count as moving and
        // keep that speed there.
        if (!moving_at(b)) {
            s.put(b, field::speed, v);
        }
    }
}

void append_sample_limited(SampleStore& list, const TelemetrySample& sample) {
    // The check comes before the push, so a list can reach kSampleLimit + 1 samples.
    if (list.size() > kSampleLimit) {
        throw_sample_limit();
    }
    list.push_back(sample);
}

// A power curve from vs at x0 to ve once duration has passed; with exponent 1, half the duration
// gives the midpoint.
double ramp_value(double x, double x0, double vs, double ve, double duration, double exponent) {
    const double d = x - x0;
    if (d <= 0.0) {
        return vs;
    }
    if (d >= duration) {
        return ve;
    }
    return vs + (ve - vs) * std::pow(d / duration, exponent);
}

void apply_speed_ramp(SampleStore& s, size_t from, size_t to, double t0, double vs, double ve,
                      double ramp) {
    if (from >= to || to >= s.size()) {
        return;
    }
    // The end sample keeps its speed. from gets vs, and the samples between follow a curve with
    // exponent 1/1.7, which rises most steeply at the start.
    s.put(from, field::speed, vs);
    for (size_t k = from + 1; k < to; ++k) {
        const double x = s.elapsed(k) - t0;
        double v = 0.0;
        if (x <= 0.0) {
            v = vs;
        } else if (x >= ramp) {
            v = ve;
        } else {
            v = vs + (ve - vs) * std::pow(x / ramp, 1.0 / 1.7);
        }
        s.put(k, field::speed, v);
    }
    // Distances after from are then laid out along the trapezoid integral of the new speeds,
    // scaled to the recorded distance over the span, so both ends keep their distances. For
    // example, with 100 m and 110 m at the ends, a sample at a fifth of the integral gets 102 m.
    if (!s.has(from, kDistance) || !s.has(to, kDistance)) {
        return;
    }
    const double total = s.value(to, field::distance) - s.value(from, field::distance);
    if (!(total > 0.001)) {
        return;
    }
    std::vector<double> integral(to - from + 1, 0.0);
    for (size_t k = from + 1; k <= to; ++k) {
        const double dt = s.elapsed(k) - s.elapsed(k - 1);
        double add = 0.0;
        if (dt > 0.0) {
            add = (clamped_speed(s, k - 1) + clamped_speed(s, k)) / 2.0 * dt;
        }
        integral[k - from] = integral[k - from - 1] + add;
    }
    const double end = integral.back();
    if (!(end > 0.001)) {
        return;
    }
    const double base = s.value(from, field::distance);
    for (size_t k = from + 1; k <= to; ++k) {
        s.put(k, field::distance, base + total * integral[k - from] / end);
    }
}

void apply_startup_correction(SampleStore& s, const VTCStartupCorrection& c) {
    size_t i = 0;
    // i is the first sample at or after the window end; the ramp needs such a sample, and it must
    // lie after the first sample.
    while (i < s.size() && !(s.elapsed(i) >= c.window - 1e-6)) {
        ++i;
    }
    if (i != s.size() && i != 0) {
        apply_speed_ramp(s, 0, i, s.elapsed(0), 0.35, c.speed, c.ramp_duration);
    }
}

// Holds the last recorded moving speed to the end of the resampled store. This happens only when
// the original samples after that speed carry no finite speed yet still gain distance over a step
// of at least one second, with no gap or step over 30 s.
void hold_final_speed(SampleStore& r, const EnteredSamples& o) {
    if (r.size() < 2 || o.size() < 2) {
        return;
    }
    const size_t p = o.last_moving();
    if (p == o.size() || p == o.size() - 1) {
        return;
    }
    for (size_t k = p + 1; k < o.size(); ++k) {
        if (o[k].gap || o[k].elapsed - o[k - 1].elapsed > 30.0 || finite_speed(o[k])) {
            return;
        }
    }
    bool progressing = false;
    for (size_t k = p + 1; k < o.size() && !progressing; ++k) {
        const EnteredSample& a = o[k - 1];
        const EnteredSample& b = o[k];
        progressing = b.elapsed - a.elapsed >= 0.999 && !a.synthetic && !b.synthetic &&
                      a.has(kDistance) && b.has(kDistance) && b.distance > a.distance + 0.001;
    }
    if (!progressing) {
        return;
    }
    const double speed = o[p].speed;
    // The start is set 0.5 ms earlier so the sample at that exact time is included despite
    // rounding.
    const double from = o[p].elapsed - 0.0005;
    for (size_t i = 0; i < r.size(); ++i) {
        if (r.elapsed(i) >= from) {
            r.put(i, field::speed, speed);
        }
    }
}

void ramp_startup_cadence(SampleStore& r, const std::vector<VTCCaloriePoint>& calorie_points,
                          const std::optional<VTCStartupCorrection>& correction) {
    if (r.size() < 2) {
        return;
    }
    size_t q = 0;
    // q is the first sample with a cadence of at least 1. The ramp needs samples before it, a
    // later time at q, and the same cycling flag throughout.
    while (q < r.size() && !(r.has(q, kCadence) && r.value(q, field::cadence) >= 1)) {
        ++q;
    }
    if (q == r.size() || q == 0 || !(r.elapsed(q) > r.elapsed(0))) {
        return;
    }
    for (size_t k = 0; k < q; ++k) {
        if (r.cycling(k) != r.cycling(q)) {
            return;
        }
    }
    const double a = r.elapsed(0);
    const double b = r.elapsed(q);
    const int32_t c = r.value(q, field::cadence);
    // The interpolation source: the samples up to Q as they were, which is all that times
    // before Q read.
    TelemetrySeries source;
    source.samples.copy_layout(r);
    source.samples.reserve(q + 1);
    for (size_t k = 0; k <= q; ++k) {
        source.samples.push_copy(r, k);
    }
    source.calorie_points = calorie_points;
    for (size_t k = 0; k < q; ++k) {
        r.put(k, field::cadence, ramped_startup_cadence(r.elapsed(k), a, b, c, correction));
    }
    bool appended = false;
    double last_added = 0.0;
    const SampleStore& copy = source.samples;
    const double* times = copy.times();
    // Whole seconds counted from a, as in the resampling.
    for (uint64_t step = 1;; ++step) {
        const double t = a + static_cast<double>(step);
        if (!(t < b)) {
            break;
        }
        // A whole second within 1e-6 of an existing sample is skipped, and so is one that rounds
        // to the second just added.
        const double* near = std::lower_bound(times, times + copy.size(), t - 1e-6);
        if ((near != times + copy.size() && *near <= t + 1e-6) || (appended && t == last_added)) {
            continue;
        }
        if (r.size() > kSampleLimit) {
            throw_sample_limit();
        }
        TelemetrySample added = frame_to_sample(source, t);
        put(added, field::cadence, ramped_startup_cadence(t, a, b, c, correction));
        r.push_back(added);
        appended = true;
        last_added = t;
    }
    // Appended samples sit after later recorded ones, so sorting restores time order.
    if (appended) {
        sort_samples(r);
    }
}

// Replaces a leading run of absent or zero ground contact time with the median of the first five
// measured values, when those values are steady and the start is continuous running.
void correct_startup_ground_contact(SampleStore& r, const EnteredSamples& o) {
    const auto positive = [](const EnteredSample& x) {
        return x.has(kGroundContactTime) && std::isfinite(x.ground_contact_time) &&
               x.ground_contact_time > 0.0;
    };
    // Only the first 30 s can hold the window, which must end within them.
    size_t q = 0;
    while (q < o.head_end() && !positive(o[q])) {
        ++q;
    }
    // Requires q > 0, at least five samples from q on, and the fifth of them still inside the
    // head.
    if (q == o.head_end() || q == 0 || o.size() - q < 5 || q + 4 >= o.head_end()) {
        return;
    }
    // Before q the value must be absent or 0.
    for (size_t k = 0; k < q; ++k) {
        if (o[k].has(kGroundContactTime) && o[k].ground_contact_time != 0.0) {
            return;
        }
    }
    // The five-sample window must end within 30 s of the first sample and span at most 10 s.
    if (o[q + 4].elapsed - o[0].elapsed > 30.0 || o[q + 4].elapsed - o[q].elapsed > 10.0) {
        return;
    }
    double values[5];
    for (size_t k = 0; k < 5; ++k) {
        const EnteredSample& x = o[q + k];
        if (!positive(x) || !x.has(kCadence) || x.cadence < 1 || !finite_speed(x) ||
            !(x.speed >= kMoving)) {
            return;
        }
        values[k] = x.ground_contact_time;
    }
    // From the first sample through the window there must be no gap, no cycling sample, no step
    // outside (0, 30] s and no pause.
    for (size_t k = 0; k <= q + 4; ++k) {
        if (o[k].gap || o[k].cycling) {
            return;
        }
        if (k == 0) {
            continue;
        }
        const double dt = o[k].elapsed - o[k - 1].elapsed;
        if (!(dt > 0.0 && dt <= 30.0)) {
            return;
        }
        if (o[k].has(kClockTime) && o[k - 1].has(kClockTime) &&
            o[k].clock_time - o[k - 1].clock_time > dt + 0.001) {
            return;
        }
    }
    double sorted[5];
    std::copy(values, values + 5, sorted);
    std::sort(sorted, sorted + 5);
    // m is the median of the five values; at least four of them must lie within 20% of it.
    const double m = sorted[2];
    if (std::count_if(values, values + 5, [m](double v) { return within_band(v, m); }) < 4) {
        return;
    }
    double u = o[q].elapsed;
    // A first value outside the band is accepted only as a half step. Its ratio to m must be 0.4
    // to 0.6, the next sample must follow within 2 s with speed and cadence matching to 10%, and
    // the other four values must be in the band. u then moves to the next sample, so q is
    // overwritten too. For example, 120, 250, 255, 248, 260 give m = 250 and a ratio of 0.48.
    if (!within_band(values[0], m)) {
        const EnteredSample& a = o[q];
        const EnteredSample& b = o[q + 1];
        const double ratio = values[0] / m;
        const bool half_start =
            ratio >= 0.4 && ratio <= 0.6 && b.elapsed - a.elapsed <= 2.0 &&
            std::fabs(a.speed / b.speed - 1.0) <= 0.1 &&
            std::fabs(static_cast<double>(a.cadence) / static_cast<double>(b.cadence) - 1.0) <=
                0.1 &&
            std::all_of(values + 1, values + 5, [m](double v) { return within_band(v, m); });
        if (!half_start) {
            return;
        }
        u = b.elapsed;
    }
    bool early = false;
    // Each moving, non-cycling sample before u that has a positive cadence and is not a gap gets
    // m.
    for (size_t i = 0; i < r.size(); ++i) {
        if (r.elapsed(i) < u && !r.gap(i) && !r.cycling(i) && r.has(i, kCadence) &&
            r.value(i, field::cadence) > 0 && finite_speed(r, i) &&
            r.value(i, field::speed) >= kMoving) {
            r.put(i, field::ground_contact_time, m);
            if (r.elapsed(i) - o[0].elapsed <= 1.0) {
                early = true;
            }
        }
    }
    // When that reaches the first second, sample 0 gets 0 and m is stored as its start value.
    if (early && !r.empty()) {
        r.put(0, field::ground_contact_time, 0.0);
        r.put(0, field::ground_contact_time_start, m);
    }
}

// Writes the cumulative gain from rises of at least 1 m; when no sample has a height, nothing is
// written.
void compute_elevation_gain(SampleStore& s) {
    bool any = false;
    for (size_t i = 0; i < s.size() && !any; ++i) {
        any = height(s, i).has_value();
    }
    if (!any) {
        return;
    }
    double sum = 0.0;
    bool referenced = false;
    double reference = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.gap(i)) {
            referenced = false;
            continue;
        }
        if (const std::optional<double> h = height(s, i)) {
            // The reference resets on the first height after the start or a gap and follows every
            // descent, so only climbs count. For example, 100, 100.6, 101.2 adds 1.2 at 101.2, and
            // a later drop to 100.9 moves the reference there.
            if (!referenced || *h - reference < -1e-9) {
                referenced = true;
                reference = *h;
            } else if (*h - reference >= 0.999999999) {
                sum += *h - reference;
                reference = *h;
            }
        }
        // Every non-gap sample gets the running sum, whether or not it has a height of its own.
        s.put(i, field::elevation_gain, sum);
    }
}

// The speed clamped to 0 and above, returned only from 0.3 m/s.
std::optional<double> moving_speed(const TelemetrySample& s) {
    if (!s.has(kSpeed) || !std::isfinite(s.speed)) {
        return std::nullopt;
    }
    const double v = std::max(s.speed, 0.0);
    if (v < kMoving) {
        return std::nullopt;
    }
    return v;
}

bool distance_slopes_disagree(const SampleStore& s, size_t a, size_t b, double x) {
    if (!(a < b && b < s.size()) || !std::isfinite(x) || !(x > 0.0)) {
        return false;
    }
    for (size_t k = a; k <= b; ++k) {
        if (s.synthetic(k)) {
            return false;
        }
    }
    bool fast = false;
    bool slow = false;
    for (size_t k = a + 1; k <= b; ++k) {
        if (!s.has(k - 1, kDistance) || !s.has(k, kDistance)) {
            continue;
        }
        const double dt = s.elapsed(k) - s.elapsed(k - 1);
        if (!std::isfinite(dt) || !(dt >= 0.999)) {
            continue;
        }
        const double slope = (s.value(k, field::distance) - s.value(k - 1, field::distance)) / dt;
        if (!std::isfinite(slope)) {
            continue;
        }
        fast = fast || slope >= 1.6 * x;
        slow = slow || slope <= x / 1.6;
    }
    return fast != slow;
}

namespace {

// The samples with grid samples at whole seconds between them; the series keeps its samples
// until the grid is done, since the grid samples are interpolated from them.
void resample(const TelemetrySeries& series, SampleStore& r) {
    const SampleStore& samples = series.samples;
    const double whole_seconds = std::max(std::floor(series.duration), 0.0);
    r.copy_layout(samples);
    // Room for one sample per whole second plus the recorded ones, capped at the limit plus one.
    r.reserve(static_cast<size_t>(
        std::min(whole_seconds + static_cast<double>(samples.size()), double(kSampleLimit + 1))));
    const auto append_recorded = [&](size_t i) {
        if (r.size() > kSampleLimit) {
            throw_sample_limit();
        }
        r.push_copy(samples, i);
    };
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
        const double a = samples.elapsed(i);
        const double b = samples.elapsed(i + 1);
        // A recorded sample at the same time as the last kept one is skipped, so of equal times
        // only the first stays. For example, samples at 0 and 3.5 yield 0, 1, 2, 3 and 3.5.
        if (r.empty() || r.elapsed(r.size() - 1) != a) {
            append_recorded(i);
        }
        // Counted, not accumulated: t += 1 stalls once the elapsed values outgrow a unit step.
        for (uint64_t step = 1;; ++step) {
            const double t = a + static_cast<double>(step);
            if (!(t < b)) {
                break;
            }
            // Where whole seconds are finer than the doubles, several round to one time:
            // only the first of equal times is kept.
            if (t == r.elapsed(r.size() - 1)) {
                continue;
            }
            if (r.size() > kSampleLimit) {
                throw_sample_limit();
            }
            r.push_back(frame_to_sample(series, t));
        }
    }
    // The last recorded sample closes the grid unless its time is already the last one kept.
    if (r.empty() || r.elapsed(r.size() - 1) != samples.elapsed(samples.size() - 1)) {
        append_recorded(samples.size() - 1);
    }
}

// A gap marker keeps only its time and clock time.
void blank_gaps(SampleStore& r) {
    for (size_t i = 0; i < r.size(); ++i) {
        if (r.gap(i)) {
            const std::optional<double> clock = r.get(i, field::clock_time);
            r.clear_row(i);
            r.set_gap(i, true);
            // The clock time is assigned back as the optional it was, so an absent clock stays
            // absent.
            r.assign(i, field::clock_time, clock);
        }
    }
}

} // namespace

// The derived tracks are rebuilt even for an empty series, which clears them and sets both
// durations to 0.
void normalize_series(TelemetrySeries& series, bool optional_step) {
    if (!series.samples.empty()) {
        normalize_samples(series, optional_step);
    }
    rebuild_derived_tracks(series);
}

void normalize_samples(TelemetrySeries& series, bool optional_step) {
    SampleStore& samples = series.samples;
    // A NaN or infinite duration fails the isfinite test and throws as well.
    if (!std::isfinite(series.duration) || series.duration > kTimelineLimit) {
        throw FITError(FITErrorKind::sample_limit,
                       "FIT activity duration exceeds the timeline limit.", 0, 0, 0);
    }
    // The snapshot of recorded head and tail values is taken before any repair; hold_final_speed
    // and the ground contact correction read it.
    const EnteredSamples original(samples);
    repair_distance_and_speed(samples);
    std::optional<double> first_fix;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (is_moving_fix(samples, i)) {
            first_fix = samples.elapsed(i);
            break;
        }
    }
    // Both corrections are computed from the repaired speeds before fill_speed_from_distance and
    // the spike correction change them.
    const std::optional<VTCStartupCorrection> startup = compute_startup_correction(samples);
    const std::vector<VTCMotionCorrection> restarts = compute_motion_corrections(samples);
    fill_speed_from_distance(samples);
    correct_early_speed_spikes(samples, first_fix);

    SampleStore r;
    bool on_grid = true;
    // on_grid holds when no step exceeds one second, so resampling would insert nothing.
    for (size_t i = 0; i + 1 < samples.size() && on_grid; ++i) {
        on_grid = !(samples.elapsed(i) + 1.0 < samples.elapsed(i + 1));
    }
    if (on_grid) {
        // Nothing to insert: resampling only drops repeated times, which can happen in place.
        samples.unique_times();
        if (samples.size() > kSampleLimit + 1) {
            throw_sample_limit();
        }
        r = std::move(samples);
    } else {
        resample(series, r);
    }
    // resample reads series.samples, which is samples, so that store is emptied only after either
    // branch; r is the working store from here on.
    samples = SampleStore();

    if (startup) {
        apply_startup_correction(r, *startup);
    } else {
        // Without a startup correction the speed is ramped from rest, based on the first moving
        // fix.
        ramp_speed_from_rest(r, first_fix);
    }
    const double* times = r.times();
    for (const VTCMotionCorrection& m : restarts) {
        // a is the last sample no later than the restart's start and b the first sample not
        // earlier than its end, each with 0.5 ms tolerance; a ramp needs both and a before b.
        const double* ai = std::upper_bound(times, times + r.size(), m.start_elapsed + 0.0005);
        const double* bi = std::lower_bound(times, times + r.size(), m.end_elapsed - 0.0005);
        const std::optional<size_t> a =
            ai == times ? std::nullopt : std::optional<size_t>(ai - times - 1);
        if (a && bi != times + r.size() && *a < static_cast<size_t>(bi - times)) {
            apply_speed_ramp(r, *a, static_cast<size_t>(bi - times), m.start_elapsed, m.start_speed,
                             m.end_speed, m.ramp_duration);
        }
    }
    if (r.size() > 2) {
        ramp_startup_speed_plateau(r, first_fix_index(r, first_fix));
        ramp_trailing_speed_plateau(r);
    }
    hold_final_speed(r, original);
    // The cadence ramp may append grid samples and re-sort the store.
    ramp_startup_cadence(r, series.calorie_points, startup);
    if (optional_step) {
        correct_startup_ground_contact(r, original);
    }
    compute_elevation_gain(r);
    blank_gaps(r);
    // Trimming can remove every sample, which is reported as no usable records.
    trim_series_tail(r);
    if (r.empty()) {
        throw FITError(FITErrorKind::no_records, "FIT contains no usable telemetry records.", 0, 0,
                       0);
    }
    series.duration = r.elapsed(r.size() - 1);
    samples = std::move(r);
    // Calories are interpolated only with at least two points; gaps, and times where the walk
    // gives no value, keep what they had.
    if (series.calorie_points.size() >= 2) {
        CaloriesWalk calories(series.calorie_points);
        for (size_t i = 0; i < samples.size(); ++i) {
            if (samples.gap(i)) {
                continue;
            }
            if (const auto c = calories.at(samples.elapsed(i))) {
                samples.put(i, field::calories, *c);
            }
        }
    }
}

void normalize_public_series(TelemetrySeries& series, bool optional_step) {
    sort_samples(series.samples);
    // Before normalizing, the duration is the span of the sorted samples, which the duration check
    // and the resampling reserve read; afterwards it becomes the last elapsed time, clamped to 0.
    series.duration = series.samples.empty()
                          ? 0.0
                          : std::max(series.samples.elapsed(series.samples.size() - 1) -
                                         series.samples.elapsed(0),
                                     0.0);
    normalize_series(series, optional_step);
    if (!series.samples.empty()) {
        series.duration = std::max(series.samples.elapsed(series.samples.size() - 1), 0.0);
    }
}

} // namespace vtc
