/*
 * Detects and corrects speed artefacts in a sample series, where reported speed lags behind
 * distance, stays flat or holds a stale value, and also trims the series tail and smooths
 * altitude. compute_startup_correction and compute_motion_corrections only read the Samples and
 * return ramp descriptions, which are start and end times, speeds and a ramp duration. The other
 * routines rewrite speed, altitude, heart rate or cadence in place through Samples::put, or drop
 * rows with truncate. Every test reads speed through clamped_speed, so a missing, non-finite or
 * negative speed counts as zero. The start phase is the first kStartPhase seconds.
 */
#include "core/pipeline/corrections.h"

#include "core/pipeline/derived_tracks.h"

#include <algorithm>
#include <cmath>

namespace vtc {
namespace {

// Seconds after the first sample that count as the start phase; the startup checks, the plateau
// search window and the trailing plateau window all use it.
constexpr double kStartPhase = 15.0;
// Lowest clamped speed treated as moving; slower samples are ignored by the monotonic and lag
// checks.
constexpr double kMoving = 0.3;

// Unlike clamped_speed, this tells a missing or non-finite speed apart from a real zero.
bool finite_speed(const Samples& s, size_t i) {
    return s.has(i, kSpeed) && std::isfinite(s.value(i, field::speed));
}

bool has_distance(const Samples& s, size_t i) {
    return s.has(i, kDistance);
}

double distance(const Samples& s, size_t i) {
    return s.value(i, field::distance);
}

// Fallback for first_fix_index when no first-fix time is given: needs a valid position, a speed in
// [kMoving, 12] and a positive heart rate.
bool is_moving_fix(const Samples& s, size_t i) {
    const double c = clamped_speed(s, i);
    return has_valid_position(s, i) && c >= kMoving && c <= 12.0 && s.has(i, kHeartRate) &&
           s.value(i, field::heart_rate) > 0;
}

bool within(double v, double lo, double hi) {
    return v >= lo && v <= hi;
}

} // namespace

// Absent or non-finite speed reads as 0 and negative speed is clamped to 0, so callers can compare
// speeds without presence checks.
double clamped_speed(const TelemetrySample& s) {
    return s.has(kSpeed) && std::isfinite(s.speed) ? std::max(s.speed, 0.0) : 0.0;
}

double clamped_speed(const Samples& s, size_t i) {
    if (!s.has(i, kSpeed)) {
        return 0.0;
    }
    const double v = s.value(i, field::speed);
    return std::isfinite(v) ? std::max(v, 0.0) : 0.0;
}

// Finds the first moving sample i0 in the start phase, then the first plateau j after it: three
// consecutive speeds within 0.05. Between them the series must be continuous, rise without drops,
// never stall, and show distance growing faster than the reported speed. The result is the window
// up to j, the plateau speed, and a ramp duration derived from the distance the lagging speed
// missed. Any failed check returns nullopt.
std::optional<VTCStartupCorrection> compute_startup_correction(const Samples& s) {
    const size_t n = s.size();
    // A plateau needs i0 plus three samples after it, so four or fewer samples can never qualify.
    if (n <= 3) {
        return std::nullopt;
    }
    const double t0 = s.elapsed(0);
    size_t i0 = n;
    for (size_t i = 0; i < n; ++i) {
        if (s.elapsed(i) - t0 <= kStartPhase && finite_speed(s, i) &&
            clamped_speed(s, i) >= kMoving) {
            i0 = i;
            break;
        }
    }
    if (i0 == n) {
        return std::nullopt;
    }
    size_t j = n;
    for (size_t k = i0 + 1; k + 2 < n; ++k) {
        const double a = clamped_speed(s, k);
        const double b = clamped_speed(s, k + 1);
        const double c = clamped_speed(s, k + 2);
        if (a >= kMoving && std::fabs(a - b) <= 0.05 && std::fabs(b - c) <= 0.05) {
            // A plateau that first appears after the start phase means this is not a startup lag.
            if (s.elapsed(k) - t0 > kStartPhase) {
                return std::nullopt;
            }
            j = k;
            break;
        }
    }
    if (j == n) {
        return std::nullopt;
    }
    for (size_t k = 0; k <= j; ++k) {
        if (s.synthetic(k)) {
            return std::nullopt;
        }
    }
    const double s0 = clamped_speed(s, i0);
    const double v = clamped_speed(s, j);
    const double window = s.elapsed(j) - t0;
    // The negated form also rejects NaN. Example: s0=1.0 and v=2.0 give a ratio of 2 and pass;
    // s0=1.5 and v=2.0 give 1.33 and are rejected.
    if (!(s0 >= kMoving && v >= kMoving && v <= 12.0 && window > 0.0 && v / s0 >= 1.6)) {
        return std::nullopt;
    }
    double previous = s0;
    for (size_t k = 1; k <= j; ++k) {
        const size_t p = k - 1;
        const double dt = s.elapsed(k) - s.elapsed(p);
        // A gap, or a step longer than 30 s, breaks the continuity that the ramp assumes.
        if (s.gap(p) || s.gap(k) || dt > 30.0) {
            return std::nullopt;
        }
        // Clock time advancing more than elapsed time, beyond 1 ms, means the recording paused.
        if (s.has(p, kClockTime) && s.has(k, kClockTime) &&
            s.value(k, field::clock_time) - s.value(p, field::clock_time) > dt + 0.001) {
            return std::nullopt;
        }
        // Samples up to i0 are checked only for continuity, not for stalls or a rising speed.
        if (k <= i0) {
            continue;
        }
        // A zero speed followed after at least 1 s by another zero with no distance gain means the
        // device stood still, so this is no lag. If k has no speed, the rest of the checks for
        // this step are skipped.
        if (dt >= 1.0 && s.has(p, kSpeed) && s.value(p, field::speed) == 0.0) {
            if (!s.has(k, kSpeed)) {
                continue;
            }
            if (s.value(k, field::speed) == 0.0 && has_distance(s, p) && has_distance(s, k) &&
                distance(s, k) - distance(s, p) <= 0.001) {
                return std::nullopt;
            }
        }
        // Each moving speed may sit at most 0.05 below the previous moving speed.
        const double c = clamped_speed(s, k);
        if (c >= kMoving) {
            if (c < previous - 0.05) {
                return std::nullopt;
            }
            previous = c;
        }
    }
    // Lag means at least one step in [i0, j] whose distance slope is at least 1.6 times the
    // reported speed.
    bool lag = false;
    for (size_t l = std::max<size_t>(i0, 1); l <= j; ++l) {
        const size_t p = l - 1;
        const double c = clamped_speed(s, l);
        if (c >= kMoving && has_distance(s, p) && has_distance(s, l) &&
            s.elapsed(l) > s.elapsed(p) &&
            (distance(s, l) - distance(s, p)) / (s.elapsed(l) - s.elapsed(p)) >= 1.6 * c) {
            lag = true;
            break;
        }
    }
    if (!lag || !has_distance(s, j)) {
        return std::nullopt;
    }
    // A missing first distance counts as 0.
    const double measured = distance(s, j) - (has_distance(s, 0) ? distance(s, 0) : 0.0);
    // Trapezoidal integral of clamped speed up to j; non-positive steps add nothing.
    double integrated = 0.0;
    for (size_t k = 1; k <= j; ++k) {
        const double dt = s.elapsed(k) - s.elapsed(k - 1);
        if (dt > 0.0) {
            integrated += (clamped_speed(s, k - 1) + clamped_speed(s, k)) / 2.0 * dt;
        }
    }
    // Distance must exceed the integrated speed by more than 20%, or the speed track already
    // explains the distance.
    if (!(measured > 0.001 && measured > 1.2 * integrated)) {
        return std::nullopt;
    }
    // Worked example: v=3.05 gives f=1.0; with window=10 and measured=25, ramp=(30.5-25)/1=5.5. A
    // v of 0.35 or less makes f non-positive and is rejected.
    const double f = (v - 0.35) / 2.7;
    if (!(f > 0.0)) {
        return std::nullopt;
    }
    // When measured exceeds v*window the raw ramp is negative and is lifted to 2.
    double ramp = (v * window - measured) / f;
    if (ramp < 2.0) {
        ramp = 2.0;
    }
    if (ramp > window) {
        ramp = window;
    }
    return VTCStartupCorrection{window, v, ramp};
}

// After the start phase, looks for slow stretches below 2.0 that last at least 5 s and are
// followed within 15 s by a steady speed of 2.5 or more. Each accepted stretch yields {ramp start
// time, plateau time, start speed, plateau speed, ramp}. Scanning resumes past each accepted
// plateau, so the entries come out in time order.
std::vector<VTCMotionCorrection> compute_motion_corrections(const Samples& s) {
    std::vector<VTCMotionCorrection> result;
    const size_t n = s.size();
    if (n <= 3) {
        return result;
    }
    const double t0 = s.elapsed(0);
    const double t_last = s.elapsed(n - 1);
    size_t i = 0;
    // The start phase is left to compute_startup_correction.
    while (i < n && !(s.elapsed(i) - t0 > kStartPhase)) {
        ++i;
    }
    while (i + 2 < n) {
        // Skips fast samples. A missing or non-finite speed also ends the skip, so i lands on the
        // first slow or missing one.
        while (i < n && finite_speed(s, i) && clamped_speed(s, i) >= 2.0) {
            ++i;
        }
        const size_t q = i;
        if (q + 2 >= n) {
            return result;
        }
        size_t j = q;
        // j is the first fast sample again and p=j-1 is the last slow one.
        while (j < n && clamped_speed(s, j) < 2.0) {
            ++j;
        }
        if (j == n) {
            return result;
        }
        size_t p = j - 1;
        bool accepted = false;
        if (s.elapsed(p) - s.elapsed(q) >= 5.0 && j + 2 < n) {
            size_t k = n;
            // Looks for three consecutive speeds within 0.05 of each other, the first at 2.5 or
            // more, starting within 15 s of p.
            for (size_t m = j; s.elapsed(m) - s.elapsed(p) <= kStartPhase && m + 2 < n; ++m) {
                const double a = clamped_speed(s, m);
                const double b = clamped_speed(s, m + 1);
                const double c = clamped_speed(s, m + 2);
                if (a >= 2.5 && std::fabs(b - a) <= 0.05 && std::fabs(c - b) <= 0.05) {
                    k = m;
                    break;
                }
            }
            if (k < n) {
                accepted = [&] {
                    const double g = clamped_speed(s, k);
                    // The plateau must leave at least 5 s of samples so the hold check below has
                    // data to test.
                    if (!(g <= 12.0 && s.elapsed(k) + 5.0 <= t_last)) {
                        return false;
                    }
                    // Speeds in the 5 s after k must stay at 80% of g or more; for g=3.0 that
                    // means 2.4.
                    for (size_t m = k; m < n && s.elapsed(m) <= s.elapsed(k) + 5.0; ++m) {
                        if (clamped_speed(s, m) < 0.8 * g) {
                            return false;
                        }
                    }
                    // Walks p back while the distance slope into p is 2.5 or more, so the ramp
                    // starts before distance began growing quickly.
                    while (p > q && has_distance(s, p - 1) && has_distance(s, p) &&
                           s.elapsed(p) > s.elapsed(p - 1) &&
                           (distance(s, p) - distance(s, p - 1)) /
                                   (s.elapsed(p) - s.elapsed(p - 1)) >=
                               2.5) {
                        --p;
                    }
                    const double span = s.elapsed(k) - s.elapsed(p);
                    for (size_t m = p; m <= k; ++m) {
                        if (s.synthetic(m)) {
                            return false;
                        }
                    }
                    // The floor of 0.35 keeps the ratio and f finite when the stretch starts at
                    // rest.
                    const double start_speed = std::max(0.35, clamped_speed(s, p));
                    if (!(span > 1.0 && span <= 30.0 && g / start_speed >= 1.6)) {
                        return false;
                    }
                    // Starting at 0 means the first moving speed always passes.
                    double previous = 0.0;
                    for (size_t m = p + 1; m <= k; ++m) {
                        const double c = clamped_speed(s, m);
                        if (c >= kMoving) {
                            if (c < previous - 0.05) {
                                return false;
                            }
                            previous = c;
                        }
                    }
                    double integrated = 0.0;
                    bool lag = false;
                    // A lagging step has a distance slope at least 1.6 times max(kMoving, speed).
                    // It is confirmed either by running cadence of 140 or more, or by distance
                    // over the next 3 s averaging at least 2.5.
                    for (size_t m = p + 1; m <= k; ++m) {
                        const double dt = s.elapsed(m) - s.elapsed(m - 1);
                        integrated += (clamped_speed(s, m - 1) + clamped_speed(s, m)) / 2.0 *
                                      std::max(dt, 0.0);
                        // Integration happens before this test, so every step counts even after
                        // lag is found.
                        if (lag || !(dt > 0.0) || !has_distance(s, m - 1) || !has_distance(s, m)) {
                            continue;
                        }
                        if ((distance(s, m) - distance(s, m - 1)) / dt <
                            1.6 * std::max(kMoving, clamped_speed(s, m))) {
                            continue;
                        }
                        if (!s.cycling(m) && s.has(m, kCadence) &&
                            s.value(m, field::cadence) >= 140) {
                            lag = true;
                            continue;
                        }
                        size_t x = m;
                        while (x + 1 < n && s.elapsed(x + 1) <= s.elapsed(m) + 3.0) {
                            ++x;
                        }
                        if (x > m && has_distance(s, m) && has_distance(s, x) &&
                            s.elapsed(x) > s.elapsed(m) &&
                            (distance(s, x) - distance(s, m)) / (s.elapsed(x) - s.elapsed(m)) >=
                                2.5) {
                            lag = true;
                        }
                    }
                    // A missing distance at either end gives 0, which fails the check below.
                    const double measured = has_distance(s, p) && has_distance(s, k)
                                                ? distance(s, k) - distance(s, p)
                                                : 0.0;
                    // Unlike the startup formula, f uses this stretch's own start speed instead of
                    // a fixed 0.35.
                    const double f = (g - start_speed) / 2.7;
                    if (!(lag && measured > 0.001 && measured > 1.2 * integrated && f > 0.0)) {
                        return false;
                    }
                    double ramp = (g * span - measured) / f;
                    ramp = std::max(ramp, 2.0);
                    ramp = std::min(ramp, span);
                    result.push_back({s.elapsed(p), s.elapsed(k), start_speed, g, ramp});
                    return true;
                }();
            }
            // On acceptance scanning resumes just after the plateau start; otherwise it resumes at
            // j, where the fast-skip loop carries on.
            if (accepted) {
                i = k + 1;
                continue;
            }
        }
        i = j;
    }
    return result;
}

// Before first_fix and within the start phase, replaces a reported speed that disagrees with the
// two neighbouring distance slopes by a factor of 1.6 or more. The slopes themselves must agree
// within 1.6 and be at least kMoving. Example: distances 0, 2 and 4.2 at 1 s steps give m=2.1, so
// a reported 5.0 (ratio 2.38) becomes 2.1. The start-phase test compares elapsed with kStartPhase
// directly, not relative to the first sample.
void correct_early_speed_spikes(Samples& s, std::optional<double> first_fix) {
    const size_t n = s.size();
    for (size_t k = 1; k + 1 < n; ++k) {
        if (first_fix && s.elapsed(k) >= *first_fix) {
            break;
        }
        const size_t p = k - 1;
        const size_t q = k + 1;
        if (!(s.elapsed(k) <= kStartPhase) || s.synthetic(p) || s.synthetic(k) || s.synthetic(q) ||
            !finite_speed(s, k) || !has_distance(s, p) || !has_distance(s, k) ||
            !has_distance(s, q)) {
            continue;
        }
        const double dt1 = s.elapsed(k) - s.elapsed(p);
        const double dt2 = s.elapsed(q) - s.elapsed(k);
        if (!(dt1 > 0.0 && dt2 > 0.0)) {
            continue;
        }
        const double c1 = (distance(s, k) - distance(s, p)) / dt1;
        const double c2 = (distance(s, q) - distance(s, k)) / dt2;
        if (!(c1 >= kMoving && c2 >= kMoving && std::max(c1, c2) / std::min(c1, c2) <= 1.6)) {
            continue;
        }
        const double m = (c1 + c2) / 2.0;
        if (!(m <= 12.0)) {
            continue;
        }
        const double b = s.value(k, field::speed);
        // The 1e-6 floor makes a reported zero give a huge ratio, so it is replaced.
        if (std::max(b, m) / std::max(std::min(b, m), 0.000001) >= 1.6) {
            s.put(k, field::speed, m);
        }
    }
}

// Returns size() when no sample qualifies, which callers treat as no fix.
size_t first_fix_index(const Samples& s, std::optional<double> first_fix) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (first_fix ? s.elapsed(i) >= *first_fix : is_moving_fix(s, i)) {
            return i;
        }
    }
    return s.size();
}

