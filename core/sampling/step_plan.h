// Private to the core's sampling and C interface: the plan of one step, which keeps its rules
// so that the times inside it become sample records without reading the rows again.
#pragma once

#include "core/force_inline.h"
#include "core/sampling/interpolation_detail.h"
#include "core/sampling/store_rules.h"
#include "core/series/telemetry_series.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace vtc::interpolation {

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

} // namespace vtc::interpolation
