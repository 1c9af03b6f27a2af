// Private to the core's sampling and C interface: the rules of one step between two stored
// samples, interpolate_step and the sinks it writes into, and sample_record.
#pragma once

#include "core/force_inline.h"
#include "core/sampling/interpolation.h"
#include "core/series/telemetry_series.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtc {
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

} // namespace interpolation

// Writes the telemetry at time t (inside the series) straight into a sample record whose
// header is written: the same record as fill_sample(out, interpolate_frame(series, t)), read
// from the two rows around t without decoding them whole. Allocates nothing.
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

} // namespace vtc
