#include "core/fit_series/record_rows.h"

#include "core/fit/record.h"

#include <cmath>

namespace vtc {
namespace {

using fit::RecordMessage;

constexpr int32_t kCadenceSteps = 128; // the fractional cadence's unit is 1/128

// Whether two member pointers name the same member (pointers to members of different types
// cannot be compared).
template <auto A, auto B>
constexpr bool same_member() {
    if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
        return A == B;
    } else {
        return false;
    }
}

// Where a record message's member goes in a sample.
template <auto M>
constexpr auto sample_member() {
    using R = RecordMessage;
    if constexpr (same_member<M, &R::latitude>()) {
        return field::latitude;
    } else if constexpr (same_member<M, &R::longitude>()) {
        return field::longitude;
    } else if constexpr (same_member<M, &R::altitude>()) {
        return field::altitude;
    } else if constexpr (same_member<M, &R::heart_rate>()) {
        return field::heart_rate;
    } else if constexpr (same_member<M, &R::distance>()) {
        return field::distance;
    } else if constexpr (same_member<M, &R::speed>()) {
        return field::speed;
    } else if constexpr (same_member<M, &R::power>()) {
        return field::power;
    } else if constexpr (same_member<M, &R::footpod_power>()) {
        return field::footpod_power;
    } else if constexpr (same_member<M, &R::vertical_oscillation>()) {
        return field::vertical_oscillation;
    } else if constexpr (same_member<M, &R::ground_contact_time>()) {
        return field::ground_contact_time;
    } else if constexpr (same_member<M, &R::ground_contact_time_percent>()) {
        return field::ground_contact_time_percent;
    } else if constexpr (same_member<M, &R::ground_contact_time_balance>()) {
        return field::ground_contact_time_balance;
    } else if constexpr (same_member<M, &R::vertical_ratio>()) {
        return field::vertical_ratio;
    } else if constexpr (same_member<M, &R::respiration_rate>()) {
        return field::respiration_rate;
    } else if constexpr (same_member<M, &R::step_speed_loss>()) {
        return field::step_speed_loss;
    } else if constexpr (same_member<M, &R::form_power>()) {
        return field::form_power;
    } else if constexpr (same_member<M, &R::air_power>()) {
        return field::air_power;
    } else if constexpr (same_member<M, &R::leg_spring_stiffness>()) {
        return field::leg_spring_stiffness;
    } else if constexpr (same_member<M, &R::stride_length>()) {
        return field::stride_length;
    } else {
        static_assert(same_member<M, &R::temperature>(), "a record member without a sample member");
        return field::temperature;
    }
}

// A record decoded straight into row i: the values a sample keeps (finite numbers; whole
// numbers as 32-bit integers), with the cadence's two parts held until the message ends.
struct RowTarget {
    SampleStore& rows;
    size_t i;
    std::optional<uint32_t> cadence;
    std::optional<double> fractional_cadence;
    bool any = false; // a value other than the fractional cadence was given

    template <auto M, class T>
    void set(T value) {
        if constexpr (same_member<M, &RecordMessage::cadence>()) {
            cadence = value;
            any = true;
        } else if constexpr (same_member<M, &RecordMessage::fractional_cadence>()) {
            fractional_cadence = value;
        } else {
            any = true;
            constexpr auto m = sample_member<M>();
            if constexpr (std::is_same_v<T, double>) {
                if (std::isfinite(value)) {
                    rows.put(i, m, value);
                } else {
                    rows.drop(i, m);
                }
            } else {
                rows.put(i, m, static_cast<int32_t>(value));
            }
        }
    }
    template <auto M>
    bool has() const {
        return rows.has(i, sample_member<M>().bit);
    }
    std::optional<double> distance() const { return rows.get(i, field::distance); }