// For a series starting from rest, first gathers evidence that the early speed is held or stale.
// If there is some, speeds before the first fix are replaced by the running average
// distance/elapsed, made non-decreasing. Samples before the first rewritten one then get a
// power-1.7 curve starting from a reduced speed u at sample 0.
void ramp_speed_from_rest(Samples& s, std::optional<double> first_fix) {
    const size_t n = s.size();
    if (n < 2) {
        return;
    }
    // Distance already covered at the first sample means the series does not start from rest.
    if (has_distance(s, 0) && distance(s, 0) > 0.001) {
        return;
    }
    // With no fix time, a first speed above 0.7 is treated as already moving.
    if (!first_fix && clamped_speed(s, 0) > 0.7) {
        return;
    }
    const size_t fix = first_fix_index(s, first_fix);
    if (fix == 0) {
        return;
    }
    for (size_t k = 0; k < fix && k < n; ++k) {
        if (s.synthetic(k)) {
            return;
        }
    }
    const double t0 = s.elapsed(0);
    // The held flag starts true when the first speed is missing or below the threshold.
    bool held = !finite_speed(s, 0) || s.value(0, field::speed) < 0.29999999899999996;
    // Any of the first three speeds differing from the fix speed by a factor of 1.6 or more, both
    // within [0.3, 12], also counts as held.
    if (fix < n) {
        const double c = clamped_speed(s, fix);
        for (size_t k = 0; k < std::min<size_t>(fix, 3); ++k) {
            if (!finite_speed(s, k)) {
                continue;
            }
            const double d = std::max(s.value(k, field::speed), 0.0);
            if (within(c, 0.3, 12.0) && within(d, 0.3, 12.0) &&
                std::max(c, d) / std::min(c, d) >= 1.6) {
                held = true;
            }
        }
    }
    const bool slow_first = !finite_speed(s, 0) || clamped_speed(s, 0) <= 0.7;
    std::optional<double> previous_e;
    double previous_a = 0.0;
    // With a slow first speed, a reported speed at least twice the running average counts as held.
    // So does a reported speed unchanged within 0.05 while the average rises by more than 0.05.
    for (size_t k = 0; k < fix && k < n; ++k) {
        const double dt = s.elapsed(k) - t0;
        if (!(dt > 0.0 && dt <= kStartPhase) || !has_distance(s, k) || !(distance(s, k) > 0.001) ||
            !s.has(k, kSpeed)) {
            continue;
        }
        const double a = distance(s, k) / dt;
        if (!std::isfinite(a) || !(a >= kMoving)) {
            continue;
        }
        const double e = s.value(k, field::speed);
        if (slow_first && e / a >= 2.0) {
            held = true;
        }
        if (previous_e && std::fabs(e - *previous_e) <= 0.05 && a > previous_a + 0.05) {
            held = true;
        }
        previous_e = e;
        previous_a = a;
    }
    if (!held) {
        return;
    }
    std::optional<double> last;
    std::optional<size_t> j;
    for (size_t k = 0; k < fix && k < n; ++k) {
        const double dt = s.elapsed(k) - t0;
        if (!(dt > 0.0 && dt <= kStartPhase) || !has_distance(s, k) || !(distance(s, k) > 0.001)) {
            continue;
        }
        const double a = distance(s, k) / dt;
        if (!std::isfinite(a) || !within(a, 0.3, 12.0)) {
            continue;
        }
        // Taking the maximum keeps the rewritten speeds non-decreasing and at least 0.35; averages
        // 1.2, 1.0 and 1.5 become 1.2, 1.2 and 1.5.
        const double v = std::max(a, last ? *last : 0.35);
        s.put(k, field::speed, v);
        last = v;
        if (!j) {
            j = k;
        }
    }
    if (!j) {
        return;
    }
    const double v = s.value(*j, field::speed);
    // Example: v=4 gives u=1.0; v=1 gives u=0.35, because v is never below 0.35 here.
    const double u = std::min(v, std::max(0.25 * v, 0.35));
    s.put(0, field::speed, u);
    // Interior samples follow u+(v-u)*x^1.7; at x=0.5 the factor is about 0.31, so the rise is
    // back-loaded.
    if (*j >= 2) {
        const double span = s.elapsed(*j) - t0;
        for (size_t k = 1; k < *j; ++k) {
            const double x = std::clamp((s.elapsed(k) - t0) / span, 0.0, 1.0);
            s.put(k, field::speed, u + (v - u) * std::pow(x, 1.7));
        }
    }
}

