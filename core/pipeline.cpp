/*
 * Turns a list of entered telemetry samples into a series on a one-second timeline, with distance
 * and speed repaired, startup and restart ramps applied, and elevation gain, calories and derived
 * tracks filled in. normalize_series sets the order: it first keeps an EnteredSamples snapshot of
 * the untouched input, then repairs distance and speed and computes the startup and motion
 * corrections from the repaired samples. Only after that does it resample onto whole seconds and
 * apply the corrections to the grid. The later steps (final speed, cadence and ground contact)
 * compare the grid against the snapshot, so they see the values as they were entered. Breaking a
 * limit or ending with nothing usable raises a FITError.
 */
#include "core/pipeline.h"

#include "core/corrections.h"
#include "core/derived_tracks.h"
#include "core/fit_error.h"
#include "core/interpolation.h"

#include <algorithm>
#include <cmath>

namespace vtc {
namespace {

using fit::FITError;
using fit::FITErrorKind;

// kMoving is the speed at or above which a sample counts as moving; kPositionGap is the longest
// step in seconds across which two fixes are joined by distance or differenced into speed;
// kStartPhase is how many seconds after the first sample count as the start.
constexpr double kMoving = 0.3;
constexpr double kPositionGap = 30.0;
constexpr double kStartPhase = 15.0;
// Degrees-to-radians factor; haversine multiplies its half-angle by kEarthDiameter.
constexpr double kRadians = 0.017453292519943295;
constexpr double kEarthDiameter = 12742000.0;

[[noreturn]] void throw_sample_limit() {
    throw FITError(FITErrorKind::sample_limit, "FIT activity exceeds the sample limit.", 0, 0, 0);
}

// A template so it accepts both TelemetrySample and EnteredSample.
template <class Sample>
bool finite_speed(const Sample& s) {
    return s.has(kSpeed) && std::isfinite(s.speed);
}

// Negative or non-finite readings are skipped, so they never raise the running total.
bool usable_distance(const TelemetrySample& s) {
    return s.has(kDistance) && std::isfinite(s.distance) && s.distance >= 0.0;
}

// normalize_series takes the time of the first such sample as first_fix. A negative speed is
// clamped to 0 first, so it always fails the kMoving test.
bool is_moving_fix(const TelemetrySample& s) {
    if (!has_valid_position(s) || !finite_speed(s) || !s.has(kHeartRate) || s.heart_rate <= 0) {
        return false;
    }
    const double v = std::max(s.speed, 0.0);
    return v >= kMoving && v <= 12.0;
}

// Great-circle distance by the haversine formula. Clamping h to [0, 1] keeps rounding from making
// sqrt(1 - h) NaN. Example: one degree of latitude on the same meridian gives sp ≈ 0.00873, an
// angle of about 0.00873, and ≈ 111195 after multiplying by kEarthDiameter.
double haversine(const TelemetrySample& a, const TelemetrySample& b) {
    const double lat1 = a.latitude * kRadians;
    const double lat2 = b.latitude * kRadians;
    const double lon1 = a.longitude * kRadians;
    const double lon2 = b.longitude * kRadians;
    const double sl = std::sin((lon2 - lon1) / 2.0);
    const double sp = std::sin((lat2 - lat1) / 2.0);
    const double h = std::clamp(sl * sl * std::cos(lat1) * std::cos(lat2) + sp * sp, 0.0, 1.0);
    return std::atan2(std::sqrt(h), std::sqrt(1.0 - h)) * kEarthDiameter;
}

// When the unsmoothed altitude is present but not finite, the result is nullopt: it does not fall
// back to the smoothed altitude.
std::optional<double> height(const TelemetrySample& s) {
    const std::optional<double> h =
        s.has(kUnsmoothedAltitude) ? get(s, field::unsmoothed_altitude) : get(s, field::altitude);
    if (h && std::isfinite(*h)) {
        return h;
    }
    return std::nullopt;
}

// The clock ran on while the timeline stood still between the two: a timer pause, or records
// collapsed onto one timeline second. Their distance step over the timeline step is no speed.
bool spans_stopped_time(const TelemetrySample& a, const TelemetrySample& b) {
    // The 0.001 absorbs rounding. Example: elapsed steps by 1 while the clock steps by 5, so this
    // returns true.
    return a.has(kClockTime) && b.has(kClockTime) &&
           b.clock_time - a.clock_time > (b.elapsed - a.elapsed) + 0.001;
}

// Within ±20% of m, ends included: for m = 200 that is 160 to 240.
bool within_band(double v, double m) {
    return v >= 0.8 * m && v <= 1.2 * m;
}

} // namespace

// The amount subtracted from every distance reading so the series starts near zero. If the first
// sample carries a distance, the first usable reading is the offset. Otherwise the first usable
// reading counts as distance travelled from the start when the average speed it implies is at most
// 12.0. Example: 50 at 10 s after the start gives 5, so the offset is 0; 500 at 10 s gives 50, so
// the offset is 500. A reading at the first sample's own time is always an offset.
double initial_distance_offset(const std::vector<TelemetrySample>& s) {
    const auto p = std::find_if(s.begin(), s.end(), usable_distance);
    if (p == s.end()) {
        return 0.0;
    }
    if (s.front().has(kDistance)) {
        return p->distance;
    }
    if (s.front().elapsed < p->elapsed && p->distance / (p->elapsed - s.front().elapsed) <= 12.0) {
        return 0.0;
    }
    return p->distance;
}

// Rebuilds a running distance and fills in missing speeds in one pass, then spreads the first
// reached distance back over the samples before it.
void repair_distance_and_speed(std::vector<TelemetrySample>& s) {
    if (s.empty()) {
        return;
    }
    // Without any distance reading or valid position, every distance is dropped and no speed is
    // filled.
    const bool has_source = std::any_of(s.begin(), s.end(), usable_distance) ||
                            std::any_of(s.begin(), s.end(), [](const TelemetrySample& x) {
                                return has_valid_position(x);
                            });
    const double k = initial_distance_offset(s);
    const double t_first = s.front().elapsed;
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t prev = kNone;
    bool moving = false;
    double total = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        TelemetrySample& x = s[i];
        // A gap sample is left untouched, and resetting prev keeps any distance or speed from
        // bridging it.
        if (x.gap) {
            prev = kNone;
            continue;
        }
        if (!has_valid_position(x)) {
            drop(x, field::latitude);
            drop(x, field::longitude);
        }
        // moving stays set once any sample so far, this one included, reports a speed of kMoving
        // or more.
        if (finite_speed(x) && x.speed >= kMoving) {
            moving = true;
        }
        if (usable_distance(x)) {
            // A reading replaces the total only when it is larger, so the total never decreases. A
            // haversine step is added only when the sample has no usable reading.
            total = std::max(total, std::max(x.distance - k, 0.0));
        } else if (prev != kNone && has_valid_position(s[prev]) && has_valid_position(x) &&
                   x.elapsed - s[prev].elapsed <= kPositionGap) {
            total += haversine(s[prev], x);
        }
        if (has_source) {
            put(x, field::distance, total);
        } else {
            drop(x, field::distance);
        }
        // Only missing speeds are filled. A synthetic sample, or one that follows a synthetic
        // sample, keeps none.
        if (!x.has(kSpeed) && has_source && !x.synthetic && !(prev != kNone && s[prev].synthetic)) {
            // Before any movement, samples in the start phase are given a standstill speed.
            if (!moving && x.elapsed - t_first <= kStartPhase) {
                put(x, field::speed, 0.0);
            } else if (prev != kNone) {
                const double dt = x.elapsed - s[prev].elapsed;
                if (dt > 0.0 && dt <= kPositionGap && !spans_stopped_time(s[prev], x)) {
                    // When has_source holds, prev was given its total above, so p is normally the
                    // previous total.
                    const double p = s[prev].has(kDistance) ? s[prev].distance : total;
                    put(x, field::speed, (total - p) / dt);
                }
            }
        }
        prev = i;
    }
    // A nonzero offset means the first reading was not travel from the start, so there is nothing
    // to spread back.
    if (k > 0.001) {
        return;
    }
    const auto c = std::find_if(s.begin(), s.end(), [](const TelemetrySample& x) {
        return (x.has(kDistance) ? x.distance : 0.0) > 0.001;
    });
    if (c == s.end() || c == s.begin()) {
        return;
    }
    const double d = c->elapsed - t_first;
    // Runs only when the average speed up to c is at most 12.0. The negated form also rejects NaN.
    if (!(d > 0.0) || !(c->distance / d <= 12.0)) {
        return;
    }
    const double reached = c->distance;
    for (auto it = s.begin(); it != c; ++it) {
        // Linear from 0 to c's distance, and applied to every earlier sample, gaps included.
        // Example: 20 reached at 10 s gives 10 at 5 s.
        put(*it, field::distance, std::clamp((it->elapsed - t_first) / d, 0.0, 1.0) * reached);
    }
}

