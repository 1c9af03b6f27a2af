// Telemetry at any timeline time, interpolated from the stored samples.
#pragma once

#include "core/force_inline.h"
#include "core/series/telemetry_series.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtc {

// The telemetry at one timeline time. When no_data is set only time and clock_time are filled.
struct TelemetryFrame : SampleValues {
    double time = 0;
    bool no_data = false;
};

// The series must hold at least one sample. Allocates nothing.
TelemetryFrame interpolate_frame(const TelemetrySeries& series, double t);
// The first of n ascending times that exceeds t (std::upper_bound), found from a guess.
size_t first_after(const double* times, size_t n, double t);
// The same from a guess_index already taken.
size_t first_after(const double* times, size_t n, double t, size_t guess);
// Where t would sit if the n times were evenly spread: samples mostly sit on an even grid.
inline size_t guess_index(const double* times, size_t n, double t) {
    const double first = times[0];
    const double span = times[n - 1] - first;
    if (!(span > 0.0)) {
        return 0;
    }
    const double g = (t - first) / span * static_cast<double>(n - 1);
    return g <= 0.0 ? 0 : (g >= static_cast<double>(n - 1) ? n - 1 : static_cast<size_t>(g));
}
std::optional<double> interpolate_clock_time(const TelemetrySample& a, const TelemetrySample& b,
                                             double w, double t,
                                             const std::vector<TimelineAnchor>& anchors);
std::optional<double> calories_at(const std::vector<VTCCaloriePoint>& points, double t);
// Whether the points' times never decrease and none is NaN.
bool ascending_times(const std::vector<VTCCaloriePoint>& points);
// The value between points lo and lo + 1, which the searches below find around t.
inline std::optional<double> calories_between(const std::vector<VTCCaloriePoint>& points, size_t lo,
                                              double t) {
    const size_t hi = lo + 1;
    const double f = std::clamp((t - points[lo].elapsed) /
                                    std::max(1e-6, points[hi].elapsed - points[lo].elapsed),
                                0.0, 1.0);
    const double r = points[lo].calories + f * (points[hi].calories - points[lo].calories);
    if (!std::isfinite(r)) {
        return std::nullopt;
    }
    return r;
}

// Whether x + f * d stays finite for every f in [0, 1]: it lies within |x| + |d|.
inline bool sure_line(double x, double d) {
    return std::isfinite(x) && std::isfinite(d) && std::fabs(x) + std::fabs(d) <= 1e300;
}

// calories_at for points whose times ascend (ascending_times): the same pair of points, and so
// the same value, found from a guess.
inline std::optional<double> calories_at_ascending(const std::vector<VTCCaloriePoint>& points,
                                                   double t) {
    const size_t n = points.size();
    if (n < 2 || !std::isfinite(t)) {
        return std::nullopt;
    }
    const double first = points.front().elapsed;
    const double last = points.back().elapsed;
    if (t <= first) {
        return points.front().calories;
    }
    if (t >= last) {
        return points.back().calories;
    }
    // calories_at's search ends on the pair with points[lo] <= t < points[lo + 1]; in ascending
    // points there is one such pair. Lap points mostly sit on an even grid: try the guess first.
    // Between the ends g is at most n - 1, or NaN with an infinite end.
    const double g = (t - first) / (last - first) * static_cast<double>(n - 1);
    const size_t guess =
        g > 0.0 ? std::min(static_cast<size_t>(static_cast<int64_t>(std::min(g, 1e18))), n - 2) : 0;
    if (points[guess].elapsed <= t && t < points[guess + 1].elapsed) {
        return calories_between(points, guess, t);
    }
    const auto after =
        std::upper_bound(points.begin(), points.end(), t,
                         [](double value, const VTCCaloriePoint& p) { return value < p.elapsed; });
    return calories_between(points, static_cast<size_t>(after - points.begin()) - 1, t);
}
// The two calorie points calories_at reads for every time strictly between a and b, when the
// same two serve all of them; at(t) is then calories_at(points, t) for those times.
struct CalorieSegment {
    bool valid = false;
    double from = 0;   // the first point's time
    double length = 0; // max(1e-6, the second's time - the first's)
    double calories = 0;
    double rise = 0; // the second's calories - the first's

    std::optional<double> at(double t) const {
        const double r = value(t);
        if (!std::isfinite(r)) {
            return std::nullopt;
        }
        return r;
    }
    // at(t) before its finiteness check.
    double value(double t) const {
        const double f = std::clamp((t - from) / length, 0.0, 1.0);
        return calories + f * rise;
    }
    // Whether value(t) is finite at every finite t: an infinite end would make the fraction NaN.
    bool sure() const {
        return std::isfinite(from) && std::isfinite(length) && sure_line(calories, rise);
    }
};
// The line from points[lo] to points[lo + 1], as calories_between works it.
CalorieSegment calorie_segment_of(const std::vector<VTCCaloriePoint>& points, size_t lo);
CalorieSegment calorie_segment_between(const std::vector<VTCCaloriePoint>& points, double a,
                                       double b);
// The first of those two points (the second follows it), when the same two serve them all.
std::optional<size_t> calorie_pair_between(const std::vector<VTCCaloriePoint>& points, double a,
                                           double b);
// calories_at for times that never decrease, as a walk along the points instead of a search
// per time; the same values.
class CaloriesWalk {
public:
    explicit CaloriesWalk(const std::vector<VTCCaloriePoint>& points);
    std::optional<double> at(double t);

private:
    const std::vector<VTCCaloriePoint>& points_;
    bool increasing_ = true;
    size_t lo_ = 0;
    double last_ = 0;
};
// The interpolated frame in stored form; the series must hold at least one sample.
TelemetrySample frame_to_sample(const TelemetrySeries& series, double t);
std::optional<double> lerp_optional(std::optional<double> a, std::optional<double> b, double w);
std::optional<int32_t> interpolate_cadence(const SampleValues& a, const SampleValues& b, double w);
int32_t round_cadence(double x);
// The start ramp of the ground contact time over the first second of the series.
void apply_ground_contact_start(const TelemetrySeries& series, double t, SampleValues& values);

// Copies a frame into a sample record whose header is written; the record type decides which
// members (and bits) the version carries.
template <class Record>
void fill_sample(Record& out, const TelemetryFrame& f);

// Writes the telemetry at time t (inside the series) straight into a sample record whose
// header is written: the same record as fill_sample(out, interpolate_frame(series, t)), read
// from the two rows around t without decoding them whole. Allocates nothing.
template <class Record>
void sample_record(const TelemetrySeries& series, double t, Record& out);

namespace interpolation {

inline constexpr double kLongStep = 30.0;

// Two samples to interpolate between, read through one interface whether they are rows of the
// store or decoded samples, so that both follow the same rules.
struct RowPair {
    const SampleStore& s;
    size_t ia;
    size_t ib;
    const unsigned char* ra;
    const unsigned char* rb;
    uint32_t pa;
    uint32_t pb;

    RowPair(const SampleStore& store, size_t a, size_t b)
        : s(store), ia(a), ib(b), ra(store.row_data(a)), rb(store.row_data(b)),
          pa(SampleStore::load_present(ra)), pb(SampleStore::load_present(rb)) {}
    bool has_a(SampleMember m) const { return (pa >> m) & 1u; }
    bool has_b(SampleMember m) const { return (pb >> m) & 1u; }
    template <class T>
    VTC_ALWAYS_INLINE T a(Member<T> m) const {
        return s.stored_in(ra, m);
    }
    template <class T>
    VTC_ALWAYS_INLINE T b(Member<T> m) const {
        return s.stored_in(rb, m);
    }
    double elapsed_a() const { return s.elapsed(ia); }
    double elapsed_b() const { return s.elapsed(ib); }
    bool cycling_a() const { return s.cycling(ia); }
    bool cycling_b() const { return s.cycling(ib); }
};

struct ValuesPair {
    const SampleValues& va;
    const SampleValues& vb;
    double ea = 0;
    double eb = 0;