// Rewrites speed at first..last on a power-1.7 curve from the speed at a to target at b. Bad
// indices, or a missing or non-finite start or target, leave the samples unchanged.
void apply_plateau_ramp(Samples& s, size_t a, size_t b, double target, size_t first, size_t last) {
    const size_t n = s.size();
    if (a >= b || b >= n || last < first || last >= n || !s.has(a, kSpeed) ||
        !std::isfinite(s.value(a, field::speed)) || !std::isfinite(target)) {
        return;
    }
    const double va = s.value(a, field::speed);
    // Flooring the span avoids dividing by zero, and clamping x gives samples past b exactly
    // target.
    const double span = std::max(s.elapsed(b) - s.elapsed(a), 0.000001);
    for (size_t k = first; k <= last; ++k) {
        const double x = std::clamp((s.elapsed(k) - s.elapsed(a)) / span, 0.0, 1.0);
        s.put(k, field::speed, va + (target - va) * std::pow(x, 1.7));
    }
}

// Within the start phase and before limit, finds runs of equal speed (within 0.05) that are
// followed by a higher speed. Their interior is replaced by a ramp toward the higher of the next
// speed and the distance slope across the run.
void ramp_startup_speed_plateau(Samples& s, size_t limit) {
    const size_t n = s.size();
    if (n < 3) {
        return;
    }
    const double t0 = s.elapsed(0);
    size_t i = 0;
    while (i < std::min(n - 1, limit)) {
        if (s.elapsed(i) - t0 > kStartPhase) {
            break;
        }
        const double c = clamped_speed(s, i);
        // Samples with zero speed cannot start a plateau.
        if (c <= 0.0) {
            ++i;
            continue;
        }
        size_t e = i;
        while (e + 1 < limit && e + 1 < n && s.elapsed(e + 1) - t0 <= kStartPhase &&
               std::fabs(clamped_speed(s, e + 1) - c) <= 0.05) {
            ++e;
        }
        const size_t x = e + 1;
        if (e > i && x < n) {
            double g = clamped_speed(s, x);
            if (g > c + 0.05) {
                std::optional<double> slope;
                if (has_distance(s, i) && has_distance(s, x)) {
                    const double dt = s.elapsed(x) - s.elapsed(i);
                    const double dd = distance(s, x) - distance(s, i);
                    if (std::isfinite(dt) && std::isfinite(dd) && dt > 0.0 && dd > 0.001) {
                        slope = dd / dt;
                    }
                }
                // The distance slope is only trusted when the next sample still lies before the
                // first fix.
                if (x < limit && slope) {
                    g = std::max(g, *slope);
                }
                // Requires at least one interior sample and keeps every rewrite below limit.
                if (std::isfinite(g) && within(g, 0.3, 12.0) && i < std::min(e, limit - 1)) {
                    apply_plateau_ramp(s, i, x, g, i + 1, std::min(e, limit - 1));
                }
            }
        }
        // x is not consumed, so it can start the next run.
        i = e + 1;
    }
}