// Fills speeds from distance differences between neighbouring samples. Because pairs overlap, the
// speed a sample gets as b is at least 0.3, so when it becomes a in the next pair keep_a holds and
// the value is kept.
void fill_speed_from_distance(std::vector<TelemetrySample>& s) {
    const size_t n = s.size();
    if (n < 2) {
        return;
    }
    // moved_before[i] records whether any sample before i reported a moving speed.
    std::vector<char> moved_before(n, 0);
    bool moved = false;
    for (size_t i = 0; i < n; ++i) {
        moved_before[i] = moved ? 1 : 0;
        if (finite_speed(s[i]) && s[i].speed >= kMoving) {
            moved = true;
        }
    }
    const double t0 = s.front().elapsed;
    for (size_t i = 0; i + 1 < n; ++i) {
        TelemetrySample& a = s[i];
        TelemetrySample& b = s[i + 1];
        if (a.synthetic || b.synthetic || !a.has(kDistance) || !b.has(kDistance) ||
            spans_stopped_time(a, b)) {
            continue;
        }
        const double dt = b.elapsed - a.elapsed;
        const double dd = b.distance - a.distance;
        if (!std::isfinite(dt) || !std::isfinite(dd) || dt < 0.5 || dt > 30.0 || !(dd > 0.0)) {
            continue;
        }
        double v = dd / dt;
        // The tolerance of 0.299999999 accepts rates that miss 0.3 only by rounding; the line
        // after lifts them to exactly 0.3.
        if (!std::isfinite(v) || !(v >= 0.299999999)) {
            continue;
        }
        v = std::max(v, 0.3);
        const double since = a.elapsed - t0;
        // In the start phase, a pair is skipped when its rate differs by a factor of 1.6 or more
        // from b's own moving speed. Example: b reports 2.0 and v is 3.5, a factor of 1.75, so the
        // pair is skipped.
        if (since <= kStartPhase && finite_speed(b) && b.speed >= kMoving &&
            std::max(b.speed, v) / std::min(b.speed, v) >= 1.6) {
            continue;
        }
        // In the start phase, if the distance then stalls and neither b nor the sample after it
        // reports moving, the step is not turned into speed.
        if (i + 2 < n && since <= kStartPhase && s[i + 2].has(kDistance) &&
            b.distance + 0.001 >= s[i + 2].distance) {
            const bool moving_next = (finite_speed(b) && b.speed >= 0.299999999) ||
                                     (finite_speed(s[i + 2]) && s[i + 2].speed >= 0.299999999);
            if (!moving_next) {
                continue;
            }
        }
        // arriving means a's distance rose from the sample before it, so a standstill speed on a
        // is not trusted.
        const bool arriving = i > 0 && !s[i - 1].synthetic && s[i - 1].has(kDistance) &&
                              a.distance > s[i - 1].distance + 0.001;
        const bool keep_a = (finite_speed(a) && a.speed >= 0.299999999) ||
                            (a.has(kSpeed) && a.speed == 0.0 &&
                             (since > kStartPhase || moved_before[i]) && !arriving);
        if (!keep_a) {
            put(a, field::speed,
                i == 0 && a.elapsed <= 1e-6 ? std::min(v, std::max(0.25 * v, 0.35)) : v);
        }
        if (!(finite_speed(b) && b.speed >= 0.299999999)) {
            put(b, field::speed, v);
        }
    }
}