    void finish(std::optional<uint32_t> timestamp) {
        if (timestamp) {
            rows.set_elapsed(i, static_cast<double>(*timestamp));
            rows.put(i, field::clock_time, static_cast<double>(*timestamp) + kFitEpoch);
        }
        if (cadence) {
            // Both parts are whole counts, kept exactly until the sport says whether the
            // cadence counts strides (doubled to steps) or revolutions.
            const auto steps =
                static_cast<int32_t>(fractional_cadence.value_or(0.0) * kCadenceSteps);
            rows.put(i, field::cadence, static_cast<int32_t>(*cadence) * 256 + steps);
        }
    }
};

// The same values from a decoded message (RecordMessage's optional members).
struct MessageCopy {
    RowTarget& row;
    const RecordMessage& r;

    template <auto M>
    void copy() {
        if (r.*M) {
            row.set<M>(*(r.*M));
        }
    }
};

} // namespace

void RecordRows::expect(uint64_t records) {
    // Room for the lead and closing samples the construction may add.
    rows.reserve(records + 2);
}

fit::RecordKept RecordRows::record(const fit::MessageDefinition& definition,
                                   fit::ByteCursor& cursor, std::optional<uint32_t> timestamp,
                                   fit::DistanceAccumulator& distance,
                                   const fit::DeveloperState& developer) {
    const size_t i = rows.size();
    if (i == 0) {
        // What the construction adds to every sample, given room before the rows are many.
        rows.prepare({kResumeCount, kCalories, kElevationGain});
    }
    rows.push_empty(0.0);
    RowTarget target{rows, i, {}, {}, false};
    const std::optional<uint32_t> time =
        fit::decode_record_fields(definition, cursor, timestamp, distance, developer, target);
    target.finish(time);
    const bool kept = target.any || time.has_value();
    if (!kept) {
        rows.truncate(i);
    }
    return {time, kept};
}

void RecordRows::add(const RecordMessage& r) {
    const size_t i = rows.size();
    if (i == 0) {
        rows.prepare({kResumeCount, kCalories, kElevationGain});
    }
    rows.push_empty(0.0);
    RowTarget target{rows, i, {}, {}, false};
    MessageCopy c{target, r};
    using R = RecordMessage;
    c.copy<&R::latitude>();
    c.copy<&R::longitude>();
    c.copy<&R::altitude>();
    c.copy<&R::heart_rate>();
    c.copy<&R::cadence>();
    c.copy<&R::fractional_cadence>();
    c.copy<&R::distance>();
    c.copy<&R::speed>();
    c.copy<&R::power>();
    c.copy<&R::footpod_power>();
    c.copy<&R::vertical_oscillation>();
    c.copy<&R::ground_contact_time>();
    c.copy<&R::ground_contact_time_percent>();
    c.copy<&R::ground_contact_time_balance>();
    c.copy<&R::vertical_ratio>();
    c.copy<&R::respiration_rate>();
    c.copy<&R::step_speed_loss>();
    c.copy<&R::form_power>();
    c.copy<&R::air_power>();
    c.copy<&R::leg_spring_stiffness>();
    c.copy<&R::stride_length>();
    c.copy<&R::temperature>();
    target.finish(r.timestamp);
}

void sample_from_record(SampleStore& rows, size_t i, const TimerTimeline* timeline,
                        double fallback_elapsed, bool cycling, size_t* timeline_place) {
    if (rows.has(i, kClockTime) && timeline != nullptr) {
        rows.set_elapsed(i, timeline_place != nullptr
                                ? timeline->map(rows.elapsed(i), *timeline_place)
                                : timeline->map(rows.elapsed(i)));
    } else {
        rows.set_elapsed(i, fallback_elapsed);
    }
    rows.set_cycling(i, cycling);
    if (rows.has(i, kCadence)) {
        const int32_t raw = rows.value(i, field::cadence);
        const double value = static_cast<double>(raw / 256) + (raw % 256) * 0.0078125;
        rows.put(i, field::cadence,
                 static_cast<int32_t>(std::round(value * (cycling ? 1.0 : 2.0))));
    }
}

} // namespace vtc