// Finds the final run of equal speeds (within 0.05) inside the last 15 s. If the distance rate r
// across the run differs from it and the step slopes lean only one way, the run is ramped from the
// sample before it toward r.
void ramp_trailing_speed_plateau(Samples& s) {
    const size_t n = s.size();
    if (n < 3) {
        return;
    }
    const double t_last = s.elapsed(n - 1);
    if (t_last - s.elapsed(0) <= kStartPhase) {
        return;
    }
    const double b = clamped_speed(s, n - 1);
    if (b == 0.0) {
        return;
    }
    size_t i = n - 1;
    while (i > 0 && t_last - s.elapsed(i - 1) <= kStartPhase &&
           std::fabs(clamped_speed(s, i - 1) - b) <= 0.05) {
        --i;
    }
    // i==0 means the whole series is one flat run; i==n-1 means there is no run.
    if (i == 0 || i == n - 1) {
        return;
    }
    const size_t before = i - 1;
    const size_t last = n - 1;
    if (!has_distance(s, before) || !has_distance(s, last)) {
        return;
    }
    const double dt = t_last - s.elapsed(before);
    const double dd = distance(s, last) - distance(s, before);
    if (!(std::isfinite(dt) && std::isfinite(dd) && dt > 0.0 && dd > 0.001)) {
        return;
    }
    const double r = dd / dt;
    if (!std::isfinite(r) || !within(r, 0.3, 12.0) || !(std::fabs(r - b) > 0.05)) {
        return;
    }
    for (size_t k = i - 1; k < n; ++k) {
        if (s.synthetic(k)) {
            return;
        }
    }
    // With b=2, a step is fast at a slope of 3.2 or more and slow at 1.25 or less. Steps shorter
    // than about 1 s are ignored. Both kinds, or neither, leave the run alone.
    bool fast = false;
    bool slow = false;
    for (size_t k = i; k < n; ++k) {
        if (!has_distance(s, k - 1) || !has_distance(s, k)) {
            continue;
        }
        const double step = s.elapsed(k) - s.elapsed(k - 1);
        if (!std::isfinite(step) || !(step >= 0.999)) {
            continue;
        }
        const double slope = (distance(s, k) - distance(s, k - 1)) / step;
        if (slope >= 1.6 * b) {
            fast = true;
        }
        if (slope <= b / 1.6) {
            slow = true;
        }
    }
    if (fast == slow) {
        return;
    }
    // x reaches 1 at the final sample, so it ends exactly at r.
    apply_plateau_ramp(s, i - 1, n - 1, r, i, n - 1);
}