// The throw comes only once the list already holds more than kSampleLimit, so the list can reach
// kSampleLimit + 1 entries. Taking the sample by value lets the caller choose between a copy and a
// move.
void append_sample_limited(std::vector<TelemetrySample>& list, TelemetrySample sample) {
    if (list.size() > kSampleLimit) {
        throw_sample_limit();
    }
    list.push_back(std::move(sample));
}

// Example: vs 0, ve 4, duration 10, exponent 0.5 and d = 2.5 give 4 · 0.5 = 2.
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

// Gives from the speed vs and each inner sample a speed on a curve with exponent 1/1.7, measured
// from t0; to keeps its own speed. Example: halfway through the ramp, 0.5^(1/1.7) ≈ 0.665, so
// going from 0.35 to 3 gives ≈ 2.11. The distances are then reshaped so their trapezoid integral
// follows the new speeds, while the distances at from and to stay the same.
void apply_speed_ramp(std::vector<TelemetrySample>& s, size_t from, size_t to, double t0, double vs,
                      double ve, double ramp) {
    if (from >= to || to >= s.size()) {
        return;
    }
    put(s[from], field::speed, vs);
    for (size_t k = from + 1; k < to; ++k) {
        const double x = s[k].elapsed - t0;
        double v = 0.0;
        if (x <= 0.0) {
            v = vs;
        } else if (x >= ramp) {
            v = ve;
        } else {
            v = vs + (ve - vs) * std::pow(x / ramp, 1.0 / 1.7);
        }
        put(s[k], field::speed, v);
    }
    if (!s[from].has(kDistance) || !s[to].has(kDistance)) {
        return;
    }
    const double total = s[to].distance - s[from].distance;
    if (!(total > 0.001)) {
        return;
    }
    std::vector<double> integral(to - from + 1, 0.0);
    for (size_t k = from + 1; k <= to; ++k) {
        const double dt = s[k].elapsed - s[k - 1].elapsed;
        double add = 0.0;
        if (dt > 0.0) {
            add = (clamped_speed(s[k - 1]) + clamped_speed(s[k])) / 2.0 * dt;
        }
        integral[k - from] = integral[k - from - 1] + add;
    }
    const double end = integral.back();
    if (!(end > 0.001)) {
        return;
    }
    const double base = s[from].distance;
    for (size_t k = from + 1; k <= to; ++k) {
        // Each distance takes its share of the recorded total: integral[k - from] / end is 0 at
        // from and 1 at to.
        put(s[k], field::distance, base + total * integral[k - from] / end);
    }
}

