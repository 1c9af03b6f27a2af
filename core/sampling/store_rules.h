// Private to the core's sampling and C interface: how a store's members become a sample record
// of one version, decided once per series, and the plain steps written straight from it.
#pragma once

#include "core/force_inline.h"
#include "core/sampling/interpolation.h"
#include "core/sampling/interpolation_detail.h"
#include "core/series/telemetry_series.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vtc::interpolation {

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

} // namespace vtc::interpolation