void ramp_speed_plateaus(Samples& s, std::optional<double> first_fix) {
    if (s.size() < 3) {
        return;
    }
    // The startup pass stops at the first fix so that later speeds are untouched.
    ramp_startup_speed_plateau(s, first_fix_index(s, first_fix));
    ramp_trailing_speed_plateau(s);
}

// Scales cadence c by progress from t0. With a correction the progress runs over its ramp duration
// with an exponent below 1, so cadence rises early. Without one it is linear over [t0, t1].
// Example, linear: t0=0, t1=10, t=5, c=171 give 85.5+0.5, floored to 86.
int32_t ramped_startup_cadence(double t, double t0, double t1, int32_t c,
                               const std::optional<VTCStartupCorrection>& correction) {
    double f = 0.0;
    if (correction) {
        f = std::pow(std::clamp((t - t0) / correction->ramp_duration, 0.0, 1.0),
                     0.5882352941176471);
    } else {
        f = std::clamp((t - t0) / std::max(t1 - t0, 0.000001), 0.0, 1.0);
    }
    // The 1e-9 makes exact halves round up despite floating error; a non-positive result becomes
    // 0.
    const double r = std::floor(c * f + 0.5 + 1e-9);
    if (!(r > 0.0)) {
        return 0;
    }
    return static_cast<int32_t>(r);
}