// The ramp runs from 0.35 to c.speed and covers every sample before the first one at or after
// c.window. Nothing changes if no sample reaches the window or the first sample already does.
void apply_startup_correction(std::vector<TelemetrySample>& s, const VTCStartupCorrection& c) {
    const auto it = std::find_if(
        s.begin(), s.end(), [&](const TelemetrySample& x) { return x.elapsed >= c.window - 1e-6; });
    if (it != s.end() && it != s.begin()) {
        apply_speed_ramp(s, 0, static_cast<size_t>(it - s.begin()), s.front().elapsed, 0.35,
                         c.speed, c.ramp_duration);
    }
}

// Copies only the members the later checks read. present is masked to those five bits, so has()
// reports nothing else.
EnteredSample::EnteredSample(const TelemetrySample& s)
    : elapsed(s.elapsed), speed(s.speed), distance(s.distance),
      ground_contact_time(s.ground_contact_time), clock_time(s.clock_time), cadence(s.cadence),
      present(s.present & ((1u << kSpeed) | (1u << kDistance) | (1u << kGroundContactTime) |
                           (1u << kClockTime) | (1u << kCadence))),
      gap(s.gap), synthetic(s.synthetic), cycling(s.cycling) {}

// Finds the last entered sample with a moving speed. If every entry after it lacks a finite speed,
// has no gap and steps at most 30 s, and its distance still rose by more than 0.001 over some step
// of about a second or more, that speed is copied onto every result sample from that time on.
void hold_final_speed(std::vector<TelemetrySample>& r, const EnteredSamples& o) {
    if (r.size() < 2 || o.size() < 2) {
        return;
    }
    size_t p = o.size();
    for (size_t k = o.size(); k-- > 0;) {
        if (finite_speed(o[k]) && o[k].speed >= kMoving) {
            p = k;
            break;
        }
    }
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
    // The 0.0005 tolerance includes the sample at p's own time.
    const double from = o[p].elapsed - 0.0005;
    for (TelemetrySample& x : r) {
        if (x.elapsed >= from) {
            put(x, field::speed, speed);
        }
    }
}