    bool has_a(SampleMember m) const { return va.has(m); }
    bool has_b(SampleMember m) const { return vb.has(m); }
    template <class T>
    T a(Member<T> m) const {
        return va.*(m.value);
    }
    template <class T>
    T b(Member<T> m) const {
        return vb.*(m.value);
    }
    double elapsed_a() const { return ea; }
    double elapsed_b() const { return eb; }
    bool cycling_a() const { return va.cycling; }
    bool cycling_b() const { return vb.cycling; }
};

// Finite and on the globe: a NaN fails both comparisons, an infinity the bound.
inline bool on_globe(double latitude, double longitude) {
    return std::fabs(latitude) <= 90.0 && std::fabs(longitude) <= 180.0;
}

template <class Pair>
bool valid_position_a(const Pair& p) {
    if (!p.has_a(kLatitude) || !p.has_a(kLongitude)) {
        return false;
    }
    const double latitude = p.a(field::latitude);
    const double longitude = p.a(field::longitude);
    return on_globe(latitude, longitude);
}

template <class Pair>
bool valid_position_b(const Pair& p) {
    if (!p.has_b(kLatitude) || !p.has_b(kLongitude)) {
        return false;
    }
    const double latitude = p.b(field::latitude);
    const double longitude = p.b(field::longitude);
    return on_globe(latitude, longitude);
}

// The interpolation is split into rules, which the two samples decide, and their values at a
// weight (and time). A step's rules hold for every time strictly inside it, which lets a video
// render keep them from frame to frame.

struct CadenceRule {
    enum Kind : uint8_t { none, value, nearer, lerp } kind = none;
    int32_t a = 0; // the value, or the first sample's
    int32_t b = 0;
};

template <class Pair>
CadenceRule cadence_rule(const Pair& p, double w) {
    const auto one = [](bool has, int32_t v) {
        return has ? CadenceRule{CadenceRule::value, v, 0} : CadenceRule{};
    };
    if (p.cycling_a() != p.cycling_b()) {
        return w < 1.0 ? one(p.has_a(kCadence), p.has_a(kCadence) ? p.a(field::cadence) : 0)
                       : one(p.has_b(kCadence), p.has_b(kCadence) ? p.b(field::cadence) : 0);
    }
    if (w <= 0.0) {
        return one(p.has_a(kCadence), p.has_a(kCadence) ? p.a(field::cadence) : 0);
    }
    if (w >= 1.0) {
        return one(p.has_b(kCadence), p.has_b(kCadence) ? p.b(field::cadence) : 0);
    }
    if (!p.has_a(kCadence) || !p.has_b(kCadence)) {
        return {};
    }
    const int32_t a = p.a(field::cadence);
    const int32_t b = p.b(field::cadence);
    return {a != 0 && b != 0 ? CadenceRule::nearer : CadenceRule::lerp, a, b};
}

inline std::optional<int32_t> cadence_at(const CadenceRule& r, double w) {
    switch (r.kind) {
    case CadenceRule::none:
        return std::nullopt;
    case CadenceRule::value:
        return r.a;
    case CadenceRule::nearer:
        return w < 0.5 ? r.a : r.b;
    case CadenceRule::lerp:
        break;
    }
    const double v = r.a + w * (static_cast<double>(r.b) - r.a);
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    return round_cadence(v);
}

struct ClockRule {
    // anchored: the clock jumps inside the step (a pause); the anchors place it.
    enum Kind : uint8_t { none, value, lerp, anchored } kind = none;
    double a = 0; // the value, or the first sample's clock
    double b = 0; // the second sample's clock
    double d = 0; // b - a
    double eb = 0;
};

template <class Pair>
ClockRule clock_rule(const Pair& p) {
    if (!p.has_a(kClockTime)) {
        return p.has_b(kClockTime) ? ClockRule{ClockRule::value, p.b(field::clock_time)}
                                   : ClockRule{};
    }
    const double a = p.a(field::clock_time);
    if (!p.has_b(kClockTime)) {
        return {ClockRule::value, a};
    }
    const double b = p.b(field::clock_time);
    const double dte = p.elapsed_b() - p.elapsed_a();
    const double dtc = b - a;
    return {dte > 0.0 && dtc > dte + 0.001 ? ClockRule::anchored : ClockRule::lerp, a, b, dtc,
            p.elapsed_b()};
}

inline std::optional<double> clock_at(const ClockRule& r, double w, double t,
                                      const std::vector<TimelineAnchor>& anchors) {
    switch (r.kind) {
    case ClockRule::none:
        return std::nullopt;
    case ClockRule::value:
        return r.a;
    case ClockRule::lerp: {
        const double v = r.a + w * r.d;
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
        return v;
    }
    case ClockRule::anchored:
        break;
    }
    const auto q = std::upper_bound(
        anchors.begin(), anchors.end(), t,
        [](double value, const TimelineAnchor& anchor) { return value < anchor.timeline; });
    if (q != anchors.begin()) {
        const TimelineAnchor& prev = *(q - 1);
        if (!prev.final && prev.clock_at_resume >= r.a && prev.clock_at_resume <= r.b) {
            return prev.clock_at_resume + (t - prev.timeline);
        }
    }
    if (q != anchors.end() && q->clock_at_stop >= r.a && q->clock_at_stop <= r.b) {
        return q->clock_at_stop + (t - q->timeline);
    }
    const double v = r.b + (t - r.eb);
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

struct PositionRule {
    enum Kind : uint8_t { none, value, lerp } kind = none;
    double la = 0; // the value, or the first sample's
    double oa = 0;
    double lb = 0;
    double ob = 0;
};

template <class Pair>
PositionRule position_rule(const Pair& p) {
    const bool va = valid_position_a(p);
    const bool vb = valid_position_b(p);
    if (va && vb) {
        return {PositionRule::lerp, p.a(field::latitude), p.a(field::longitude),
                p.b(field::latitude), p.b(field::longitude)};
    }
    if (va) {
        return {PositionRule::value, p.a(field::latitude), p.a(field::longitude)};
    }
    if (vb) {
        return {PositionRule::value, p.b(field::latitude), p.b(field::longitude)};
    }
    return {};
}

// False when there is no position.
inline bool position_at(const PositionRule& r, double w, double& lat, double& lon) {
    if (r.kind == PositionRule::none) {
        return false;
    }
    if (r.kind == PositionRule::value) {
        lat = r.la;
        lon = r.oa;
        return true;
    }
    lat = r.la + w * (r.lb - r.la);
    const double d = r.ob - r.oa;
    lon = w >= 1.0 ? r.ob : r.oa + w * d;
    if (w > 0.0 && w < 1.0 && std::fabs(d) > 180.0) {
        lon = std::remainder(r.oa + w * std::remainder(d, 360.0), 360.0);
    }
    return true;
}

// lerp_optional over a member: the sink takes a constant or a line x + w * d.
template <auto M, class Pair, class Sink>
void linear(const Pair& p, Sink& out) {
    if constexpr (Sink::wants(M.bit)) {
        const bool ha = p.has_a(M.bit);
        const bool hb = p.has_b(M.bit);
        if (ha && hb) {
            const double x = p.a(M);
            out.template lerp<M>(x, p.b(M) - x);
        } else if (ha) {
            out.template set<M>(p.a(M));
        } else if (hb) {
            out.template set<M>(p.b(M));
        }
    }
}

// The value of the nearer sample, else of the other one.
template <auto M, class Pair, class Sink>
void nearest(const Pair& p, Sink& out) {
    if constexpr (Sink::wants(M.bit)) {
        using T = decltype(p.a(M));
        const bool ha = p.has_a(M.bit);
        const bool hb = p.has_b(M.bit);
        if constexpr (requires { out.nearer_row(ha, hb); }) {
            // A sink that knows the weight reads only the row it takes.
            const int row = out.nearer_row(ha, hb);
            if (row == 1) {
                out.template set<M>(p.a(M));
            } else if (row == 2) {
                out.template set<M>(p.b(M));
            }
        } else {
            out.template nearer<M>(ha, ha ? p.a(M) : T{}, hb, hb ? p.b(M) : T{});
        }
    }
}

// The stored samples around t: equal when t is at or beyond an end, or on a sample that a gap
// or a long step separates from the next.
inline void neighbours(const SampleStore& s, double t, size_t& ia, size_t& ib, size_t guess) {
    const size_t n = s.size();
    const double* e = s.times();
    if (!(t > e[0])) {
        ia = ib = 0;
    } else if (t >= e[n - 1]) {
        ia = ib = n - 1;
    } else if (guess + 1 < n && !(t < e[guess]) && t < e[guess + 1]) {
        // first_after's first try, here without the call: on an even grid mostly the step.
        ib = guess + 1;
        ia = guess;
    } else {
        ib = first_after(e, n, t, guess);
        ia = ib - 1;
    }
    if (t == e[ia] && (s.gap(ia) || s.gap(ib) || e[ib] - e[ia] > kLongStep)) {
        ib = ia;
    }
}
inline void neighbours(const SampleStore& s, double t, size_t& ia, size_t& ib) {
    neighbours(s, t, ia, ib, guess_index(s.times(), s.size(), t));
}

// The members whose rule no other member and no end of the step changes: a line between the
// two samples (doubles), or the value of the nearer one (integers). Every interpolation reads
// these two lists, member by member or through a store's StoreRules.
template <auto... M>
struct MemberList {};
using LinearMembers =
    MemberList<field::altitude, field::elevation_gain, field::distance, field::speed,
               field::vertical_oscillation, field::ground_contact_time,
               field::ground_contact_time_percent, field::ground_contact_time_balance,
               field::vertical_ratio, field::respiration_rate, field::step_speed_loss,
               field::leg_spring_stiffness, field::stride_length>;
using NearestMembers =
    MemberList<field::heart_rate, field::power, field::form_power, field::air_power,
               field::temperature, field::weather_value_1, field::weather_value_2>;

template <class Pair, class Sink, auto... L, auto... N>
VTC_ALWAYS_INLINE void each_plain_member(const Pair& p, Sink& out, MemberList<L...>,
                                         MemberList<N...>) {
    (linear<L>(p, out), ...);
    (nearest<N>(p, out), ...);
}

// A sink with the store's rules (members(p)) runs them; the others take member by member.
template <class Pair, class Sink>
VTC_ALWAYS_INLINE void plain_members(const Pair& p, Sink& out) {
    if constexpr (requires { out.members(p); }) {
        out.members(p);
    } else {
        each_plain_member(p, out, LinearMembers{}, NearestMembers{});
    }
}

// The interpolation between rows ia and ib at time t (weight w), into a sink:
//   static constexpr bool wants(SampleMember)    whether it takes the member at all
//   static constexpr bool kEverything            whether it takes the frame-only parts
//   template <auto M> set(v), lerp(x, d), nearer(has_a, a, has_b, b)
//   cadence(CadenceRule), clock(ClockRule), position(PositionRule), bool calories(series)
//   ground_contact_start(first, value), no_data(), cycling(bool), and, with kEverything,
//   synthetic(bool) and weather_text(text).
template <class Sink>
VTC_FLATTEN void interpolate_step(const TelemetrySeries& series, size_t ia, size_t ib, double w,
                                  Sink& out) {
    const SampleStore& s = series.samples;
    const RowPair p(s, ia, ib);
    const double dt = s.elapsed(ib) - s.elapsed(ia);
    if constexpr (Sink::wants(kClockTime)) {
        out.clock(clock_rule(p));
    }
    const bool gap_a = s.gap(ia);
    const bool gap_b = s.gap(ib);
    const bool inside = w > 0.0 && w < 1.0;
    if ((w <= 0.0 && gap_a) || (w >= 1.0 && gap_b) ||
        (inside && (dt > kLongStep || gap_a || gap_b))) {
        out.no_data();
        return;
    }

    if constexpr (Sink::kEverything) {
        const bool sa = s.synthetic(ia);
        const bool sb = s.synthetic(ib);
        out.synthetic(w <= 0.0 ? sa : (w >= 1.0 ? sb : (sa || sb)));
    }
    out.position(position_rule(p));
    if constexpr (Sink::kEverything) {
        if (p.has_a(kUnsmoothedAltitude) || p.has_b(kUnsmoothedAltitude)) {
            const auto offer = [](bool has_own, bool has, double own, double altitude) {
                return has_own ? std::optional<double>(own)
                               : (has ? std::optional<double>(altitude) : std::nullopt);
            };
            const std::optional<double> a =
                offer(p.has_a(kUnsmoothedAltitude), p.has_a(kAltitude),
                      p.has_a(kUnsmoothedAltitude) ? p.a(field::unsmoothed_altitude) : 0.0,
                      p.has_a(kAltitude) ? p.a(field::altitude) : 0.0);
            const std::optional<double> b =
                offer(p.has_b(kUnsmoothedAltitude), p.has_b(kAltitude),
                      p.has_b(kUnsmoothedAltitude) ? p.b(field::unsmoothed_altitude) : 0.0,
                      p.has_b(kAltitude) ? p.b(field::altitude) : 0.0);
            if (a && b) {
                out.template lerp<field::unsmoothed_altitude>(*a, *b - *a);
            } else if (a || b) {
                out.template set<field::unsmoothed_altitude>(a ? *a : *b);
            }
        }
        if (w < 1.0 ? p.has_a(kResumeCount) : p.has_b(kResumeCount)) {
            out.template set<field::resume_count>(w < 1.0 ? p.a(field::resume_count)
                                                          : p.b(field::resume_count));
        }
    }
    plain_members(p, out);
    out.cycling(w < 1.0 ? p.cycling_a() : p.cycling_b());
    out.cadence(cadence_rule(p, w));
    if constexpr (Sink::wants(kFootpodPower)) {
        if (w <= 0.0) {
            if (p.has_a(kFootpodPower)) {
                out.template set<field::footpod_power>(p.a(field::footpod_power));
            }
        } else if (w >= 1.0) {
            if (p.has_b(kFootpodPower)) {
                out.template set<field::footpod_power>(p.b(field::footpod_power));
            }
        } else {
            nearest<field::footpod_power>(p, out);
        }
    }
    if constexpr (Sink::wants(kCalories)) {
        // The calorie points first; the samples' own calories where the points give none.
        if (!out.calories(series)) {
            linear<field::calories>(p, out);
        }
    }
    if constexpr (Sink::wants(kGroundContactTime)) {
        // After the member's own line, which the start ramp replaces.
        if (s.has(0, kGroundContactTimeStart)) {
            out.ground_contact_start(s.elapsed(0), s.stored(0, field::ground_contact_time_start));
        }
    }
    if constexpr (Sink::kEverything) {
        auto first = s.weather_text(w < 0.5 ? ia : ib);
        out.weather_text(first ? std::move(first) : s.weather_text(w < 0.5 ? ib : ia));
    }
}

// The weight of time t between rows ia and ib.
inline double weight(const SampleStore& s, size_t ia, size_t ib, double t) {
    const double ea = s.elapsed(ia);
    const double dt = s.elapsed(ib) - ea;
    return dt > 0.0 ? std::clamp((t - ea) / dt, 0.0, 1.0) : 0.0;
}

// Values at one weight and time, for the sinks that take them at once.
template <class Derived>
struct AtOnce {
    const TelemetrySeries& series;
    double t;
    double w;

    Derived& self() { return static_cast<Derived&>(*this); }
    template <auto M>
    void lerp(double x, double d) {
        const double v = x + w * d;
        if (std::isfinite(v)) {
            self().template set<M>(v);
        }
    }
    // Which sample's value nearest() takes: 1 for the first, 2 for the second, 0 for none.
    int nearer_row(bool has_a, bool has_b) const {
        if (w < 0.5 ? has_a : !has_b && has_a) {
            return 1;
        }
        return has_b ? 2 : 0;
    }
    void cadence(const CadenceRule& r) {
        if (const std::optional<int32_t> c = cadence_at(r, w)) {
            self().template set<field::cadence>(*c);
        }
    }
    void clock(const ClockRule& r) {
        if (const std::optional<double> c = clock_at(r, w, t, series.anchors)) {
            self().template set<field::clock_time>(*c);
        }
    }
    void position(const PositionRule& r) {
        double lat = 0;
        double lon = 0;
        if (position_at(r, w, lat, lon)) {
            self().position_value(lat, lon);
        }
    }
    bool calories(const TelemetrySeries&) {
        if (const std::optional<double> c = calories_at(series.calorie_points, t)) {
            self().template set<field::calories>(*c);
            return true;
        }
        return false;
    }
    // The start ramp over the first second: from 0 at the first sample to the start value. The
    // stored-form samples take it from here too (apply_ground_contact_start).
    void ground_contact_start(double first, double value) {
        if (t <= first + 1.0) {
            self().template set<field::ground_contact_time>(std::clamp(t - first, 0.0, 1.0) *
                                                            value);
        }
    }
};

// Takes every member into a frame.
struct FrameSink : AtOnce<FrameSink> {
    TelemetryFrame& f;

    FrameSink(const TelemetrySeries& s, double time, double weight, TelemetryFrame& frame)
        : AtOnce<FrameSink>{s, time, weight}, f(frame) {}
    static constexpr bool kEverything = true;
    static constexpr bool wants(SampleMember) { return true; }
    template <auto M, class T>
    void set(T v) {
        put(f, M, v);
    }
    void no_data() { f.no_data = true; }
    void synthetic(bool on) { f.synthetic = on; }
    void cycling(bool on) { f.cycling = on; }
    void position_value(double lat, double lon) {
        put(f, field::latitude, lat);
        put(f, field::longitude, lon);
    }
    void weather_text(std::shared_ptr<const std::string> text) { f.weather_text = std::move(text); }
};

// What a sample record of a version carries, as fill_sample copies it from a frame.
template <class Record>
struct RecordFields {
    static constexpr bool wants(SampleMember m) {
        switch (m) {
        case kSpeed:
        case kDistance:
        case kLatitude:
        case kLongitude:
        case kAltitude:
        case kElevationGain:
        case kHeartRate:
        case kCadence:
        case kPower:
            return true;
        case kCalories:
        case kClockTime:
            return requires(Record r) {
                r.clock_time;
            };
        case kTemperature:
            return requires(Record r) {
                r.temperature;
            };
        case kVerticalOscillation:
        case kGroundContactTime:
        case kGroundContactTimePercent:
        case kGroundContactTimeBalance:
        case kVerticalRatio:
        case kRespirationRate:
        case kStepSpeedLoss:
        case kFormPower:
        case kAirPower:
        case kLegSpringStiffness:
            return requires(Record r) {
                r.leg_spring_stiffness;
            };
        case kStrideLength:
            return requires(Record r) {
                r.stride_length;
            };
        case kFootpodPower:
            return requires(Record r) {
                r.footpod_power;
            };
        default:
            return false;
        }
    }

    template <SampleMember m>
    static auto& member(Record& out) {
        if constexpr (m == kSpeed) {
            return out.speed;
        } else if constexpr (m == kDistance) {
            return out.distance;
        } else if constexpr (m == kAltitude) {
            return out.altitude;
        } else if constexpr (m == kElevationGain) {
            return out.elevation_gain;
        } else if constexpr (m == kHeartRate) {
            return out.heart_rate;
        } else if constexpr (m == kPower) {
            return out.power;
        } else if constexpr (m == kCalories) {
            return out.calories;
        } else if constexpr (m == kClockTime) {
            return out.clock_time;
        } else if constexpr (m == kTemperature) {
            return out.temperature;
        } else if constexpr (m == kVerticalOscillation) {
            return out.vertical_oscillation;
        } else if constexpr (m == kGroundContactTime) {
            return out.ground_contact_time;
        } else if constexpr (m == kGroundContactTimePercent) {
            return out.ground_contact_time_percent;
        } else if constexpr (m == kGroundContactTimeBalance) {
            return out.ground_contact_time_balance;
        } else if constexpr (m == kVerticalRatio) {
            return out.vertical_ratio;
        } else if constexpr (m == kRespirationRate) {
            return out.respiration_rate;
        } else if constexpr (m == kStepSpeedLoss) {
            return out.step_speed_loss;
        } else if constexpr (m == kFormPower) {
            return out.form_power;
        } else if constexpr (m == kAirPower) {
            return out.air_power;
        } else if constexpr (m == kLegSpringStiffness) {
            return out.leg_spring_stiffness;
        } else if constexpr (m == kStrideLength) {
            return out.stride_length;
        } else {
            static_assert(m == kFootpodPower, "a member the records do not carry");
            return out.footpod_power;
        }
    }
    template <SampleMember m>
    static constexpr int bit() {
        switch (m) {
        case kSpeed:
            return VTC_FIELD_SPEED;
        case kDistance:
            return VTC_FIELD_DISTANCE;
        case kAltitude:
            return VTC_FIELD_ALTITUDE;
        case kElevationGain:
            return VTC_FIELD_ELEVATION_GAIN;
        case kHeartRate:
            return VTC_FIELD_HEART_RATE;
        case kPower:
            return VTC_FIELD_POWER;
        case kCalories:
            return VTC_FIELD_CALORIES;
        case kClockTime:
            return VTC_FIELD_CLOCK_TIME;
        case kTemperature:
            return VTC_FIELD_TEMPERATURE;
        case kVerticalOscillation:
            return VTC_FIELD_VERTICAL_OSCILLATION;
        case kGroundContactTime:
            return VTC_FIELD_GROUND_CONTACT_TIME;
        case kGroundContactTimePercent:
            return VTC_FIELD_GROUND_CONTACT_TIME_PERCENT;
        case kGroundContactTimeBalance:
            return VTC_FIELD_GROUND_CONTACT_TIME_BALANCE;
        case kVerticalRatio:
            return VTC_FIELD_VERTICAL_RATIO;
        case kRespirationRate:
            return VTC_FIELD_RESPIRATION_RATE;
        case kStepSpeedLoss:
            return VTC_FIELD_STEP_SPEED_LOSS;
        case kFormPower:
            return VTC_FIELD_FORM_POWER;
        case kAirPower:
            return VTC_FIELD_AIR_POWER;
        case kLegSpringStiffness:
            return VTC_FIELD_LEG_SPRING_STIFFNESS;
        case kStrideLength:
            return VTC_FIELD_STRIDE_LENGTH;
        default:
            return VTC_FIELD_FOOTPOD_POWER;
        }
    }
    static bool valid_position(double lat, double lon) { return on_globe(lat, lon); }
};

// Writes a record's members and gathers its field bits.
template <class Record>
struct RecordWriter {
    Record& out;
    uint64_t fields = 1;
    bool cycling_on = false;

    template <auto M, class T>
    void set(T v) {
        constexpr SampleMember m = M.bit;
        if constexpr (m == kCadence) {
            out.cadence = v;
            // The cycling flag comes before the cadence.
            fields |= 1ull << (cycling_on ? VTC_FIELD_CYCLING_CADENCE : VTC_FIELD_STEP_CADENCE);
        } else {
            RecordFields<Record>::template member<m>(out) = v;
            fields |= 1ull << RecordFields<Record>::template bit<m>();
        }
    }
    void position_value(double lat, double lon) {
        if (RecordFields<Record>::valid_position(lat, lon)) {
            out.latitude = lat;
            out.longitude = lon;
            fields |= (1ull << VTC_FIELD_LATITUDE) | (1ull << VTC_FIELD_LONGITUDE);
        }
    }
};

// Takes what a sample record of a version carries, at once.
template <class Record>
struct RecordSink : AtOnce<RecordSink<Record>>, RecordFields<Record> {
    RecordWriter<Record> writer;

    RecordSink(const TelemetrySeries& s, double time, double weight, Record& out)
        : AtOnce<RecordSink<Record>>{s, time, weight}, writer{out} {}
    static constexpr bool kEverything = false;
    using RecordFields<Record>::wants;
    template <auto M, class T>
    void set(T v) {
        writer.template set<M>(v);
    }
    void no_data() {}
    void cycling(bool on) { writer.cycling_on = on; }
    void position_value(double lat, double lon) { writer.position_value(lat, lon); }
};

// The value in a row's slot, held there or through the member's table.
template <class T, bool Indexed>
VTC_ALWAYS_INLINE T slot_value(const unsigned char* row, uint16_t slot, const uint64_t* table) {
    if constexpr (Indexed) {
        uint16_t k;
        std::memcpy(&k, row + slot, 2);
        const uint64_t bits = table[k];
        if constexpr (std::is_same_v<T, double>) {
            double v;
            std::memcpy(&v, &bits, 8);
            return v;
        } else {
            return static_cast<int32_t>(static_cast<uint32_t>(bits));
        }
    } else {
        T v;
        std::memcpy(&v, row + slot, sizeof v);
        return v;
    }
}

// The plain members (LinearMembers, NearestMembers) that a record of a version takes from one
// store, grouped once by how the store holds them, so that a call runs a short loop per group
// instead of deciding each member's rule again. Made after the store's last change; it reads
// the store's tables.
template <class Record>
struct StoreRules {
    struct Entry {
        uint16_t slot;   // offset in a row
        uint16_t offset; // of the member in the record
        uint32_t member;
        uint64_t field; // the record's field bit
        const uint64_t* table;
    };
    enum Group : uint8_t { linear_wide, linear_indexed, nearest_wide, nearest_indexed, kGroups };
    Entry entries[kMemberCount]{};
    uint8_t end[kGroups]{};     // each group runs from the end of the one before
    uint32_t members = 0;       // the presence bits of every member listed
    uint64_t linear_fields = 0; // the field bits of each group
    uint64_t nearest_fields = 0;
    // The calorie points' times never decrease (and none is NaN), so a search may start anywhere.
    bool calories_ascending = false;

    // A step (from row i to i + 1) is plain when interpolate_step would decide the same at every
    // time strictly inside it, the common way: no gap or long step at either end, past the
    // ground contact start ramp, the same cycling flag, every member below (and listed above)
    // held in both rows, the clock a line and not a pause, the position a line well inside the
    // globe, and every line finite at every weight. Such a step's record is written straight.
    // One word per step: 0, or kPlainStep with the cycling flag and the cadence's rule in the
    // low byte and, above it, 1 + the first of the two calorie points that serve every time
    // inside the step (calorie_pair_between) when their line stays finite there, 0 where the
    // points are searched at each time.
    static constexpr uint8_t kPlainStep = 1;
    static constexpr uint8_t kCyclingStep = 2;
    static constexpr uint8_t kCadenceLine = 4; // else the nearer sample's cadence
    static constexpr unsigned kCaloriePairShift = 8;
    std::vector<uint32_t> steps;
    // The members with rules of their own, where the store holds them.
    struct Own {
        uint16_t slot;
        const uint64_t* table; // null: held in the row
    };
    Own clock{};
    Own latitude{};
    Own longitude{};
    Own cadence{};
    Own footpod{};
    bool has_clock = false;
    bool has_position = false;
    bool has_cadence = false;
    bool has_footpod = false;
    uint32_t plain_members = 0; // the presence bits a plain step's rows both carry
    uint64_t plain_fields = 0;  // a plain step's field bits, but the cadence's and calories'
    // A plain step's record before its moving members: the empty record with the members whose
    // table holds one value, the same at every time. The others, grouped as above, move; with
    // them the clock and the position (lines) and the footpod power (the nearer row's), which a
    // plain step takes the same way.
    Record plain_record{};
    Entry moving[kMemberCount]{};
    uint8_t moving_end[kGroups]{};
    // The line between each two calorie points that a step's word names.
    std::vector<CalorieSegment> calorie_segments;
    // guess_index's guess as a product: the first time and the rows per second.
    double first_time = 0;
    double rows_per_second = 0;

    // Where t would sit among the n stored times, were they evenly spread (guess_index, which
    // may differ from this by a row where it rounds the other way).
    size_t guess(size_t n, double t) const {
        const double g = (t - first_time) * rows_per_second;
        return g <= 0.0 ? 0 : (g >= static_cast<double>(n - 1) ? n - 1 : static_cast<size_t>(g));
    }

    StoreRules() = default;
    // empty: the record that a sample starts from.
    StoreRules(const TelemetrySeries& series, const Record& empty) {
        const SampleStore& s = series.samples;
        uint8_t count = 0;
        const auto add = [&]<auto M, class T>(bool indexed_group) {
            if constexpr (RecordFields<Record>::wants(M.bit)) {
                constexpr SampleMember m = M.bit;
                static_assert(std::is_same_v<decltype(s.stored(0, M)), T>);
                static_assert(
                    std::is_same_v<
                        std::remove_reference_t<decltype(RecordFields<Record>::template member<m>(
                            std::declval<Record&>()))>,
                        T>);
                const SampleStore::Slot& slot = s.slot(m);
                if (slot.kind == SampleStore::kNone ||
                    (slot.kind == SampleStore::kIndexed) != indexed_group) {
                    return;
                }
                Record r{};
                Entry& e = entries[count++];
                e.slot = slot.offset;
                e.offset = static_cast<uint16_t>(reinterpret_cast<const unsigned char*>(
                                                     &RecordFields<Record>::template member<m>(r)) -
                                                 reinterpret_cast<const unsigned char*>(&r));
                e.member = m;
                e.field = 1ull << RecordFields<Record>::template bit<m>();
                e.table = slot.kind == SampleStore::kIndexed ? s.table(m) : nullptr;
                members |= 1u << m;
            }
        };
        const auto group = [&]<class T, auto... M>(MemberList<M...>, bool indexed) {
            (add.template operator()<M, T>(indexed), ...);
        };
        group.template operator()<double>(LinearMembers{}, false);
        end[linear_wide] = count;
        group.template operator()<double>(LinearMembers{}, true);
        end[linear_indexed] = count;
        group.template operator()<int32_t>(NearestMembers{}, false);
        end[nearest_wide] = count;
        group.template operator()<int32_t>(NearestMembers{}, true);
        end[nearest_indexed] = count;
        for (uint8_t k = 0; k < count; ++k) {
            (k < end[linear_indexed] ? linear_fields : nearest_fields) |= entries[k].field;
        }
        calories_ascending = ascending_times(series.calorie_points);
        find_plain_steps(series, empty);
    }

    // The series' calorie points at time t, searched as their order allows.
    std::optional<double> calories_at(const std::vector<VTCCaloriePoint>& points, double t) const {
        return calories_ascending ? calories_at_ascending(points, t) : vtc::calories_at(points, t);
    }

    template <class T>
    static T read(const unsigned char* row, const Own& own) {
        return own.table != nullptr ? slot_value<T, true>(row, own.slot, own.table)
                                    : slot_value<T, false>(row, own.slot, nullptr);
    }

private:
    void find_plain_steps(const TelemetrySeries& series, const Record& empty) {
        const SampleStore& s = series.samples;
        const auto own = [&](SampleMember m, Own& o) {
            const SampleStore::Slot& slot = s.slot(m);
            if (slot.kind == SampleStore::kNone) {
                return false;
            }
            o = {slot.offset, slot.kind == SampleStore::kIndexed ? s.table(m) : nullptr};
            return true;
        };
        has_clock = own(kClockTime, clock);
        has_position = own(kLatitude, latitude) && own(kLongitude, longitude);
        has_cadence = own(kCadence, cadence);
        has_footpod = own(kFootpodPower, footpod);
        // The members with rules of their own that a plain step moves as a listed member, each
        // with its group.
        Entry owned[4];
        Group owned_group[4];
        uint8_t owned_count = 0;
        const auto take_own = [&](const Own& o, SampleMember m, size_t offset, uint64_t field,
                                  bool line) {
            owned[owned_count] = {o.slot, static_cast<uint16_t>(offset), m, field, o.table};
            owned_group[owned_count++] =
                line ? (o.table != nullptr ? linear_indexed : linear_wide)
                     : (o.table != nullptr ? nearest_indexed : nearest_wide);
        };
        if constexpr (RecordFields<Record>::wants(kClockTime)) {
            if (has_clock) {
                take_own(clock, kClockTime, offsetof(Record, clock_time),
                         1ull << VTC_FIELD_CLOCK_TIME, true);
            }
        }
        if (has_position) {
            take_own(latitude, kLatitude, offsetof(Record, latitude), 1ull << VTC_FIELD_LATITUDE,
                     true);
            take_own(longitude, kLongitude, offsetof(Record, longitude),
                     1ull << VTC_FIELD_LONGITUDE, true);
        }
        if constexpr (RecordFields<Record>::wants(kFootpodPower)) {
            if (has_footpod) {
                take_own(footpod, kFootpodPower, offsetof(Record, footpod_power),
                         1ull << VTC_FIELD_FOOTPOD_POWER, false);
            }
        }
        // x + w * (x - x) is x + 0.0 at every weight inside a step; nearest() takes the value.
        plain_record = empty;
        auto* bytes = reinterpret_cast<unsigned char*>(&plain_record);
        uint8_t count = 0;
        uint8_t k = 0;
        for (uint8_t g = 0; g < kGroups; ++g) {
            for (; k < end[g]; ++k) {
                const Entry& e = entries[k];
                if (e.table == nullptr || s.table_size(static_cast<SampleMember>(e.member)) != 1) {
                    moving[count++] = e;
                } else if (g < nearest_wide) {
                    double x;
                    std::memcpy(&x, e.table, sizeof x);
                    const double v = x + 0.5 * (x - x);
                    std::memcpy(bytes + e.offset, &v, sizeof v);
                } else {
                    const auto v = static_cast<int32_t>(static_cast<uint32_t>(e.table[0]));
                    std::memcpy(bytes + e.offset, &v, sizeof v);
                }
            }
            for (uint8_t o = 0; o < owned_count; ++o) {
                if (owned_group[o] == g) {
                    moving[count++] = owned[o];
                }
            }
            moving_end[g] = count;
        }
        plain_members = members;
        plain_fields = 1 | linear_fields | nearest_fields;
        const auto take = [&](bool has, uint32_t bits, uint64_t fields) {
            if (has) {
                plain_members |= bits;
                plain_fields |= fields;
            }
        };
        take(has_clock, 1u << kClockTime, 1ull << VTC_FIELD_CLOCK_TIME);
        take(has_position, (1u << kLatitude) | (1u << kLongitude),
             (1ull << VTC_FIELD_LATITUDE) | (1ull << VTC_FIELD_LONGITUDE));
        take(has_cadence, 1u << kCadence, 0);
        take(has_footpod, 1u << kFootpodPower, 1ull << VTC_FIELD_FOOTPOD_POWER);
        find_calorie_segments(series.calorie_points);
        const size_t n = s.size();
        // Left at 0 (every guess the first row) where the product could be NaN.
        if (const double rate =
                n > 1 ? static_cast<double>(n - 1) / (s.elapsed(n - 1) - s.elapsed(0)) : 0.0;
            rate > 0.0 && std::isfinite(rate)) {
            first_time = s.elapsed(0);
            rows_per_second = rate;
        }
        steps.assign(n > 1 ? n - 1 : 0, 0);
        for (size_t i = 0; i + 1 < n; ++i) {
            steps[i] = plain_step(s, i);
            if (steps[i] != 0) {
                const std::optional<size_t> pair =
                    calorie_pair_between(series.calorie_points, s.elapsed(i), s.elapsed(i + 1));
                if (pair && *pair < calorie_segments.size() && calorie_segments[*pair].valid) {
                    steps[i] |= static_cast<uint32_t>(*pair + 1) << kCaloriePairShift;
                }
            }
        }
    }

    // Each two neighbouring points' line, valid where it stays finite at every time between
    // them (the value at any time is then never the samples' own); as many as a step's word
    // can name.
    void find_calorie_segments(const std::vector<VTCCaloriePoint>& points) {
        constexpr size_t kPairs = (size_t{1} << (32 - kCaloriePairShift)) - 1;
        calorie_segments.assign(points.size() > 1 ? std::min(points.size() - 1, kPairs) : 0, {});
        for (size_t i = 0; i < calorie_segments.size(); ++i) {
            CalorieSegment& c = calorie_segments[i];
            c = calorie_segment_of(points, i);
            c.valid = c.sure();
        }
    }

    // The byte of the step from row i to i + 1, by interpolate_step's rules for times strictly
    // inside it.
    uint8_t plain_step(const SampleStore& s, size_t i) const {
        const size_t j = i + 1;
        const double ea = s.elapsed(i);
        const double eb = s.elapsed(j);
        const double dt = eb - ea;
        // A time inside comes after ea, so after the ramp once ea is.
        if (s.gap(i) || s.gap(j) || !(dt > 0.0) || dt > interpolation::kLongStep ||
            !(ea >= s.elapsed(0) + 1.0) || s.cycling(i) != s.cycling(j)) {
            return 0;
        }
        const unsigned char* ra = s.row_data(i);
        const unsigned char* rb = s.row_data(j);
        const uint32_t both = SampleStore::load_present(ra) & SampleStore::load_present(rb);
        if ((both & plain_members) != plain_members) {
            return 0;
        }
        if (has_clock) {
            const double a = read<double>(ra, clock);
            const double dtc = read<double>(rb, clock) - a;
            if ((dt > 0.0 && dtc > dt + 0.001) || !sure_line(a, dtc)) {
                return 0;
            }
        }
        if (has_position) {
            const double la = read<double>(ra, latitude);
            const double oa = read<double>(ra, longitude);
            const double lb = read<double>(rb, latitude);
            const double ob = read<double>(rb, longitude);
            // Every point of the line on the globe, and no turn across the date line.
            if (!(std::fabs(la) <= 89.0 && std::fabs(lb) <= 89.0 && std::fabs(oa) <= 179.0 &&
                  std::fabs(ob) <= 179.0 && std::fabs(ob - oa) <= 180.0)) {
                return 0;
            }
        }
        for (uint8_t k = 0; k < end[linear_indexed]; ++k) {
            const Own o{entries[k].slot, entries[k].table};
            const double x = read<double>(ra, o);
            if (!sure_line(x, read<double>(rb, o) - x)) {
                return 0;
            }
        }
        uint8_t kind = kPlainStep;
        if (s.cycling(i)) {
            kind |= kCyclingStep;
        }
        if (has_cadence && (read<int32_t>(ra, cadence) == 0 || read<int32_t>(rb, cadence) == 0)) {
            kind |= kCadenceLine;
        }
        return kind;
    }
};

// RecordSink with the store's rules for the plain members and its calorie points' order; the
// record starts empty.
template <class Record>
struct RuledRecordSink : RecordSink<Record> {
    const StoreRules<Record>& rules;

    RuledRecordSink(const TelemetrySeries& s, double time, double weight, Record& out,
                    const StoreRules<Record>& r)
        : RecordSink<Record>(s, time, weight, out), rules(r) {}

    // linear() and nearest() over each group; when both rows hold every member listed, without
    // reading the presence bits member by member.
    void members(const RowPair& p) {
        auto* bytes = reinterpret_cast<unsigned char*>(&this->writer.out);
        const typename StoreRules<Record>::Entry* e = rules.entries;
        const uint8_t* end = rules.end;
        const double weight = this->w;
        uint64_t fields = this->writer.fields;
        const unsigned char* ra = p.ra;
        const unsigned char* rb = p.rb;
        if ((p.pa & p.pb & rules.members) == rules.members) {
            // Every line written, and their bits set only when all stayed finite (x * 0 is 0
            // for every finite x); else the ones that did not go back to the empty record's 0.
            double not_finite = 0.0;
            const auto line = [&]<bool Indexed>(uint8_t from, uint8_t to) {
                for (uint8_t k = from; k < to; ++k) {
                    const double x = slot_value<double, Indexed>(ra, e[k].slot, e[k].table);
                    const double d = slot_value<double, Indexed>(rb, e[k].slot, e[k].table) - x;
                    const double v = x + weight * d;
                    std::memcpy(bytes + e[k].offset, &v, sizeof v);
                    not_finite += v * 0.0;
                }
            };
            line.template operator()<false>(0, end[0]);
            line.template operator()<true>(end[0], end[1]);
            if (not_finite == 0.0) {
                fields |= rules.linear_fields;
            } else {
                for (uint8_t k = 0; k < end[1]; ++k) {
                    double v;
                    std::memcpy(&v, bytes + e[k].offset, sizeof v);
                    if (std::isfinite(v)) {
                        fields |= e[k].field;
                    } else {
                        v = 0.0;
                        std::memcpy(bytes + e[k].offset, &v, sizeof v);
                    }
                }
            }
            // nearer_row with both present: the first row below half the step.
            const unsigned char* near = weight < 0.5 ? ra : rb;
            for (uint8_t k = end[1]; k < end[2]; ++k) {
                const int32_t v = slot_value<int32_t, false>(near, e[k].slot, nullptr);
                std::memcpy(bytes + e[k].offset, &v, sizeof v);
            }
            for (uint8_t k = end[2]; k < end[3]; ++k) {
                const int32_t v = slot_value<int32_t, true>(near, e[k].slot, e[k].table);
                std::memcpy(bytes + e[k].offset, &v, sizeof v);
            }
            this->writer.fields = fields | rules.nearest_fields;
            return;
        }
        const uint32_t pa = p.pa;
        const uint32_t pb = p.pb;
        const auto line = [&]<bool Indexed>(uint8_t from, uint8_t to) {
            for (uint8_t k = from; k < to; ++k) {
                const bool ha = (pa >> e[k].member) & 1u;
                const bool hb = (pb >> e[k].member) & 1u;
                double v;
                if (ha && hb) {
                    const double x = slot_value<double, Indexed>(ra, e[k].slot, e[k].table);
                    const double d = slot_value<double, Indexed>(rb, e[k].slot, e[k].table) - x;
                    v = x + weight * d;
                    if (!std::isfinite(v)) {
                        continue;
                    }
                } else if (ha || hb) {
                    v = slot_value<double, Indexed>(ha ? ra : rb, e[k].slot, e[k].table);
                } else {
                    continue;
                }
                std::memcpy(bytes + e[k].offset, &v, sizeof v);
                fields |= e[k].field;
            }
        };
        const auto near = [&]<bool Indexed>(uint8_t from, uint8_t to) {
            for (uint8_t k = from; k < to; ++k) {
                const bool ha = (pa >> e[k].member) & 1u;
                const bool hb = (pb >> e[k].member) & 1u;
                const int row = this->nearer_row(ha, hb);
                if (row != 0) {
                    const int32_t v =
                        slot_value<int32_t, Indexed>(row == 1 ? ra : rb, e[k].slot, e[k].table);
                    std::memcpy(bytes + e[k].offset, &v, sizeof v);
                    fields |= e[k].field;
                }
            }
        };
        line.template operator()<false>(0, end[0]);
        line.template operator()<true>(end[0], end[1]);
        near.template operator()<false>(end[1], end[2]);
        near.template operator()<true>(end[2], end[3]);
        this->writer.fields = fields;
    }
    bool calories(const TelemetrySeries&) {
        if (const std::optional<double> c =
                rules.calories_at(this->series.calorie_points, this->t)) {
            this->writer.template set<field::calories>(*c);
            return true;
        }
        return false;
    }
};

// The calories of write_plain_step below where no one line of the points serves the whole
// step.
template <class Record>
VTC_NO_INLINE void write_plain_step_calories(const TelemetrySeries& series,
                                             const StoreRules<Record>& rules, size_t ia, double t,
                                             double w, uint64_t fields, Record& out) {
    if (const std::optional<double> c = rules.calories_at(series.calorie_points, t)) {
        out.calories = *c;
        out.fields = fields | 1ull << VTC_FIELD_CALORIES;
        return;
    }
    // The samples' own calories where the points give none.
    RuledRecordSink<Record> sink(series, t, w, out, rules);
    sink.writer.fields = fields;
    linear<field::calories>(RowPair(series.samples, ia, ia + 1), sink);
    out.fields = sink.writer.fields;
}

// The record at time t, weight w strictly between 0 and 1, inside a plain step (StoreRules::steps)
// from row ia: what interpolate_step writes there through a RuledRecordSink, by the same
// operations, without the decisions the step fixes. out holds the store's plain_record and the
// time.
template <class Record>
VTC_ALWAYS_INLINE void write_plain_step(const TelemetrySeries& series,
                                        const StoreRules<Record>& rules, size_t ia, uint32_t step,
                                        double t, double w, Record& out) {
    using Rules = StoreRules<Record>;
    using Entry = typename Rules::Entry;
    const SampleStore& s = series.samples;
    const unsigned char* ra = s.row_data(ia);
    const unsigned char* rb = ra + s.row_size();
    const unsigned char* near = w < 0.5 ? ra : rb;
    // Few values live across the loops: each one that fits in a register is one less stored to
    // the stack and loaded again, and a call at random times is bound by its loads and stores.
    const Entry* const e = rules.moving;
    const uint8_t* const end = rules.moving_end;
    auto* bytes = reinterpret_cast<unsigned char*>(&out);
    uint64_t fields = rules.plain_fields;
    // Two lines at once (the processor's two-double operations), then an odd one alone; lines
    // through tables one by one, which needs fewer registers.
    using Double2 = double __attribute__((vector_size(16)));
    const Double2 w2 = {w, w};
    const auto line = [&]<bool Indexed>(const Entry* k, const Entry* to) {
        for (; !Indexed && to - k >= 2; k += 2) {
            const Double2 x = {slot_value<double, Indexed>(ra, k[0].slot, k[0].table),
                               slot_value<double, Indexed>(ra, k[1].slot, k[1].table)};
            const Double2 b = {slot_value<double, Indexed>(rb, k[0].slot, k[0].table),
                               slot_value<double, Indexed>(rb, k[1].slot, k[1].table)};
            const Double2 v = x + w2 * (b - x);
            const double v0 = v[0];
            const double v1 = v[1];
            std::memcpy(bytes + k[0].offset, &v0, sizeof v0);
            std::memcpy(bytes + k[1].offset, &v1, sizeof v1);
        }
        for (; k != to; ++k) {
            const double x = slot_value<double, Indexed>(ra, k->slot, k->table);
            const double d = slot_value<double, Indexed>(rb, k->slot, k->table) - x;
            const double v = x + w * d;
            std::memcpy(bytes + k->offset, &v, sizeof v);
        }
    };
    const auto nearest_in = [&]<bool Indexed>(const Entry* k, const Entry* to) {
        for (; k != to; ++k) {
            const int32_t v = slot_value<int32_t, Indexed>(near, k->slot, k->table);
            std::memcpy(bytes + k->offset, &v, sizeof v);
        }
    };
    line.template operator()<false>(e, e + end[0]);
    line.template operator()<true>(e + end[0], e + end[1]);
    nearest_in.template operator()<false>(e + end[1], e + end[2]);
    nearest_in.template operator()<true>(e + end[2], e + end[3]);
    if (rules.has_cadence) {
        const auto kind = static_cast<uint8_t>(step);
        if (kind & Rules::kCadenceLine) {
            const int32_t a = Rules::template read<int32_t>(ra, rules.cadence);
            const int32_t b = Rules::template read<int32_t>(rb, rules.cadence);
            out.cadence = round_cadence(a + w * (static_cast<double>(b) - a));
        } else {
            out.cadence = Rules::template read<int32_t>(near, rules.cadence);
        }
        fields |= 1ull << (kind & Rules::kCyclingStep ? VTC_FIELD_CYCLING_CADENCE
                                                      : VTC_FIELD_STEP_CADENCE);
    }
    if (const uint32_t pair = step >> Rules::kCaloriePairShift; pair != 0) {
        out.calories = rules.calorie_segments[pair - 1].value(t);
        out.fields = fields | 1ull << VTC_FIELD_CALORIES;
        return;
    }
    write_plain_step_calories(series, rules, ia, t, w, fields, out);
}

// The rules of one step of the stored samples, kept so that times strictly inside it become a
// record without reading the rows again: the record for the first half of the step and for
// the second, and the values that move with the weight. Plain data, so that a thread can keep
// one without allocating.
template <class Record>
struct StepPlan {
    // A value x + w * d at a double of the record.
    struct Line {
        uint32_t offset; // of the double in the record
        uint32_t bit;
        double x;
        double d;
    };
    // Two lines whose values stay finite across the step, worked as one pair.
    struct LinePair {
        alignas(16) double x[2];
        alignas(16) double d[2];
        uint32_t offset[2];
    };
    static constexpr uint32_t kMaxSure = kMemberCount + 2; // the members, latitude, longitude

    uint64_t owner = 0; // who made it (a session's serial); 0 for none
    double ea = 0;      // the step's ends
    double eb = 0;
    // The requests it answers are the times strictly between these: inside the step and inside
    // the session, so a request's own checks would pass and leave the time as it is.
    double from = 0;
    double to = 0;
    Record first_half{};
    Record second_half{};
    // The lines that stay finite (their bits are in the halves' fields), an odd one doubled to
    // fill its pair, and the others.
    LinePair sure[(kMaxSure + 1) / 2]{};
    uint32_t sure_count = 0;
    uint32_t unsure_count = 0;
    Line unsure[kMemberCount]{};
    CadenceRule cadence;
    uint32_t cadence_bit = 0;
    // A line across the date line or near a pole; the others are sure lines.
    PositionRule position;
    // The calorie points: searched at each time, or one segment of them for the whole step.
    const std::vector<VTCCaloriePoint>* calorie_points = nullptr;
    CalorieSegment calorie_segment;
    // The segment's value stays finite across the step (its bit is in the halves' fields).
    bool calories_sure = false;
    // Whether write has more to do than the sure lines and calories.
    bool has_rest = false;

    // The weight of a request at time t, when this plan of the session answers it.
    bool answers(uint64_t session, double t, double& w) const {
        if (owner != session || !(t > from && t < to)) {
            return false;
        }
        w = (t - ea) / (eb - ea);
        // Rounding can take a time just inside the step to either end.
        return w > 0.0 && w < 1.0;
    }

    void add_sure(uint32_t offset, double x, double d) {
        LinePair& pair = sure[sure_count / 2];
        const uint32_t lane = sure_count % 2;
        pair.x[lane] = x;
        pair.d[lane] = d;
        pair.offset[lane] = offset;
        // Until a second line comes, the pair writes its first one twice.
        if (lane == 0) {
            pair.x[1] = x;
            pair.d[1] = d;
            pair.offset[1] = offset;
        }
        ++sure_count;
    }

    // The record at time t with weight w, for t strictly inside the step.
    VTC_ALWAYS_INLINE void write(double t, double w, Record& out) const {
        const uint64_t fields = write_sure(t, w, out);
        if (has_rest) {
            write_rest(t, w, out, fields);
        } else {
            out.fields = fields;
        }
    }
    // The halves, the sure lines and sure calories; returns the field bits.
    VTC_ALWAYS_INLINE uint64_t write_sure(double t, double w, Record& out) const {
        // Locals, as out could be anything to the compiler, this plan included.
        const Record& half = w < 0.5 ? first_half : second_half;
        const uint64_t fields = half.fields;
        const LinePair* pair = sure;
        const LinePair* const pairs_end = sure + (sure_count + 1) / 2;
        const bool sure_calories = calories_sure;
        const CalorieSegment segment = calorie_segment;
        out = half;
        out.time = t;
        auto* bytes = reinterpret_cast<unsigned char*>(&out);
        // Both lines of a pair at once (the processor's two-double operations).
        using Double2 = double __attribute__((vector_size(16)));
        const Double2 w2 = {w, w};
        for (; pair != pairs_end; ++pair) {
            Double2 x;
            Double2 d;
            std::memcpy(&x, pair->x, sizeof x);
            std::memcpy(&d, pair->d, sizeof d);
            const Double2 v = x + w2 * d;
            const double va = v[0];
            const double vb = v[1];
            std::memcpy(bytes + pair->offset[0], &va, sizeof va);
            std::memcpy(bytes + pair->offset[1], &vb, sizeof vb);
        }
        if constexpr (RecordFields<Record>::wants(kCalories)) {
            if (sure_calories) {
                out.calories = segment.value(t);
            }
        }
        return fields;
    }

    // The parts of write that few steps have, and the field bits.
    VTC_NO_INLINE void write_rest(double t, double w, Record& out, uint64_t fields) const {
        for (uint32_t k = 0; k < unsure_count; ++k) {
            const Line line = unsure[k];
            const double v = line.x + w * line.d;
            if (std::isfinite(v)) {
                std::memcpy(reinterpret_cast<unsigned char*>(&out) + line.offset, &v, sizeof v);
                fields |= 1ull << line.bit;
            }
        }
        if (cadence.kind == CadenceRule::lerp) {
            if (const std::optional<int32_t> c = cadence_at(cadence, w)) {
                out.cadence = *c;
                fields |= 1ull << cadence_bit;
            }
        }
        if (position.kind == PositionRule::lerp) {
            double lat = 0;
            double lon = 0;
            position_at(position, w, lat, lon);
            if (RecordFields<Record>::valid_position(lat, lon)) {
                out.latitude = lat;
                out.longitude = lon;
                fields |= (1ull << VTC_FIELD_LATITUDE) | (1ull << VTC_FIELD_LONGITUDE);
            }
        }
        if constexpr (RecordFields<Record>::wants(kCalories)) {
            if (calories_sure) {
                // written already
            } else if (calorie_segment.valid) {
                if (const std::optional<double> c = calorie_segment.at(t)) {
                    out.calories = *c;
                    fields |= 1ull << VTC_FIELD_CALORIES;
                }
            } else if (calorie_points != nullptr) {
                if (const std::optional<double> c = calories_at(*calorie_points, t)) {
                    out.calories = *c;
                    fields |= 1ull << VTC_FIELD_CALORIES;
                }
            }
        }
        out.fields = fields;
    }
};

// Builds a StepPlan from the rules; usable stays false when a rule depends on the time in a
// way the plan does not keep (a clock across a pause, the ground contact start ramp).
template <class Record>
struct PlanSink : RecordFields<Record> {
    StepPlan<Record>& plan;
    const StoreRules<Record>& rules;
    RecordWriter<Record> first;
    RecordWriter<Record> second;
    double first_time = 0; // of the series
    bool usable = true;

    PlanSink(StepPlan<Record>& p, const StoreRules<Record>& r, double series_start)
        : plan(p), rules(r), first{p.first_half}, second{p.second_half}, first_time(series_start) {}
    static constexpr bool kEverything = false;
    using RecordFields<Record>::wants;

    // The plain members through the store's rules when both rows hold every one of them (a
    // step of a steady recording), else member by member.
    void members(const RowPair& p) {
        if ((p.pa & p.pb & rules.members) != rules.members) {
            each_plain_member(p, *this, LinearMembers{}, NearestMembers{});
            return;
        }
        const typename StoreRules<Record>::Entry* e = rules.entries;
        const uint8_t* end = rules.end;
        auto* a_bytes = reinterpret_cast<unsigned char*>(&plan.first_half);
        auto* b_bytes = reinterpret_cast<unsigned char*>(&plan.second_half);
        uint64_t both = rules.nearest_fields;
        const auto line = [&]<bool Indexed>(uint8_t from, uint8_t to) {
            for (uint8_t k = from; k < to; ++k) {
                const double x = slot_value<double, Indexed>(p.ra, e[k].slot, e[k].table);
                const double d = slot_value<double, Indexed>(p.rb, e[k].slot, e[k].table) - x;
                both |= line_at(e[k].offset, e[k].field, x, d);
            }
        };
        const auto near = [&]<bool Indexed>(uint8_t from, uint8_t to) {
            for (uint8_t k = from; k < to; ++k) {
                const int32_t a = slot_value<int32_t, Indexed>(p.ra, e[k].slot, e[k].table);
                const int32_t b = slot_value<int32_t, Indexed>(p.rb, e[k].slot, e[k].table);
                std::memcpy(a_bytes + e[k].offset, &a, sizeof a);
                std::memcpy(b_bytes + e[k].offset, &b, sizeof b);
            }
        };
        line.template operator()<false>(0, end[0]);
        line.template operator()<true>(end[0], end[1]);
        near.template operator()<false>(end[1], end[2]);
        near.template operator()<true>(end[2], end[3]);
        first.fields |= both;
        second.fields |= both;
    }
    template <auto M, class T>
    void set(T v) {
        first.template set<M>(v);
        second.template set<M>(v);
    }
    template <auto M>
    void lerp(double x, double d) {
        constexpr SampleMember m = M.bit;
        Record& r = plan.first_half;
        const auto offset = static_cast<uint32_t>(
            reinterpret_cast<const unsigned char*>(&RecordFields<Record>::template member<m>(r)) -
            reinterpret_cast<const unsigned char*>(&r));
        const uint64_t bits =
            line_at(offset, 1ull << RecordFields<Record>::template bit<m>(), x, d);
        first.fields |= bits;
        second.fields |= bits;
    }
    // x + w * d for the double at offset in the record, whose field bit is field; returns the
    // bits the halves take.
    uint64_t line_at(uint32_t offset, uint64_t field, double x, double d) {
        // A value that does not move is x itself at every weight, and so part of the halves;
        // not for -0.0, which x + w * 0 turns into +0.0.
        if (d == 0.0 && std::isfinite(x) && !std::signbit(x)) {
            std::memcpy(reinterpret_cast<unsigned char*>(&plan.first_half) + offset, &x, sizeof x);
            std::memcpy(reinterpret_cast<unsigned char*>(&plan.second_half) + offset, &x, sizeof x);
        } else if (sure_line(x, d)) {
            plan.add_sure(offset, x, d);
        } else {
            const auto bit = static_cast<uint32_t>(std::countr_zero(field));
            plan.unsure[plan.unsure_count++] = {offset, bit, x, d};
            return 0;
        }
        return field;
    }
    template <auto M, class T>
    void nearer(bool has_a, T a, bool has_b, T b) {
        if (has_a) {
            first.template set<M>(a);
        } else if (has_b) {
            first.template set<M>(b);
        }
        if (has_b) {
            second.template set<M>(b);
        } else if (has_a) {
            second.template set<M>(a);
        }
    }
    void cadence(const CadenceRule& r) {
        switch (r.kind) {
        case CadenceRule::none:
            break;
        case CadenceRule::value:
            set<field::cadence>(r.a);
            break;
        case CadenceRule::nearer:
            first.template set<field::cadence>(r.a);
            second.template set<field::cadence>(r.b);
            break;
        case CadenceRule::lerp:
            plan.cadence = r;
            plan.cadence_bit =
                first.cycling_on ? VTC_FIELD_CYCLING_CADENCE : VTC_FIELD_STEP_CADENCE;
            break;
        }
    }
    void clock(const ClockRule& r) {
        if (r.kind == ClockRule::value) {
            set<field::clock_time>(r.a);
        } else if (r.kind == ClockRule::lerp) {
            lerp<field::clock_time>(r.a, r.d);
        } else if (r.kind == ClockRule::anchored) {
            usable = false;
        }
    }
    void position(const PositionRule& r) {
        if (r.kind == PositionRule::value) {
            first.position_value(r.la, r.oa);
            second.position_value(r.la, r.oa);
        } else if (r.kind == PositionRule::lerp) {
            // A line whose ends lie well inside the globe and at most half way round apart:
            // every point on it is on the globe, and position_at does not turn it across the
            // date line, so latitude and longitude are two sure lines.
            if (std::fabs(r.la) <= 89.0 && std::fabs(r.lb) <= 89.0 && std::fabs(r.oa) <= 179.0 &&
                std::fabs(r.ob) <= 179.0 && std::fabs(r.ob - r.oa) <= 180.0) {
                plan.add_sure(offsetof(Record, latitude), r.la, r.lb - r.la);
                plan.add_sure(offsetof(Record, longitude), r.oa, r.ob - r.oa);
                const uint64_t bits = (1ull << VTC_FIELD_LATITUDE) | (1ull << VTC_FIELD_LONGITUDE);
                first.fields |= bits;
                second.fields |= bits;
            } else {
                plan.position = r;
            }
        }
    }
    bool calories(const TelemetrySeries& series) {
        const std::vector<VTCCaloriePoint>& points = series.calorie_points;
        if (points.size() < 2) {
            return false;
        }
        // Beyond the points' ends the value stands still.
        if (plan.eb <= points.front().elapsed || plan.ea >= points.back().elapsed) {
            set<field::calories>(plan.eb <= points.front().elapsed ? points.front().calories
                                                                   : points.back().calories);
            return true;
        }
        const CalorieSegment segment = calorie_segment_between(points, plan.ea, plan.eb);
        plan.calorie_segment = segment;
        if (!segment.valid) {
            plan.calorie_points = &points;
            return false;
        }
        // A value at every time of the step: the samples' own calories are never needed.
        if (segment.sure()) {
            sure_calories(segment);
            return true;
        }
        return false;
    }
    // The step's calories from one line of the points that stays finite across it.
    void sure_calories(const CalorieSegment& segment) {
        plan.calorie_segment = segment;
        plan.calories_sure = true;
        first.fields |= 1ull << VTC_FIELD_CALORIES;
        second.fields |= 1ull << VTC_FIELD_CALORIES;
    }
    // A plain step (StoreRules::steps): what interpolate_step gives this sink there but the
    // calories, read straight from the rows as write_plain_step reads them. The halves start
    // from the store's plain_record, which holds the members with one value already.
    void plain_step(const SampleStore& s, size_t ia, uint8_t kind) {
        using Rules = StoreRules<Record>;
        using Entry = typename Rules::Entry;
        // Locals, as the stores below could be to anything to the compiler.
        const Rules& r = rules;
        StepPlan<Record>& p = plan;
        const unsigned char* ra = s.row_data(ia);
        const unsigned char* rb = ra + s.row_size();
        auto* a_bytes = reinterpret_cast<unsigned char*>(&p.first_half);
        auto* b_bytes = reinterpret_cast<unsigned char*>(&p.second_half);
        // line_at's rule; every line of a plain step is finite at every weight, so sure.
        const auto line = [&](uint32_t offset, double x, double d) {
            if (d == 0.0 && !std::signbit(x)) {
                std::memcpy(a_bytes + offset, &x, sizeof x);
                std::memcpy(b_bytes + offset, &x, sizeof x);
            } else {
                p.add_sure(offset, x, d);
            }
        };
        const Entry* e = r.moving;
        const uint8_t* end = r.moving_end;
        const auto lines = [&]<bool Indexed>(const Entry* k, const Entry* to) {
            for (; k != to; ++k) {
                const double x = slot_value<double, Indexed>(ra, k->slot, k->table);
                line(k->offset, x, slot_value<double, Indexed>(rb, k->slot, k->table) - x);
            }
        };
        const auto near = [&]<bool Indexed>(const Entry* k, const Entry* to) {
            for (; k != to; ++k) {
                const int32_t a = slot_value<int32_t, Indexed>(ra, k->slot, k->table);
                const int32_t b = slot_value<int32_t, Indexed>(rb, k->slot, k->table);
                std::memcpy(a_bytes + k->offset, &a, sizeof a);
                std::memcpy(b_bytes + k->offset, &b, sizeof b);
            }
        };
        lines.template operator()<false>(e, e + end[0]);
        lines.template operator()<true>(e + end[0], e + end[1]);
        near.template operator()<false>(e + end[1], e + end[2]);
        near.template operator()<true>(e + end[2], e + end[3]);
        uint64_t fields = r.plain_fields;
        if (r.has_cadence) {
            const int32_t a = Rules::template read<int32_t>(ra, r.cadence);
            const int32_t b = Rules::template read<int32_t>(rb, r.cadence);
            const uint32_t bit =
                kind & Rules::kCyclingStep ? VTC_FIELD_CYCLING_CADENCE : VTC_FIELD_STEP_CADENCE;
            if (kind & Rules::kCadenceLine) {
                p.cadence = {CadenceRule::lerp, a, b};
                p.cadence_bit = bit;
            } else {
                p.first_half.cadence = a;
                p.second_half.cadence = b;
                fields |= 1ull << bit;
            }
        }
        first.fields = fields;
        second.fields = fields;
        cycling((kind & Rules::kCyclingStep) != 0);
    }
    void ground_contact_start(double first_sample, double) {
        if (plan.ea < first_sample + 1.0) {
            usable = false;
        }
    }
    void no_data() { usable = false; }
    void cycling(bool on) {
        first.cycling_on = on;
        second.cycling_on = on;
    }
};

// Makes the plan of the step from row ia to row ib, for a time with weight w strictly inside
// it; false, leaving no plan, where the step has none. header: an empty record of the version,
// the one the rules' plain_record was made from. A plain step is planned straight from the rules.
template <class Record>
bool make_step_plan(const TelemetrySeries& series, const StoreRules<Record>& rules, size_t ia,
                    size_t ib, double w, uint64_t owner, const Record& header,
                    StepPlan<Record>& plan) {
    const SampleStore& s = series.samples;
    plan.owner = 0;
    if (!(w > 0.0 && w < 1.0) || ib != ia + 1) {
        return false;
    }
    plan.ea = s.elapsed(ia);
    plan.eb = s.elapsed(ib);
    plan.from = std::max(plan.ea, 0.0);
    plan.to = std::min(plan.eb, series.duration);
    plan.sure_count = 0;
    plan.unsure_count = 0;
    plan.cadence = {};
    plan.position = {};
    plan.calorie_points = nullptr;
    plan.calorie_segment = {};
    plan.calories_sure = false;
    PlanSink<Record> sink(plan, rules, s.elapsed(0));
    if (const uint32_t step = rules.steps[ia]; step != 0) {
        plan.first_half = rules.plain_record;
        plan.second_half = rules.plain_record;
        sink.plain_step(s, ia, static_cast<uint8_t>(step));
        // The calories as interpolate_step takes them.
        if constexpr (PlanSink<Record>::wants(kCalories)) {
            if (const uint32_t pair = step >> StoreRules<Record>::kCaloriePairShift; pair != 0) {
                sink.sure_calories(rules.calorie_segments[pair - 1]);
            } else if (!sink.calories(series)) {
                linear<field::calories>(RowPair(s, ia, ib), sink);
            }
        }
    } else {
        plan.first_half = header;
        plan.second_half = header;
        interpolate_step(series, ia, ib, w, sink);
    }
    if (!sink.usable) {
        return false;
    }
    plan.first_half.fields = sink.first.fields;
    plan.second_half.fields = sink.second.fields;
    plan.has_rest = plan.unsure_count != 0 || plan.cadence.kind == CadenceRule::lerp ||
                    plan.position.kind == PositionRule::lerp ||
                    (!plan.calories_sure && (plan.calorie_segment.valid || plan.calorie_points));
    plan.owner = owner;
    return true;
}

} // namespace interpolation

template <class Record>
void sample_record(const TelemetrySeries& series, double t, Record& out) {
    size_t ia = 0;
    size_t ib = 0;
    interpolation::neighbours(series.samples, t, ia, ib);
    const double w = interpolation::weight(series.samples, ia, ib, t);
    out.time = t;
    interpolation::RecordSink<Record> sink(series, t, w, out);
    interpolation::interpolate_step(series, ia, ib, w, sink);
    out.fields = sink.writer.fields;
}

template <class Record>
void fill_sample(Record& out, const TelemetryFrame& f) {
    uint64_t fields = 1;
    out.time = f.time;
    if (f.has(kSpeed)) {
        out.speed = f.speed;
        fields |= 1ull << VTC_FIELD_SPEED;
    }
    if (f.has(kDistance)) {
        out.distance = f.distance;
        fields |= 1ull << VTC_FIELD_DISTANCE;
    }
    if (has_valid_position(f)) {
        out.latitude = f.latitude;
        out.longitude = f.longitude;
        fields |= (1ull << VTC_FIELD_LATITUDE) | (1ull << VTC_FIELD_LONGITUDE);
    }
    if (f.has(kAltitude)) {
        out.altitude = f.altitude;
        fields |= 1ull << VTC_FIELD_ALTITUDE;
    }
    if (f.has(kElevationGain)) {
        out.elevation_gain = f.elevation_gain;
        fields |= 1ull << VTC_FIELD_ELEVATION_GAIN;
    }
    if (f.has(kHeartRate)) {
        out.heart_rate = f.heart_rate;
        fields |= 1ull << VTC_FIELD_HEART_RATE;
    }
    if (f.has(kCadence)) {
        out.cadence = f.cadence;
        fields |= 1ull << (f.cycling ? VTC_FIELD_CYCLING_CADENCE : VTC_FIELD_STEP_CADENCE);
    }
    if (f.has(kPower)) {
        out.power = f.power;
        fields |= 1ull << VTC_FIELD_POWER;
    }
    if constexpr (requires { out.clock_time; }) {
        if (f.has(kCalories)) {
            out.calories = f.calories;
            fields |= 1ull << VTC_FIELD_CALORIES;
        }
        if (f.has(kClockTime)) {
            out.clock_time = f.clock_time;
            fields |= 1ull << VTC_FIELD_CLOCK_TIME;
        }
    }
    if constexpr (requires { out.temperature; }) {
        if (f.has(kTemperature)) {
            out.temperature = f.temperature;
            fields |= 1ull << VTC_FIELD_TEMPERATURE;
        }
    }
    if constexpr (requires { out.leg_spring_stiffness; }) {
        const auto put_value = [&](auto& member, SampleMember m, auto value, int bit) {
            if (f.has(m)) {
                member = value;
                fields |= 1ull << bit;
            }
        };
        put_value(out.vertical_oscillation, kVerticalOscillation, f.vertical_oscillation,
                  VTC_FIELD_VERTICAL_OSCILLATION);
        put_value(out.ground_contact_time, kGroundContactTime, f.ground_contact_time,
                  VTC_FIELD_GROUND_CONTACT_TIME);
        put_value(out.ground_contact_time_percent, kGroundContactTimePercent,
                  f.ground_contact_time_percent, VTC_FIELD_GROUND_CONTACT_TIME_PERCENT);
        put_value(out.ground_contact_time_balance, kGroundContactTimeBalance,
                  f.ground_contact_time_balance, VTC_FIELD_GROUND_CONTACT_TIME_BALANCE);
        put_value(out.vertical_ratio, kVerticalRatio, f.vertical_ratio, VTC_FIELD_VERTICAL_RATIO);
        put_value(out.respiration_rate, kRespirationRate, f.respiration_rate,
                  VTC_FIELD_RESPIRATION_RATE);
        put_value(out.step_speed_loss, kStepSpeedLoss, f.step_speed_loss,
                  VTC_FIELD_STEP_SPEED_LOSS);
        put_value(out.form_power, kFormPower, f.form_power, VTC_FIELD_FORM_POWER);
        put_value(out.air_power, kAirPower, f.air_power, VTC_FIELD_AIR_POWER);
        put_value(out.leg_spring_stiffness, kLegSpringStiffness, f.leg_spring_stiffness,
                  VTC_FIELD_LEG_SPRING_STIFFNESS);
    }
    if constexpr (requires { out.stride_length; }) {
        if (f.has(kStrideLength)) {
            out.stride_length = f.stride_length;
            fields |= 1ull << VTC_FIELD_STRIDE_LENGTH;
        }
    }
    if constexpr (requires { out.footpod_power; }) {
        if (f.has(kFootpodPower)) {
            out.footpod_power = f.footpod_power;
            fields |= 1ull << VTC_FIELD_FOOTPOD_POWER;
        }
    }
    out.fields = fields;
}

} // namespace vtc