// Finds the channels carried by at least half of the non-gap samples. Trailing samples missing any
// of them are dropped unless they still move or their distance rises over the previous non-gap
// distance. Gap samples are dropped when incomplete. Afterwards the last heart rate and cadence
// are carried forward for up to 30 s, stopping at a gap, and for cadence at a change of the
// cycling flag.
void trim_series_tail(Samples& s) {
    if (s.size() < 2) {
        return;
    }
    size_t real = 0;
    size_t position = 0;
    size_t heart_rate = 0;
    size_t cadence = 0;
    size_t distance_count = 0;
    size_t speed = 0;
    const uint32_t both = (1u << kLatitude) | (1u << kLongitude);
    for (size_t i = 0; i < s.size(); ++i) {
        const uint32_t p = s.present(i);
        real += s.gap(i) ? 0 : 1;
        position += (p & both) == both ? 1 : 0;
        heart_rate += (p >> kHeartRate) & 1u;
        cadence += (p >> kCadence) & 1u;
        distance_count += (p >> kDistance) & 1u && std::isfinite(distance(s, i)) ? 1 : 0;
        speed += finite_speed(s, i) ? 1 : 0;
    }
    // Example: 7 non-gap samples give h=4; none at all still gives h=1.
    const size_t h = std::max<size_t>(1, (real + 1) / 2);
    const bool need_position = position >= h;
    const bool need_heart_rate = heart_rate >= h;
    const bool need_cadence = cadence >= h;
    const bool need_distance = distance_count >= h;
    const bool need_speed = speed >= h;
    // With no common channel nothing counts as incomplete, so nothing is trimmed.
    if (!need_position && !need_heart_rate && !need_cadence && !need_distance && !need_speed) {
        return;
    }
    // Never fewer than two samples.
    size_t n = s.size();
    while (n > 2) {
        const size_t last = n - 1;
        const uint32_t p = s.present(last);
        const bool complete =
            (!need_position || (p & both) == both) &&
            (!need_heart_rate || ((p >> kHeartRate) & 1u)) &&
            (!need_cadence || ((p >> kCadence) & 1u)) &&
            (!need_distance || (((p >> kDistance) & 1u) && std::isfinite(distance(s, last)))) &&
            (!need_speed || finite_speed(s, last));
        if (complete) {
            break;
        }
        if (!s.gap(last)) {
            if (clamped_speed(s, last) >= kMoving) {
                break;
            }
            if (has_distance(s, last)) {
                bool rising = false;
                for (size_t k = last; k-- > 0;) {
                    if (!s.gap(k) && has_distance(s, k)) {
                        rising = distance(s, k) < distance(s, last) - 0.001;
                        break;
                    }
                }
                if (rising) {
                    break;
                }
            }
        }
        --n;
    }
    s.truncate(n);
    // m is a field descriptor exposing .bit; e is the last sample that carries it.
    const auto hold = [&s](auto m, bool check_cycling) {
        size_t e = s.size();
        for (size_t k = s.size(); k-- > 0;) {
            if (s.has(k, m.bit)) {
                e = k;
                break;
            }
        }
        if (e == s.size()) {
            return;
        }
        const auto value = s.value(e, m);
        for (size_t k = e + 1; k < s.size(); ++k) {
            if (s.gap(k) || s.elapsed(k) - s.elapsed(e) > 30.0 ||
                (check_cycling && s.cycling(k) != s.cycling(e))) {
                break;
            }
            s.put(k, m, value);
        }
    };
    hold(field::heart_rate, false);
    hold(field::cadence, true);
}