// Ramps the cadence up before the first sample that has a cadence, and adds whole-second samples
// on the way up where the grid has none.
void ramp_startup_cadence(std::vector<TelemetrySample>& r,
                          const std::vector<VTCCaloriePoint>& calorie_points,
                          const std::optional<VTCStartupCorrection>& correction) {
    if (r.size() < 2) {
        return;
    }
    const auto qi = std::find_if(r.begin(), r.end(), [](const TelemetrySample& x) {
        return x.has(kCadence) && x.cadence >= 1;
    });
    // Needs a first cadence that comes after the first sample in time, and the same cycling flag
    // on every sample before it.
    if (qi == r.end() || qi == r.begin() || !(qi->elapsed > r.front().elapsed)) {
        return;
    }
    const size_t q = static_cast<size_t>(qi - r.begin());
    for (size_t k = 0; k < q; ++k) {
        if (r[k].cycling != r[q].cycling) {
            return;
        }
    }
    const double a = r.front().elapsed;
    const double b = r[q].elapsed;
    const int32_t c = r[q].cadence;
    // A snapshot made before the cadence writes. Interpolation and searches read it while r grows
    // through push_back, which could move r's storage and would put unsorted entries into the
    // search.
    TelemetrySeries source;
    source.samples = r;
    source.calorie_points = calorie_points;
    for (size_t k = 0; k < q; ++k) {
        put(r[k], field::cadence, ramped_startup_cadence(r[k].elapsed, a, b, c, correction));
    }
    bool appended = false;
    double last_added = 0.0;
    const std::vector<TelemetrySample>& copy = source.samples;
    // Whole seconds counted from a, as in the resampling.
    for (uint64_t step = 1;; ++step) {
        const double t = a + static_cast<double>(step);
        if (!(t < b)) {
            break;
        }
        const auto near = std::lower_bound(
            copy.begin(), copy.end(), t - 1e-6,
            [](const TelemetrySample& x, double value) { return x.elapsed < value; });
        // Skips times already present within 1e-6, and times that round to the one just added.
        if ((near != copy.end() && near->elapsed <= t + 1e-6) || (appended && t == last_added)) {
            continue;
        }
        if (r.size() > kSampleLimit) {
            throw_sample_limit();
        }
        TelemetrySample added = frame_to_sample(source, t);
        put(added, field::cadence, ramped_startup_cadence(t, a, b, c, correction));
        r.push_back(std::move(added));
        appended = true;
        last_added = t;
    }
    // New samples were appended at the end, so sorting puts them back in time order.
    if (appended) {
        sort_samples(r);
    }
}