// Runs the trim on a SampleStore view, then shrinks the vector and copies the rows back.
void trim_series_tail(std::vector<TelemetrySample>& samples) {
    SampleStore s(samples);
    trim_series_tail(s);
    samples.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        samples[i] = s.row(i);
    }
}

// Smooths altitude only when at least 90% of the usable readings are whole numbers. Runs of at
// least three samples that share a resume count and are at most 2 s apart get their interior
// points replaced by a weighted mean. Weights are 5-d for neighbours up to 4 s away, with up to 64
// per side and 5 at the centre. Run ends keep their values. Derived tracks are rebuilt afterwards.
void smooth_altitude(TelemetrySeries& series) {
    Samples& s = series.samples;
    const size_t n = s.size();
    if (n < 3) {
        return;
    }
    std::vector<double> source(n, 0.0);
    std::vector<char> usable(n, 0);
    size_t finite = 0;
    size_t whole = 0;
    for (size_t k = 0; k < n; ++k) {
        // Preferring the stored unsmoothed value makes a repeated run start from the same input.
        std::optional<double> v = s.has(k, kUnsmoothedAltitude)
                                      ? s.get(k, field::unsmoothed_altitude)
                                      : s.get(k, field::altitude);
        if (v && std::isfinite(*v)) {
            source[k] = *v;
            usable[k] = 1;
            ++finite;
            if (std::fabs(*v - std::round(*v)) <= 0.000001) {
                ++whole;
            }
        }
    }
    // Example: 10 finite readings need at least 9 whole ones.
    if (finite < 3 || whole * 10 < finite * 9) {
        return;
    }
    // Keeps the raw values in unsmoothed_altitude before altitude is overwritten.
    for (size_t k = 0; k < n; ++k) {
        if (usable[k]) {
            s.put(k, field::unsmoothed_altitude, source[k]);
        }
    }
    const auto joined = [&s](size_t a, size_t b) {
        const bool ra = s.has(a, kResumeCount);
        const bool rb = s.has(b, kResumeCount);
        if (ra != rb ||
            (ra && s.value(a, field::resume_count) != s.value(b, field::resume_count))) {
            return false;
        }
        return !(s.elapsed(b) - s.elapsed(a) > 2.0);
    };
    size_t k = 0;
    while (k < n) {
        if (!usable[k]) {
            ++k;
            continue;
        }
        size_t end = k;
        while (end + 1 < n && usable[end + 1] && joined(end, end + 1)) {
            ++end;
        }
        if (end - k + 1 >= 3) {
            for (size_t m = k + 1; m < end; ++m) {
                double total = 5.0 * source[m];
                double weight = 5.0;
                size_t used = 0;
                for (size_t b = m; b-- > k && used < 64;) {
                    const double d = s.elapsed(m) - s.elapsed(b);
                    if (!(d <= 4.0)) {
                        break;
                    }
                    total += (5.0 - d) * source[b];
                    weight += 5.0 - d;
                    ++used;
                }
                used = 0;
                for (size_t f = m + 1; f <= end && used < 64; ++f) {
                    const double d = s.elapsed(f) - s.elapsed(m);
                    if (!(d <= 4.0)) {
                        break;
                    }
                    total += (5.0 - d) * source[f];
                    weight += 5.0 - d;
                    ++used;
                }
                // The ±0.5 clamp keeps each result within the rounding step of its own reading.
                s.put(m, field::altitude,
                      std::clamp(total / weight, source[m] - 0.5, source[m] + 0.5));
            }
        }
        k = end + 1;
    }
    rebuild_derived_tracks(series);
}