// Fills a missing ground contact time at the start of a run with the median of the first five
// entered readings, but only when the evidence around the start is consistent.
void correct_startup_ground_contact(std::vector<TelemetrySample>& r, const EnteredSamples& o) {
    const auto positive = [](const EnteredSample& x) {
        return x.has(kGroundContactTime) && std::isfinite(x.ground_contact_time) &&
               x.ground_contact_time > 0.0;
    };
    const auto qi = std::find_if(o.begin(), o.end(), positive);
    // Needs at least five entries from the first positive reading on; every earlier one must be
    // missing or exactly zero.
    if (qi == o.end() || qi == o.begin() || o.end() - qi < 5) {
        return;
    }
    const size_t q = static_cast<size_t>(qi - o.begin());
    for (size_t k = 0; k < q; ++k) {
        if (o[k].has(kGroundContactTime) && o[k].ground_contact_time != 0.0) {
            return;
        }
    }
    // The five readings must lie within 30 s of the start and 10 s of the first reading, and each
    // needs a cadence and a moving speed.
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
    // Everything up to the fifth reading must be running, without gaps, with steps of more than 0
    // and at most 30 s, and with no stopped clock time.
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
    const double m = sorted[2];
    // At least four of the five must lie within ±20% of the median. Example: 100, 205, 198, 210,
    // 200 have median 200, and four of them are in band.
    if (std::count_if(values, values + 5, [m](double v) { return within_band(v, m); }) < 4) {
        return;
    }
    double u = o[q].elapsed;
    // A first reading outside the band is accepted only as a half start: between 0.4 and 0.6 of
    // the median, the next reading within 2 s, speeds and cadences within 10%, and the other four
    // in band. In the example above, 100 / 200 = 0.5 qualifies, and the fill then stops before the
    // second reading.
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
    for (TelemetrySample& x : r) {
        if (x.elapsed < u && !x.gap && !x.cycling && x.has(kCadence) && x.cadence > 0 &&
            finite_speed(x) && x.speed >= kMoving) {
            put(x, field::ground_contact_time, m);
            if (x.elapsed - o[0].elapsed <= 1.0) {
                early = true;
            }
        }
    }
    // If a filled sample lies within 1 s of the start, the first sample is set to zero and m is
    // stored as its ground_contact_time_start.
    if (early && !r.empty()) {
        put(r.front(), field::ground_contact_time, 0.0);
        put(r.front(), field::ground_contact_time_start, m);
    }
}

// Counts only rises of about 1 or more above a reference height. The reference resets on a gap or
// on any drop. Example: 100, 100.6, 101.2, 100.5, 101.6 adds 1.2, resets to 100.5, then adds 1.1,
// for a total of 2.3. Every non-gap sample gets the running sum, even one without a height.
void compute_elevation_gain(std::vector<TelemetrySample>& s) {
    if (std::none_of(s.begin(), s.end(),
                     [](const TelemetrySample& x) { return height(x).has_value(); })) {
        return;
    }
    double sum = 0.0;
    bool referenced = false;
    double reference = 0.0;
    for (TelemetrySample& x : s) {
        if (x.gap) {
            referenced = false;
            continue;
        }
        if (const std::optional<double> h = height(x)) {
            if (!referenced || *h - reference < -1e-9) {
                referenced = true;
                reference = *h;
            } else if (*h - reference >= 0.999999999) {
                sum += *h - reference;
                reference = *h;
            }
        }
        put(x, field::elevation_gain, sum);
    }
}

std::optional<double> moving_speed(const TelemetrySample& s) {
    if (!finite_speed(s)) {
        return std::nullopt;
    }
    const double v = std::max(s.speed, 0.0);
    if (v < kMoving) {
        return std::nullopt;
    }
    return v;
}