// Finds places after the start phase where a reported speed of 3 or more drops quickly while the 2
// s distance speeds show the drop already happened. The speeds from k to e+2 are then shifted
// earlier by up to two samples, taper included. o snapshots the original speeds so that rewrites
// never feed later decisions.
void correct_running_decelerations(Samples& s) {
    const size_t n = s.size();
    std::vector<std::optional<double>> o(n);
    for (size_t k = 0; k < n; ++k) {
        o[k] = s.get(k, field::speed);
    }
    // The check window spans k-5..k+12, 18 samples, so shorter series are left alone.
    if (n <= 17) {
        return;
    }
    const double t0 = s.elapsed(0);
    const auto window_ok = [&](size_t k) {
        // Every window sample needs finite speed, distance and clock time, with 1 s steps in both
        // elapsed and clock time and no falling distance.
        for (size_t m = k - 5; m <= k + 12; ++m) {
            if (s.gap(m) || s.synthetic(m) || !std::isfinite(s.elapsed(m)) || !o[m] ||
                !std::isfinite(*o[m]) || *o[m] < 0.0 || !has_distance(s, m) ||
                !std::isfinite(distance(s, m)) || distance(s, m) < 0.0 || !s.has(m, kClockTime) ||
                !std::isfinite(s.value(m, field::clock_time))) {
                return false;
            }
            if (m > k - 5) {
                const size_t p = m - 1;
                if (!(std::fabs(s.elapsed(m) - s.elapsed(p) - 1.0) <= 0.001) ||
                    !(std::fabs(s.value(m, field::clock_time) - s.value(p, field::clock_time) -
                                1.0) <= 0.001) ||
                    distance(s, m) < distance(s, p)) {
                    return false;
                }
            }
            // After k the reported speed may rise by at most 0.05.
            if (m > k && *o[m] > *o[m - 1] + 0.05) {
                return false;
            }
        }
        return true;
    };
    size_t k = 5;
    while (k + 12 < n) {
        const bool candidate = s.elapsed(k) - t0 > kStartPhase && o[k] && *o[k] >= 3.0 &&
                               o[k + 2] && *o[k + 2] <= *o[k] - 0.3;
        if (!candidate || !window_ok(k)) {
            ++k;
            continue;
        }
        const double v = *o[k];
        const auto d = [&s](size_t m) { return distance(s, m); };
        // a is the distance speed before the drop; b and c must sit at least 1 below it, and at
        // least 0.5 and 20% below the reported speeds.
        const double a = (d(k - 3) - d(k - 5)) / 2.0;
        const double b = (d(k) - d(k - 2)) / 2.0;
        const double c = (d(k + 1) - d(k - 1)) / 2.0;
        const double next = *o[k + 1];
        if (!(a >= 3.0 && std::max(b, c) <= a - 1.0 && b <= 0.8 * v && c <= 0.8 * next &&
              v - b >= 0.5 && next - c >= 0.5)) {
            ++k;
            continue;
        }
        size_t e = k + 10;
        // The end e is the first m in k+4..k+10 where speed is 2 or less, or where two consecutive
        // reported speeds match the distance speed within 0.3; otherwise e=k+10.
        for (size_t m = k + 4; m <= k + 10; ++m) {
            if (*o[m] <= 2.0 || (std::fabs(*o[m] - (d(m) - d(m - 2)) / 2.0) <= 0.3 &&
                                 std::fabs(*o[m - 1] - (d(m - 1) - d(m - 3)) / 2.0) <= 0.3)) {
                e = m;
                break;
            }
        }
        for (size_t m = k; m <= e + 2; ++m) {
            // The shift w tapers 0, 1, 2, ..., 2, 1, 0 from k to e+2, so the edges keep their own
            // values.
            const size_t w = std::min<size_t>({2, m - k, e + 2 - m});
            // Reading o rather than s means each shifted value is an original one, and m+w never
            // passes e+2, which lies inside the checked window.
            s.put(m, field::speed, *o[m + w]);
        }
        k = e + 3;
    }
}

} // namespace vtc