// Looks at the distance slopes over steps of about a second or more between a and b. The result is
// true when exactly one kind is found: a slope of at least 1.6·x, or a slope of at most x/1.6.
// Example: with x = 2, a slope of 3.4 is fast and a slope of 1.2 is slow. A bad range, an x that
// is not positive, or any synthetic sample returns false.
bool distance_slopes_disagree(const std::vector<TelemetrySample>& s, size_t a, size_t b, double x) {
    if (!(a < b && b < s.size()) || !std::isfinite(x) || !(x > 0.0)) {
        return false;
    }
    for (size_t k = a; k <= b; ++k) {
        if (s[k].synthetic) {
            return false;
        }
    }
    bool fast = false;
    bool slow = false;
    for (size_t k = a + 1; k <= b; ++k) {
        if (!s[k - 1].has(kDistance) || !s[k].has(kDistance)) {
            continue;
        }
        const double dt = s[k].elapsed - s[k - 1].elapsed;
        if (!std::isfinite(dt) || !(dt >= 0.999)) {
            continue;
        }
        const double slope = (s[k].distance - s[k - 1].distance) / dt;
        if (!std::isfinite(slope)) {
            continue;
        }
        fast = fast || slope >= 1.6 * x;
        slow = slow || slope <= x / 1.6;
    }
    return fast != slow;
}

namespace {

// Moves what the grid no longer needs: interpolation between later samples reads only the
// elapsed times of earlier ones, which a move leaves in place.
void resample(TelemetrySeries& series, std::vector<TelemetrySample>& r) {
    std::vector<TelemetrySample>& samples = series.samples;
    // The reserve is sized for one sample per whole second plus the entered ones, capped at the
    // limit's kSampleLimit + 1.
    const double whole_seconds = std::max(std::floor(series.duration), 0.0);
    r.reserve(static_cast<size_t>(
        std::min(whole_seconds + static_cast<double>(samples.size()), double(kSampleLimit + 1))));
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
        const double a = samples[i].elapsed;
        const double b = samples[i + 1].elapsed;
        // An entered sample whose time is already last in r is dropped, which removes repeated
        // times.
        if (r.empty() || r.back().elapsed != a) {
            // A sample is copied only when grid points will be interpolated after it; otherwise it
            // is moved.
            if (a + 1.0 < b) {
                append_sample_limited(r, samples[i]);
            } else {
                append_sample_limited(r, std::move(samples[i]));
            }
        }
        // Counted, not accumulated: t += 1 stalls once the elapsed values outgrow a unit step.
        for (uint64_t step = 1;; ++step) {
            const double t = a + static_cast<double>(step);
            if (!(t < b)) {
                break;
            }
            // Where whole seconds are finer than the doubles, several round to one time:
            // only the first of equal times is kept.
            if (t == r.back().elapsed) {
                continue;
            }
            if (r.size() > kSampleLimit) {
                throw_sample_limit();
            }
            r.push_back(frame_to_sample(series, t));
        }
    }
    // The loop never appends the last entered sample, so it is added here unless its time repeats.
    // With a single sample, this is the only append.
    if (r.empty() || r.back().elapsed != samples.back().elapsed) {
        append_sample_limited(r, std::move(samples.back()));
    }
}

} // namespace

void normalize_series(TelemetrySeries& series, bool optional_step) {
    std::vector<TelemetrySample>& samples = series.samples;
    // An empty series skips every step and only rebuilds the derived tracks.
    if (samples.empty()) {
        rebuild_derived_tracks(series);
        return;
    }
    if (!std::isfinite(series.duration) || series.duration > kTimelineLimit) {
        throw FITError(FITErrorKind::sample_limit,
                       "FIT activity duration exceeds the timeline limit.", 0, 0, 0);
    }
    // The untouched input, kept for the final-speed and ground-contact checks.
    const EnteredSamples original(samples.begin(), samples.end());
    repair_distance_and_speed(samples);
    std::optional<double> first_fix;
    if (const auto it = std::find_if(samples.begin(), samples.end(), is_moving_fix);
        it != samples.end()) {
        first_fix = it->elapsed;
    }
    // The corrections are computed from repaired distances and speeds, before the distance-based
    // speed fill below.
    const std::optional<VTCStartupCorrection> startup = compute_startup_correction(samples);
    const std::vector<VTCMotionCorrection> restarts = compute_motion_corrections(samples);
    fill_speed_from_distance(samples);
    correct_early_speed_spikes(samples, first_fix);

    std::vector<TelemetrySample> r;
    bool on_grid = true;
    // The series is on the grid when no step is longer than one second.
    for (size_t i = 0; i + 1 < samples.size() && on_grid; ++i) {
        on_grid = !(samples[i].elapsed + 1.0 < samples[i + 1].elapsed);
    }
    if (on_grid) {
        // Nothing to insert: resampling only drops repeated times, which can happen in place.
        samples.erase(std::unique(samples.begin(), samples.end(),
                                  [](const TelemetrySample& x, const TelemetrySample& y) {
                                      return x.elapsed == y.elapsed;
                                  }),
                      samples.end());
        // Matches the kSampleLimit + 1 cap that resample allows.
        if (samples.size() > kSampleLimit + 1) {
            throw_sample_limit();
        }
        r = std::move(samples);
    } else {
        resample(series, r);
    }

    // A startup correction takes the place of the ramp from rest.
    if (startup) {
        apply_startup_correction(r, *startup);
    } else {
        ramp_speed_from_rest(r, first_fix);
    }
    // a is the last sample at or before the restart's start and bi the first at or after its end,
    // each with a 0.0005 tolerance. The ramp is applied only when a comes before bi.
    for (const VTCMotionCorrection& m : restarts) {
        const auto ai = std::upper_bound(
            r.begin(), r.end(), m.start_elapsed + 0.0005,
            [](double value, const TelemetrySample& x) { return value < x.elapsed; });
        const auto bi = std::lower_bound(
            r.begin(), r.end(), m.end_elapsed - 0.0005,
            [](const TelemetrySample& x, double value) { return x.elapsed < value; });
        const std::optional<size_t> a =
            ai == r.begin() ? std::nullopt : std::optional<size_t>(ai - r.begin() - 1);
        if (a && bi != r.end() && *a < static_cast<size_t>(bi - r.begin())) {
            apply_speed_ramp(r, *a, static_cast<size_t>(bi - r.begin()), m.start_elapsed,
                             m.start_speed, m.end_speed, m.ramp_duration);
        }
    }
    if (r.size() > 2) {
        ramp_startup_speed_plateau(r, first_fix_index(r, first_fix));
        ramp_trailing_speed_plateau(r);
    }
    hold_final_speed(r, original);
    ramp_startup_cadence(r, series.calorie_points, startup);
    if (optional_step) {
        correct_startup_ground_contact(r, original);
    }
    compute_elevation_gain(r);
    // Gap samples keep only their time, the gap flag and the clock time, so no interpolated or
    // corrected values stay on them.
    for (TelemetrySample& x : r) {
        if (x.gap) {
            TelemetrySample blank;
            blank.elapsed = x.elapsed;
            blank.gap = true;
            copy_member(blank, x, field::clock_time);
            x = std::move(blank);
        }
    }
    trim_series_tail(r);
    if (r.empty()) {
        throw FITError(FITErrorKind::no_records, "FIT contains no usable telemetry records.", 0, 0,
                       0);
    }
    // After trimming, the duration becomes the time of the last sample.
    series.duration = r.back().elapsed;
    samples = std::move(r);
    for (TelemetrySample& x : samples) {
        if (x.gap) {
            continue;
        }
        // Calories are read from the calorie points at each remaining time, skipping gaps.
        if (const auto c = calories_at(series.calorie_points, x.elapsed)) {
            put(x, field::calories, *c);
        }
    }
    rebuild_derived_tracks(series);
}

// Sorts the samples and sets a provisional duration (the span from first to last, or 0 when empty)
// for the limit check and the reserve size. Afterwards, the duration is the last sample's time,
// clamped at 0.
void normalize_public_series(TelemetrySeries& series, bool optional_step) {
    sort_samples(series.samples);
    series.duration =
        series.samples.empty()
            ? 0.0
            : std::max(series.samples.back().elapsed - series.samples.front().elapsed, 0.0);
    normalize_series(series, optional_step);
    if (!series.samples.empty()) {
        series.duration = std::max(series.samples.back().elapsed, 0.0);
    }
}

} // namespace vtc
