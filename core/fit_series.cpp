/*
 * Turns decoded FIT activity messages and raw record rows into a TelemetrySeries. A raw row keeps
 * its FIT time in the elapsed column until build_series_from_fit has kept only timed rows in time
 * order, carried distance across multisport legs, and repaired or added timer starts. It then
 * builds a TimerTimeline from the timer events and maps each row onto running-timer seconds. After
 * that it adds a lead sample, calorie points from laps and sessions, lap-distance samples and a
 * closing sample at the session end, normalising between steps. RecordRows fills the SampleStore
 * either straight from the decoder or from RecordMessage copies.
 */
#include "core/fit_series.h"

#include "core/corrections.h"
#include "core/derived_tracks.h"
#include "core/fit_error.h"
#include "core/fit_messages.h"
#include "core/fit_record.h"
#include "core/interpolation.h"
#include "core/pipeline.h"

#include <algorithm>
#include <cmath>

namespace vtc {
namespace {

using fit::Activity;
using fit::EventMessage;
using fit::LapMessage;
using fit::RecordMessage;
using fit::SessionMessage;

double fit_span(uint32_t later, uint32_t earlier) {
    // The subtraction is done in uint32_t and wraps, so a later time below the earlier one gives a
    // huge span instead of a negative one: fit_span(5, 10) is 4294967291.
    return static_cast<double>(static_cast<uint32_t>(later - earlier));
}

bool finite_nonnegative(const std::optional<double>& v) {
    // False when absent, NaN, infinite or negative.
    return v && std::isfinite(*v) && *v >= 0.0;
}

// The FIT time of a raw record row (RecordRows).
uint32_t fit_time(const SampleStore& records, size_t i) {
    // Valid only while elapsed still holds the raw FIT time, that is, before sample_from_record
    // replaces it with timer time.
    return static_cast<uint32_t>(records.elapsed(i));
}

constexpr int32_t kCadenceSteps = 128; // the fractional cadence's unit is 1/128

uint64_t mask_of(const TelemetrySample& s) {
    uint64_t mask = 0;
    sample_field_mask(s, mask);
    return mask;
}

} // namespace

// Maps a FIT time to seconds of running timer. Without a start event it is seconds since start,
// floored at 0. Otherwise it takes the last segment at or before x: a running segment adds the
// time since its run_start, a stopped one holds its timeline value. Example with segments {100, 0,
// 100, running} and {160, 60, 100, stopped}: map(130) is 30, map(200) is 60, map(90) is 0.
double TimerTimeline::map(double x) const {
    if (!has_start_event) {
        return std::max(x - static_cast<double>(start), 0.0);
    }
    // upper_bound finds the first segment later than x, so the one before it is the last at or
    // before x; among equal times the last pushed wins.
    const auto it = std::upper_bound(segments.begin(), segments.end(), x,
                                     [](double value, const TimelineSegment& segment) {
                                         return value < static_cast<double>(segment.time);
                                     });
    if (it == segments.begin()) {
        return 0.0;
    }
    const TimelineSegment& segment = *(it - 1);
    if (segment.running) {
        return segment.timeline + std::max(x - static_cast<double>(segment.run_start), 0.0);
    }
    return segment.timeline;
}

// Gives map(x)'s answer but keeps next as a cursor into segments, scanning on from the previous
// call. This is cheap when x rises from call to call, as in build_series_from_fit's loop over
// sorted rows.
double TimerTimeline::map(double x, size_t& next) const {
    if (!has_start_event) {
        return map(x);
    }
    // Resets to scan from the start when the cursor is out of range or x has moved back before the
    // segment it points past, so x out of order still gives the right answer.
    if (next > segments.size() || (next > 0 && x < static_cast<double>(segments[next - 1].time))) {
        next = 0;
    }
    // Steps past every segment at or before x, leaving next at the index upper_bound would give.
    while (next < segments.size() && !(x < static_cast<double>(segments[next].time))) {
        ++next;
    }
    if (next == 0) {
        return 0.0;
    }
    const TimelineSegment& segment = segments[next - 1];
    if (segment.running) {
        return segment.timeline + std::max(x - static_cast<double>(segment.run_start), 0.0);
    }
    return segment.timeline;
}

// Takes the earliest timer start or session start at or before first. Later ones are ignored, so
// the timeline never starts after the first record.
uint32_t timeline_start(const Activity& activity, uint32_t first) {
    uint32_t result = first;
    for (const EventMessage& e : activity.events) {
        if (e.timestamp && fit::is_timer_start(e) && *e.timestamp <= first) {
            result = std::min(result, *e.timestamp);
        }
    }
    for (const SessionMessage& s : activity.sessions) {
        if (s.start_time && *s.start_time <= first) {
            result = std::min(result, *s.start_time);
        }
    }
    return result;
}

// Walks timer starts and stops in time order, each clamped to start. A start sets running and
// keeps run_start if the timer already ran. A stop while running adds the run to timeline, and a
// stop while stopped changes nothing. Every event pushes a segment holding the state after it. A
// start after a stop also adds a pause anchor with the frozen timer value and the pause's clock
// bounds, shifted by kFitEpoch.
TimerTimeline build_timer_timeline(uint32_t start, const std::vector<EventMessage>& events) {
    std::vector<const EventMessage*> timer;
    for (const EventMessage& e : events) {
        if (e.timestamp && (fit::is_timer_start(e) || fit::is_timer_stop(e))) {
            timer.push_back(&e);
        }
    }
    // The sort is stable, so a start and a stop at the same second keep their file order, and that
    // order decides the segment map picks.
    std::stable_sort(timer.begin(), timer.end(), [](const EventMessage* a, const EventMessage* b) {
        return *a->timestamp < *b->timestamp;
    });
    TimerTimeline out;
    out.start = start;
    double timeline = 0.0;
    bool running = false;
    uint32_t run_start = 0;
    std::optional<uint32_t> last_stop;
    for (const EventMessage* e : timer) {
        // An event before the timeline's start is moved to it, so no run begins before timer zero.
        const uint32_t t = std::max(*e->timestamp, start);
        if (fit::is_timer_start(*e)) {
            out.has_start_event = true;
            if (last_stop && *last_stop < t) {
                // The false flag marks a pause inside the data; anchors_with_final_pause adds the
                // final one with true.
                out.anchors.push_back({timeline, *last_stop + kFitEpoch, t + kFitEpoch, false});
            }
            // A second start while running keeps the earlier run_start, so the running time
            // already gathered is not lost.
            if (!running) {
                run_start = t;
            }
            running = true;
            last_stop.reset();
        } else if (running) {
            timeline += fit_span(t, run_start);
            running = false;
            last_stop = t;
        }
        out.segments.push_back({t, timeline, run_start, running});
    }
    // Set only when the last timer event left the timer stopped.
    out.last_stop = last_stop;
    return out;
}

namespace {

// The earliest timer start or stop that has a time (the first in the file of equal times).
const EventMessage* earliest_timer_event(const std::vector<EventMessage>& events) {
    const EventMessage* first = nullptr;
    for (const EventMessage& e : events) {
        if (e.timestamp && (fit::is_timer_start(e) || fit::is_timer_stop(e)) &&
            (first == nullptr || *e.timestamp < *first->timestamp)) {
            first = &e;
        }
    }
    return first;
}

// A synthetic event with event 0 and the given event_type. The callers here pass 0 where a start
// is added and 1 for the stop of a pause.
EventMessage timer_event(uint32_t time, uint32_t type) {
    EventMessage event;
    event.timestamp = time;
    event.event = 0;
    event.event_type = type;
    return event;
}

} // namespace

// For one session whose first timer event is a start after the first record, this adds the missing
// start at timeline_start. Where needed it also adds stop and resume pairs for long record gaps,
// so the timer at the last record reaches total_timer_time. It gives up unless elapsed time
// matches the record span within 2 s, timer time is in (0, elapsed], and the missing timer time h
// is over 1 s. The session start, and any lap matching it, moves to the new start.
void repair_missing_timer_start(Activity& activity, const SampleStore& records) {
    if (activity.sessions.size() != 1 || records.size() < 2) {
        return;
    }
    const EventMessage* first_timer = earliest_timer_event(activity.events);
    if (first_timer == nullptr) {
        for (const EventMessage& e : activity.events) {
            if (e.timestamp && (first_timer == nullptr || *e.timestamp < *first_timer->timestamp)) {
                first_timer = &e;
            }
        }
    }
    if (first_timer == nullptr || !fit::is_timer_start(*first_timer)) {
        return;
    }
    const uint32_t g = *first_timer->timestamp;
    const uint32_t a = fit_time(records, 0);
    const uint32_t c = fit_time(records, records.size() - 1);
    // The late start must fall after the first record and no later than the last.
    if (!(a < g && g <= c)) {
        return;
    }
    SessionMessage& session = activity.sessions.front();
    const std::optional<double> d = session.total_elapsed_time;
    const double span = fit_span(c, a);
    // Elapsed time must be finite, at most 250000 s, and within 2 s of the span from the first
    // record to the last.
    if (!d || !std::isfinite(*d) || *d > 250000.0 || std::fabs(*d - span) > 2.0) {
        return;
    }
    const std::optional<double> e = session.total_timer_time;
    if (!e || !std::isfinite(*e) || !(*e > 0.0 && *e <= *d)) {
        return;
    }
    const uint32_t f = timeline_start(activity, a);
    const TimerTimeline probe = build_timer_timeline(f, activity.events);
    // h is the timer time the present events leave unaccounted for at the last record: a
    // total_timer_time of 3600 with probe.map(c) at 3300 gives h = 300.
    const double h = *e - probe.map(static_cast<double>(c));
    if (h <= 1.0) {
        return;
    }
    struct Pause {
        uint32_t stop;
        uint32_t resume;
    };
    std::vector<Pause> pauses;
    const double lead = fit_span(g, f);
    // If the whole lead from f to g explains h within 2 s, a single start at f is enough and no
    // pauses are added.
    if (std::fabs(lead - h) > 2.0) {
        std::vector<uint32_t> steps;
        for (size_t i = 1; i < records.size() && fit_time(records, i) <= g; ++i) {
            const uint32_t step = fit_time(records, i) - fit_time(records, i - 1);
            if (step >= 1 && step <= 30) {
                steps.push_back(step);
            }
        }
        if (steps.empty()) {
            return;
        }
        std::sort(steps.begin(), steps.end());
        // The median of the 1..30 s steps up to g is the typical record interval: steps {1, 1, 2}
        // give w = 1.
        const uint32_t w = steps[steps.size() / 2];
        double sum = 0.0;
        for (size_t i = 1; i < records.size() && fit_time(records, i) <= g; ++i) {
            const uint32_t from = fit_time(records, i - 1);
            const uint32_t to = fit_time(records, i);
            if (to - from > 30) {
                // Each pause starts one typical step after the record before the gap, so that step
                // still counts as running. A 100 s gap with w = 1 pauses 99 s.
                pauses.push_back({from + w, to});
                sum += fit_span(to, from) - static_cast<double>(w);
            }
        }
        // The pauses must leave exactly h of the lead running, within 2 s; otherwise nothing is
        // changed.
        if (pauses.empty() || std::fabs(lead - sum - h) > 2.0) {
            return;
        }
    }
    // Events are appended out of order; build_timer_timeline and the other readers sort them.
    activity.events.push_back(timer_event(f, 0));
    for (const Pause& p : pauses) {
        activity.events.push_back(timer_event(p.stop, 1));
        activity.events.push_back(timer_event(p.resume, 0));
    }
    const std::optional<uint32_t> former = session.start_time;
    session.start_time = f;
    for (LapMessage& lap : activity.laps) {
        // Only a lap that began with the session and spans the whole recording within 2 s moves
        // with it.
        if (lap.start_time == former && lap.total_elapsed_time &&
            std::isfinite(*lap.total_elapsed_time) &&
            std::fabs(*lap.total_elapsed_time - span) <= 2.0) {
            lap.start_time = f;
        }
    }
}

// When the first timed timer event comes after the first record, this adds a start at
// timeline_start so the earlier records count as running. It does so only when that event is a
// stop or there are several sessions; a first start in a single-session file is left to
// repair_missing_timer_start.
void start_timer_at_first_record(Activity& activity, const SampleStore& records) {
    if (records.empty()) {
        return;
    }
    const EventMessage* first_timer = earliest_timer_event(activity.events);
    if (first_timer == nullptr) {
        return;
    }
    const uint32_t a = fit_time(records, 0);
    // Nothing to add when the records begin at or after the first timer event.
    if (!(a < *first_timer->timestamp)) {
        return;
    }
    // A first stop says the timer ran before it. A start that opens a later leg of a multisport
    // file leaves the earlier legs before it: the single-session repair does not reach them.
    if (fit::is_timer_stop(*first_timer) || activity.sessions.size() > 1) {
        activity.events.push_back(timer_event(timeline_start(activity, a), 0));
    }
}

namespace {

// Whether two member pointers name the same member (pointers to members of different types
// cannot be compared).
template <auto A, auto B>
constexpr bool same_member() {
    // The types decide this at compile time; members of different types are never the same one.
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
    // This chain is resolved at compile time. A RecordMessage member passed to set that matches no
    // branch fails the static_assert unless it is temperature, so each new record member needs a
    // branch here.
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
    // The cadence's whole part, held until finish combines it with fractional_cadence.
    std::optional<uint32_t> cadence;
    std::optional<double> fractional_cadence;
    bool any = false; // a value other than the fractional cadence was given

    // Takes one decoded value for member M. The two cadence parts are only held. Any other double
    // is written when finite, while a non-finite one removes a value already in the row.
    // Non-double values are narrowed to int32_t.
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
        // Whether row i already holds the field that member M maps to.
        return rows.has(i, sample_member<M>().bit);
    }
    // The distance already in the row, absent when none is held.
    std::optional<double> distance() const { return rows.get(i, field::distance); }

    // Called once after all fields. The timestamp goes into elapsed as raw FIT time, which
    // sample_from_record later replaces, and into clock_time shifted by kFitEpoch.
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
            // Packed as whole * 256 plus the fraction in 1/128 steps: cadence 85 with fraction 0.5
            // gives 85 * 256 + 64 = 21824. A fractional cadence without a whole cadence is never
            // written.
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
        // Only present members are passed on, so absent ones leave the row untouched.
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

// Decodes one record message straight into a new row. The row is pushed empty first so
// decode_record_fields can write into it. If it gives neither a value nor a timestamp, the row is
// removed again, and the result says whether it was kept.
fit::RecordKept RecordRows::record(const fit::MessageDefinition& definition,
                                   fit::ByteCursor& cursor, std::optional<uint32_t> timestamp,
                                   fit::DistanceAccumulator& distance,
                                   const fit::DeveloperState& developer) {
    const size_t i = rows.size();
    if (i == 0) {
        // What the construction adds to every sample, given room before the rows are many.
        rows.prepare({kResumeCount, kCalories, kElevationGain});
    }
    // The row starts with elapsed 0 until finish writes the timestamp.
    rows.push_empty(0.0);
    RowTarget target{rows, i, {}, {}, false};
    const std::optional<uint32_t> time =
        fit::decode_record_fields(definition, cursor, timestamp, distance, developer, target);
    target.finish(time);
    // A row holding nothing but a fractional cadence, and no time, counts as empty.
    const bool kept = target.any || time.has_value();
    if (!kept) {
        rows.truncate(i);
    }
    return {time, kept};
}

// Like record but copied from a decoded RecordMessage. The row is always kept, even when the
// message holds no values.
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
    // The cadence parts are only held and combined in finish, so their place among the copies does
    // not matter.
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

// Turns raw row i into a sample. A row with a clock time has its FIT time mapped onto the
// timeline, through the cursor form when timeline_place is given; any other row gets
// fallback_elapsed. The packed cadence is unpacked and rounded, and doubled unless cycling.
void sample_from_record(SampleStore& rows, size_t i, const TimerTimeline* timeline,
                        double fallback_elapsed, bool cycling, size_t* timeline_place) {
    // Elapsed still holds the raw FIT time here, which is what map expects.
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
        // Unpacks whole * 256 plus 1/128 steps: 21824 gives 85 + 64 * 0.0078125 = 85.5. Running
        // doubles it to 171, while cycling rounds it to 86.
        const double value = static_cast<double>(raw / 256) + (raw % 256) * 0.0078125;
        rows.put(i, field::cadence,
                 static_cast<int32_t>(std::round(value * (cycling ? 1.0 : 2.0))));
    }
}

// Uses the last session starting at or before record_time. With no time, or no session that early,
// it falls back to the only session of a one-session activity. sessions_by_start must be sorted
// and hold only sessions with a start_time. Sport 2 or 21 counts as cycling.
bool is_cycling_at(std::optional<uint32_t> record_time,
                   const std::vector<const SessionMessage*>& sessions_by_start,
                   const Activity& activity) {
    const SessionMessage* session = nullptr;
    if (record_time) {
        const auto it = std::upper_bound(
            sessions_by_start.begin(), sessions_by_start.end(), *record_time,
            [](uint32_t value, const SessionMessage* s) { return value < *s->start_time; });
        if (it != sessions_by_start.begin()) {
            session = *(it - 1);
        }
    }
    if (session == nullptr && activity.sessions.size() == 1) {
        session = &activity.sessions.front();
    }
    return session != nullptr && session->sport && (*session->sport == 2 || *session->sport == 21);
}

// The session's end on the timeline. total_timer_time is already in timer seconds, so it is added
// after mapping the start, while total_elapsed_time is wall time and is mapped with the start.
// Failing both, the timestamp is used when it lies after the timeline start.
std::optional<double> session_end(const SessionMessage& s, const TimerTimeline& t) {
    if (s.start_time) {
        const double start = static_cast<double>(*s.start_time);
        if (finite_nonnegative(s.total_timer_time)) {
            return t.map(start) + *s.total_timer_time;
        }
        if (finite_nonnegative(s.total_elapsed_time)) {
            return t.map(start + *s.total_elapsed_time);
        }
    }
    if (s.timestamp && *s.timestamp > t.start) {
        return t.map(static_cast<double>(*s.timestamp));
    }
    return std::nullopt;
}

// Like session_end without the finite and non-negative checks. A negative elapsed time is added
// after mapping, not mapped with the start, and a timestamp equal to the timeline start is
// accepted.
std::optional<double> lap_end(const LapMessage& lap, const TimerTimeline& t) {
    if (lap.start_time) {
        const double start = static_cast<double>(*lap.start_time);
        if (lap.total_timer_time) {
            return t.map(start) + *lap.total_timer_time;
        }
        if (lap.total_elapsed_time) {
            const double elapsed = *lap.total_elapsed_time;
            return elapsed < 0.0 ? t.map(start) + elapsed : t.map(start + elapsed);
        }
    }
    if (lap.timestamp && *lap.timestamp >= t.start) {
        return t.map(static_cast<double>(*lap.timestamp));
    }
    return std::nullopt;
}

// All or nothing: a session without a start, with no end, or with a zero or negative window
// empties the result, as do two equal starts or an overlap over 0.001 s after sorting.
std::vector<SessionWindow> session_windows(const std::vector<SessionMessage>& sessions,
                                           const TimerTimeline& t) {
    std::vector<SessionWindow> windows;
    for (const SessionMessage& s : sessions) {
        if (!s.start_time) {
            return {};
        }
        const double start = t.map(static_cast<double>(*s.start_time));
        const std::optional<double> end = session_end(s, t);
        if (!end || !std::isfinite(*end) || start >= *end) {
            return {};
        }
        windows.push_back({&s, start, *end});
    }
    std::stable_sort(
        windows.begin(), windows.end(),
        [](const SessionWindow& a, const SessionWindow& b) { return a.start < b.start; });
    for (size_t i = 1; i < windows.size(); ++i) {
        if (windows[i - 1].start == windows[i].start ||
            windows[i - 1].end > windows[i].start + 0.001) {
            return {};
        }
    }
    return windows;
}

std::optional<double> total_session_distance(const std::vector<SessionWindow>& windows) {
    // Needs two or more windows, each with a finite non-negative total_distance.
    if (windows.size() < 2) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (const SessionWindow& w : windows) {
        if (!finite_nonnegative(w.session->total_distance)) {
            return std::nullopt;
        }
        sum += *w.session->total_distance;
    }
    if (!std::isfinite(sum)) {
        return std::nullopt;
    }
    return sum;
}

void add_calorie_point(std::vector<VTCCaloriePoint>& points, VTCCaloriePoint point) {
    // A point within 1e-6 s of the last one replaces it, so each time appears once and the newest
    // total wins.
    if (!points.empty() && std::fabs(points.back().elapsed - point.elapsed) < 1e-6) {
        points.back() = point;
    } else {
        points.push_back(point);
    }
}

// Rebuilds the cumulative points so that each window's session total_calories is spread over its
// laps that have none. Each lap keeps its own calories; a lap without any gets a share of session
// total minus lap calories in proportion to its length. Example: window 0..600, lap A 0..300 with
// 100, lap B 300..600 with none, session 250: B gets 300 * 150 / 300, giving (0,0), (300,100),
// (600,250). If no window is spread, points stay unchanged.
void distribute_session_calories(std::vector<VTCCaloriePoint>& points,
                                 const std::vector<LapSpan>& spans,
                                 const std::vector<SessionWindow>& windows) {
    // Spans must have non-decreasing ends, checked just below, and must not begin before timer
    // zero.
    if (windows.empty() || spans.empty() || spans.front().end < 0.0) {
        return;
    }
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].end < spans[i - 1].end) {
            return;
        }
    }
    std::vector<VTCCaloriePoint> next{{0.0, 0.0}};
    double total = 0.0;
    bool used = false;
    size_t q = 0;
    for (const SessionWindow& w : windows) {
        // Laps that end at or before the window starts are counted as they stand.
        while (q < spans.size() && spans[q].end <= w.start) {
            if (spans[q].calories) {
                total += *spans[q].calories;
                add_calorie_point(next, {spans[q].end, total});
            }
            ++q;
        }
        size_t r = q;
        while (r < spans.size() && spans[r].end <= w.end) {
            ++r;
        }
        // The window must begin at or after the last point written, and its laps must chain
        // without going back more than 0.001 s.
        bool fits = w.start >= next.back().elapsed;
        bool open = r == q;
        bool any_calories = false;
        double cur = w.start;
        double lap_calories = 0.0;
        double gap_time = 0.0;
        for (size_t k = q; k < r; ++k) {
            const LapSpan& lap = spans[k];
            const double s = lap.start.value_or(cur);
            if (s < cur - 0.001 || std::max(cur, s) > lap.end) {
                fits = false;
                break;
            }
            const double lo = std::max(cur, s);
            if (lap.calories) {
                any_calories = true;
                lap_calories += *lap.calories;
                // A lap of zero length cannot carry calories on the line, so a window holding one
                // is not spread.
                if (lap.end - lo == 0.0 && *lap.calories >= 1) {
                    fits = false;
                }
            } else {
                open = true;
                gap_time += lap.end - lo;
            }
            cur = lap.end;
        }
        const std::optional<uint32_t>& raw_total = w.session->total_calories;
        const double session_total =
            raw_total ? static_cast<double>(static_cast<int32_t>(*raw_total)) : 0.0;
        // A session total counts only when present and not below the laps' own sum. The int32_t
        // cast makes a top-bit value negative, so it fails.
        const bool has_total = raw_total && session_total >= lap_calories;
        // Spreads only when the laps chain, something in the window lacks calories, and there is a
        // session total or the lap points already hold calories.
        if (fits && open && (has_total || points.size() >= 2)) {
            used = true;
            if (any_calories || gap_time != 0.0) {
                double v = w.start;
                for (size_t k = q; k < r; ++k) {
                    const LapSpan& lap = spans[k];
                    const double lo = std::max(v, lap.start.value_or(v));
                    add_calorie_point(next, {lo, total});
                    if (lap.calories) {
                        total += *lap.calories;
                    } else if (gap_time > 0.0) {
                        // Without a usable session total, laps lacking calories add nothing and
                        // only mark their ends.
                        total += (lap.end - lo) * (has_total ? session_total - lap_calories : 0.0) /
                                 gap_time;
                    }
                    add_calorie_point(next, {lap.end, total});
                    v = lap.end;
                }
            } else {
                // No laps with calories and no lap time: the whole session total rises across the
                // window from start to end.
                add_calorie_point(next, {w.start, total});
                if (has_total) {
                    total += session_total;
                }
            }
            add_calorie_point(next, {w.end, total});
        } else {
            for (size_t k = q; k < r; ++k) {
                if (spans[k].calories) {
                    total += *spans[k].calories;
                    add_calorie_point(next, {spans[k].end, total});
                }
            }
        }
        q = r;
    }
    // When no window was spread, the lap-only points built by the caller are kept.
    if (!used) {
        return;
    }
    for (; q < spans.size(); ++q) {
        if (spans[q].calories) {
            total += *spans[q].calories;
            add_calorie_point(next, {spans[q].end, total});
        }
    }
    points = std::move(next);
}

// Cumulative calories over timer time. Laps sorted by timestamp give spans with their end, start
// and non-negative calories, and each lap with calories adds a point. Session totals are then
// spread, using one window from 0 to the end for a single session without windows. If fewer than
// two points remain, each session total becomes one step at its end; with none, the result is
// empty.
std::vector<VTCCaloriePoint> build_calorie_points(const Activity& activity, const TimerTimeline& t,
                                                  const std::vector<SessionWindow>& windows,
                                                  double fallback_end) {
    std::vector<VTCCaloriePoint> points{{0.0, 0.0}};
    std::vector<const LapMessage*> laps;
    for (const LapMessage& lap : activity.laps) {
        laps.push_back(&lap);
    }
    std::stable_sort(laps.begin(), laps.end(), [](const LapMessage* a, const LapMessage* b) {
        return a->timestamp.value_or(0) < b->timestamp.value_or(0);
    });
    std::vector<LapSpan> spans;
    double lap_sum = 0.0;
    for (const LapMessage* lap : laps) {
        const std::optional<double> end = lap_end(*lap, t);
        if (!end || !std::isfinite(*end)) {
            continue;
        }
        LapSpan span;
        span.end = *end;
        // Cast to int32_t so that values with the top bit set count as negative and are dropped.
        if (lap->total_calories && static_cast<int32_t>(*lap->total_calories) >= 0) {
            span.calories = static_cast<int32_t>(*lap->total_calories);
        }
        if (lap->start_time) {
            span.start = t.map(static_cast<double>(*lap->start_time));
        }
        spans.push_back(span);
        if (span.calories) {
            lap_sum += *span.calories;
            // A lap ending before timer zero is kept as a span but gives no point.
            if (span.end >= 0.0) {
                add_calorie_point(points, {span.end, lap_sum});
            }
        }
    }
    if (windows.empty() && activity.sessions.size() == 1) {
        const SessionMessage& only = activity.sessions.front();
        // The caller's fallback_end stands in when the session's end cannot be worked out.
        const double end = session_end(only, t).value_or(fallback_end);
        if (std::isfinite(end) && end > 0.0) {
            distribute_session_calories(points, spans, {{&only, 0.0, end}});
        }
    } else if (!windows.empty()) {
        distribute_session_calories(points, spans, windows);
    }
    if (points.size() >= 2) {
        return points;
    }
    std::vector<std::pair<double, double>> totals;
    for (const SessionMessage& s : activity.sessions) {
        if (!s.total_calories || static_cast<int32_t>(*s.total_calories) < 0) {
            continue;
        }
        const double end = session_end(s, t).value_or(fallback_end);
        if (std::isfinite(end) && end > 0.0) {
            totals.emplace_back(end, static_cast<double>(*s.total_calories));
        }
    }
    std::stable_sort(totals.begin(), totals.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VTCCaloriePoint> out{{0.0, 0.0}};
    double sum = 0.0;
    for (const auto& [end, calories] : totals) {
        sum += calories;
        add_calorie_point(out, {end, sum});
    }
    // A lone (0,0) point carries no calories, so nothing is returned.
    if (out.size() < 2) {
        out.clear();
    }
    return out;
}

// Binary search over the sample times, which must be sorted; on a tie the earlier sample wins.
// Times {0, 10} and time 5 give 0.
std::optional<size_t> nearest_sample_index(const SampleStore& samples, double time) {
    if (samples.empty()) {
        return std::nullopt;
    }
    const double* times = samples.times();
    const size_t after =
        static_cast<size_t>(std::lower_bound(times, times + samples.size(), time) - times);
    if (after == samples.size()) {
        return after - 1;
    }
    if (after == 0) {
        return 0;
    }
    const double before_gap = time - samples.elapsed(after - 1);
    const double after_gap = samples.elapsed(after) - time;
    return before_gap <= after_gap ? after - 1 : after;
}

// Takes the laps in start order and skips any without positive distance and duration. Each gives
// its cumulative distance, rebased by initial_offset, at its end on the timeline. A sample within
// 0.25 s takes that distance; otherwise a synthetic sample interpolated from the series is added.
// A lap is skipped when the running sum passes the cap by 0.01 m, fails to rise 0.001 m, ends
// after the last session, or lands over 25 m from the series' distance. Returns true when anything
// changed.
bool add_lap_distance_samples(TelemetrySeries& series, const std::vector<LapMessage>& laps,
                              const std::vector<SessionMessage>& sessions, const TimerTimeline& t,
                              std::optional<double> total_distance, double initial_offset) {
    if (series.samples.empty() || laps.empty()) {
        return false;
    }
    // The laps are placed against the series as it was; its samples change only after the walk.
    const TelemetrySeries& source = series;
    std::vector<std::pair<size_t, double>> moved;
    std::optional<double> latest_end;
    // The cap is the given total when there is one, otherwise the largest finite session
    // total_distance.
    std::optional<double> cap = total_distance;
    for (const SessionMessage& s : sessions) {
        const std::optional<double> end = session_end(s, t);
        if (end && std::isfinite(*end) && (!latest_end || *end > *latest_end)) {
            latest_end = end;
        }
        if (!total_distance && s.total_distance && std::isfinite(*s.total_distance) &&
            (!cap || *s.total_distance > *cap)) {
            cap = s.total_distance;
        }
    }
    std::vector<const LapMessage*> order;
    for (const LapMessage& lap : laps) {
        order.push_back(&lap);
    }
    const auto key = [](const LapMessage* lap) {
        return lap->start_time ? *lap->start_time : lap->timestamp.value_or(0);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const LapMessage* a, const LapMessage* b) { return key(a) < key(b); });
    double sum = 0.0;
    double last = 0.0;
    bool changed = false;
    std::vector<TelemetrySample> added;
    const double first_elapsed = source.samples.elapsed(0);
    const double last_elapsed = source.samples.elapsed(source.samples.size() - 1);
    for (const LapMessage* lap : order) {
        if (!lap->total_distance || !std::isfinite(*lap->total_distance) ||
            !(*lap->total_distance > 0.0)) {
            continue;
        }
        const bool timer = lap->total_timer_time.has_value();
        const std::optional<double> duration =
            timer ? lap->total_timer_time : lap->total_elapsed_time;
        if (!duration || !std::isfinite(*duration) || !(*duration > 0.0)) {
            continue;
        }
        sum += *lap->total_distance;
        // The skipped lap's distance stays in sum, so later laps still count on from it.
        if (cap && sum > *cap + 0.01) {
            continue;
        }
        // The laps count from the device's zero, the samples from the first recorded distance.
        const double anchored = std::max(sum - initial_offset, 0.0);
        double h = 0.0;
        if (lap->start_time) {
            const double start = static_cast<double>(*lap->start_time);
            // Timer duration is in timer seconds and is added after mapping; elapsed duration is
            // mapped together with the start.
            h = timer ? t.map(start) + *duration : t.map(start + *duration);
        } else if (lap->timestamp) {
            h = t.map(static_cast<double>(*lap->timestamp));
        } else {
            continue;
        }
        if (lap->timestamp) {
            const double l = t.map(static_cast<double>(*lap->timestamp));
            // The lap's timestamp replaces the computed end when the series already shows the
            // lap's distance there, within 0.01 m.
            if (l > 0.0 && std::fabs(l - h) > 0.0005) {
                const TelemetrySample at = frame_to_sample(source, l);
                if (at.has(kDistance) && std::fabs(at.distance - anchored) <= 0.01) {
                    h = l;
                }
            }
        }
        if (!std::isfinite(h) || h <= 0.0 || anchored <= last + 0.001 ||
            (latest_end && h > *latest_end + 0.001)) {
            continue;
        }
        TelemetrySample at = frame_to_sample(source, h);
        if (!at.has(kDistance) || std::fabs(at.distance - anchored) > 25.0) {
            continue;
        }
        const std::optional<size_t> near = nearest_sample_index(series.samples, h);
        // Moves to existing samples are only noted here and written after the loop, so later laps
        // still interpolate the series unchanged.
        if (near && std::fabs(series.samples.elapsed(*near) - h) <= 0.25) {
            moved.emplace_back(*near, anchored);
        } else {
            at.elapsed = h;
            put(at, field::distance, anchored);
            at.synthetic = true;
            if (at.has(kClockTime)) {
                // Beyond the series' span, the clock time is moved by how far the lap lies past
                // the last sample or before the first.
                if (h > last_elapsed) {
                    at.clock_time += h - last_elapsed;
                } else if (h < first_elapsed) {
                    at.clock_time += h - first_elapsed;
                }
            }
            added.push_back(std::move(at));
        }
        changed = true;
        last = anchored;
    }
    for (const auto& [index, distance] : moved) {
        series.samples.put(index, field::distance, distance);
        series.samples.set_synthetic(index, true);
    }
    for (const TelemetrySample& s : added) {
        series.samples.push_back(s);
    }
    // Added samples were appended at the end and must be sorted back into place.
    sort_samples(series.samples);
    return changed;
}

// Adds a final pause anchor when the timer stopped for good before the last record. It runs from
// the last stop to last_data_clock, never ending before the stop, and is flagged true.
std::vector<TimelineAnchor> anchors_with_final_pause(const TimerTimeline& t,
                                                     uint32_t last_record_time,
                                                     std::optional<double> last_data_clock) {
    std::vector<TimelineAnchor> anchors = t.anchors;
    if (t.last_stop && *t.last_stop < last_record_time && !t.segments.empty()) {
        const double stop = *t.last_stop + kFitEpoch;
        anchors.push_back({t.segments.back().timeline, stop,
                           last_data_clock ? std::max(*last_data_clock, stop) : stop, true});
    }
    return anchors;
}

namespace {

constexpr uint8_t kSportRunning = 1;

// Sessions without a start_time are left out, since is_cycling_at dereferences every entry's
// start_time.
std::vector<const SessionMessage*> sessions_by_start(const std::vector<SessionMessage>& sessions) {
    std::vector<const SessionMessage*> by_start;
    for (const SessionMessage& s : sessions) {
        if (s.start_time) {
            by_start.push_back(&s);
        }
    }
    std::stable_sort(by_start.begin(), by_start.end(),
                     [](const SessionMessage* a, const SessionMessage* b) {
                         return *a->start_time < *b->start_time;
                     });
    return by_start;
}

// Records without any timestamp: one sample per record, a second apart.
TelemetrySeries series_without_timestamps(Activity& activity, SampleStore records,
                                          const std::vector<const SessionMessage*>& by_start) {
    // Without times there is nothing to place a record in a session, so only the single-session
    // fallback can choose the sport.
    const bool cycling = is_cycling_at(std::nullopt, by_start, activity);
    for (size_t i = 0; i < records.size(); ++i) {
        // The fallback elapsed is the row index: record 5 lands at 5 s.
        sample_from_record(records, i, nullptr, static_cast<double>(i), cycling);
    }
    TelemetrySeries series;
    series.utc_offset = activity.utc_offset;
    series.samples = std::move(records);
    // The caller has already thrown when there are no records, so the last row exists.
    series.duration = series.samples.elapsed(series.samples.size() - 1);
    series.wall_duration = series.duration;
    normalize_series(series, true);
    if (activity.manufacturer_294) {
        smooth_altitude(series);
    }
    return series;
}

// The records that carry a timestamp, in time order (equal times keep their file order).
void keep_timed_records_in_order(SampleStore& records) {
    // Everything later relies on this: rows in time order with elapsed still holding FIT time.
    records.retain([&records](size_t i) { return records.has(i, kClockTime); });
    records.sort();
}

// For manufacturer 294, the power that stands for footpod power.
void footpod_power_from_power(SampleStore& records) {
    for (size_t i = 0; i < records.size(); ++i) {
        const std::optional<int32_t> power = records.get(i, field::power);
        // Copies power into footpod_power only where power_is_footpod_power accepts it, given the
        // other running-power fields.
        if (fit::power_is_footpod_power(
                power ? std::optional<uint32_t>(static_cast<uint32_t>(*power)) : std::nullopt,
                records.get(i, field::footpod_power), records.get(i, field::form_power),
                records.get(i, field::air_power), records.get(i, field::leg_spring_stiffness))) {
            records.put(i, field::footpod_power, *power);
        }
    }
}

// The times at which the timer started again after a stop, in order.
std::vector<uint32_t> resume_times(const std::vector<EventMessage>& all_events) {
    std::vector<const EventMessage*> events;
    for (const EventMessage& e : all_events) {
        events.push_back(&e);
    }
    // Untimed events sort as 0 and are skipped in the loop.
    std::stable_sort(events.begin(), events.end(),
                     [](const EventMessage* a, const EventMessage* b) {
                         return a->timestamp.value_or(0) < b->timestamp.value_or(0);
                     });
    std::vector<uint32_t> resumes;
    bool stopped = false;
    // A resume is a start after a stop; extra stops or starts count once. Start 0, stop 100, stop
    // 110, start 200, start 250 gives {200}.
    for (const EventMessage* e : events) {
        if (!e->timestamp) {
            continue;
        }
        if (fit::is_timer_stop(*e)) {
            stopped = true;
        } else if (fit::is_timer_start(*e) && stopped) {
            resumes.push_back(*e->timestamp);
            stopped = false;
        }
    }
    return resumes;
}

// When the timer stopped for good before the last record: the clock time of the last sample
// that holds more than a clock time.
std::optional<double> last_data_clock(const SampleStore& samples, const TimerTimeline& timeline,
                                      uint32_t last_time) {
    // Only when the timer's last stop comes before the last record.
    if (!timeline.last_stop || *timeline.last_stop >= last_time) {
        return std::nullopt;
    }
    for (size_t k = samples.size(); k-- > 0;) {
        // The newest sample holding any field besides clock time; rows with only a clock time are
        // passed over.
        if ((mask_of(samples.row(k)) & ~(1ull << VTC_FIELD_CLOCK_TIME)) != 0) {
            return samples.get(k, field::clock_time);
        }
    }
    return std::nullopt;
}

// How far a distance may fall back at a leg's start and still count as the same count going on.
constexpr double kLegRestartFall = 1.0; // metres
// How long after a leg's first distance it may still start again (FIT seconds).
constexpr uint32_t kLegStartSpan = 30;

// Some multisport devices start the distance again with every leg. The pipeline keeps the
// greatest distance so far, which would stand still through the later legs; so where a later
// session's records start again, they carry on from the greatest distance reached before them.
// Records are raw rows in time order and belong to the last session that started at or before
// them. A leg starts again when its distance falls by more than kLegRestartFall within
// kLegStartSpan of its first distance: a device may still write the last leg's count in the
// first records of the next. A dip later in a leg is left to the pipeline. Runs once, where the
// sessions are known, so the later runs of the pipeline see distances that already count on.
void carry_distance_across_legs(SampleStore& records,
                                const std::vector<const SessionMessage*>& by_start) {
    if (by_start.size() < 2) {
        return;
    }
    size_t next_leg = 1;
    bool leg_open = false; // the current leg may still start again
    bool leg_seen = false; // the current leg has given a distance
    uint32_t leg_first = 0;
    double offset = 0.0;
    std::optional<double> reached;
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t time = fit_time(records, i);
        // Crossing a later session's start opens a new leg, which may start its count again.
        while (next_leg < by_start.size() && time >= *by_start[next_leg]->start_time) {
            ++next_leg;
            leg_open = true;
            leg_seen = false;
        }
        const std::optional<double> raw = records.get(i, field::distance);
        if (!raw || !std::isfinite(*raw) || *raw < 0.0) {
            continue;
        }
        if (!leg_seen) {
            leg_seen = true;
            leg_first = time;
        }
        // Nothing before the leg to carry on from, or too late in it.
        leg_open = leg_open && reached && time - leg_first <= kLegStartSpan;
        double d = *raw + offset;
        // Example: reached 5000 m, then the next leg's first raw distance is 20. Since 20 < 4999,
        // offset becomes 5000 and the row reads 5020.
        if (leg_open && d < *reached - kLegRestartFall) {
            offset = *reached;
            d = *raw + offset;
            leg_open = false;
        }
        // Rows are rewritten only once an offset applies; the first leg is never touched.
        if (offset != 0.0) {
            records.put(i, field::distance, d);
        }
        reached = std::max(reached.value_or(d), d);
    }
}

// A sample at the timeline's start when the timer started before the first record: the first
// record's values, standing still.
void add_lead_sample(SampleStore& samples, const TimerTimeline& timeline, uint32_t first_time) {
    // Only when the timeline starts before the first record and the first sample lies after timer
    // zero.
    if (timeline.start >= first_time || !(samples.elapsed(0) > 0.0)) {
        return;
    }
    const TelemetrySample first = samples.row(0);
    TelemetrySample lead = first;
    lead.elapsed = 0.0;
    put(lead, field::clock_time, static_cast<double>(timeline.start) + kFitEpoch);
    if (lead.has(kCadence)) {
        lead.cadence = 0;
    }
    // The distance falls to 0 only when the first distance over the first elapsed is at most 12
    // m/s, so 50 m at 10 s gives 5 m/s and becomes 0. A faster rate keeps the first distance.
    if (lead.has(kDistance) && lead.distance / first.elapsed <= 12.0) {
        lead.distance = 0.0;
    }
    put(lead, field::resume_count, uint64_t{0});
    // Put at index 0; the caller sorts afterwards.
    samples.insert(0, lead);
}

bool all_sessions_running(const std::vector<SessionMessage>& sessions) {
    // False when there are no sessions.
    return !sessions.empty() &&
           std::all_of(sessions.begin(), sessions.end(), [](const SessionMessage& s) {
               return s.sport && *s.sport == kSportRunning;
           });
}

// The calorie points of the sessions and laps, and each sample's calories from them.
void add_calories(TelemetrySeries& series, const Activity& activity, const TimerTimeline& timeline,
                  const std::vector<SessionWindow>& windows) {
    SampleStore& s = series.samples;
    // The last sample's elapsed is the fallback end for sessions without a computable end.
    series.calorie_points =
        build_calorie_points(activity, timeline, windows, s.elapsed(s.size() - 1));
    CaloriesWalk calories(series.calorie_points);
    for (size_t i = 0; i < s.size(); ++i) {
        s.assign(i, field::calories, calories.at(s.elapsed(i)));
    }
}

// The session that ends last with a usable distance, and where it ends on the timeline.
const SessionMessage* last_ending_session(const std::vector<SessionMessage>& sessions,
                                          const TimerTimeline& timeline, double& end_time) {
    // end_time is written only when a session is chosen, and ties keep the first one found.
    const SessionMessage* last = nullptr;
    for (const SessionMessage& s : sessions) {
        const std::optional<double> end = session_end(s, timeline);
        if (!end || !std::isfinite(*end) || *end < 0.0 || !finite_nonnegative(s.total_distance)) {
            continue;
        }
        if (last == nullptr || *end > end_time) {
            last = &s;
            end_time = *end;
        }
    }
    return last;
}

// When the last session ends after the last sample, or covers more distance than it shows, a
// closing sample carries the series to the session's end and total distance (less the distance
// the recording started with).
void extend_to_session_end(TelemetrySeries& series, const std::vector<SessionMessage>& sessions,
                           const TimerTimeline& timeline, std::optional<double> total,
                           double initial_offset) {
    const TelemetrySample tail = series.samples.back();
    const double m = tail.elapsed;
    const double n = tail.has(kDistance) ? tail.distance : 0.0;
    double q_end = 0.0;
    const SessionMessage* q = last_ending_session(sessions, timeline, q_end);
    if (q == nullptr) {
        return;
    }
    const double d = total ? *total : *q->total_distance;
    const double u = std::max(d - initial_offset, 0.0);
    // Nothing to add when the session ends within 0.0005 s of the last sample and its distance is
    // within 0.01 m.
    if (!(q_end > m + 0.0005 || u > n + 0.01)) {
        return;
    }
    TelemetrySample done = tail;
    done.synthetic = true;
    // Never earlier than the last sample, and its distance never below it.
    done.elapsed = std::max(q_end, m);
    assign(done, field::calories, calories_at(series.calorie_points, done.elapsed));
    put(done, field::distance, std::max(u, n));
    if (done.has(kClockTime)) {
        // The clock time moves forward with elapsed; without one, the session's own timestamp is
        // used.
        done.clock_time += done.elapsed - m;
    } else if (q->timestamp) {
        put(done, field::clock_time, static_cast<double>(*q->timestamp) + kFitEpoch);
    }
    // Speed comes from the closing step only when it lasts at least 1 s: 200 m over 40 s gives 5
    // m/s.
    if (tail.has(kDistance) && done.elapsed - m >= 1.0) {
        const double v = (done.distance - tail.distance) / (done.elapsed - m);
        if (std::isfinite(v) && v >= 0.0) {
            put(done, field::speed, v);
        }
    }
    // At the same elapsed the last row is replaced, not duplicated.
    if (done.elapsed == m) {
        series.samples.set_row(series.samples.size() - 1, done);
    } else {
        series.samples.push_back(done);
    }
    series.duration = done.elapsed;
    normalize_samples(series, false);
}

} // namespace

TelemetrySeries build_series_from_fit(Activity activity, SampleStore records) {
    const std::vector<const SessionMessage*> by_start = sessions_by_start(activity.sessions);
    // Throws no_records when there are no rows at all.
    if (records.empty()) {
        throw fit::FITError(fit::FITErrorKind::no_records,
                            "FIT contains no usable telemetry records.", 0, 0, 0);
    }
    if (activity.manufacturer_294) {
        footpod_power_from_power(records);
    }
    bool any_time = false;
    for (size_t i = 0; i < records.size() && !any_time; ++i) {
        any_time = records.has(i, kClockTime);
    }
    if (!any_time) {
        // With not one timed row, samples fall one second apart and no timeline is built.
        return series_without_timestamps(activity, std::move(records), by_start);
    }

    // The order matters: rows are sorted first, distances are carried, and both timer repairs edit
    // the events before the timeline is built from them.
    keep_timed_records_in_order(records);
    carry_distance_across_legs(records, by_start);
    repair_missing_timer_start(activity, records);
    start_timer_at_first_record(activity, records);
    // fit_time is still valid because elapsed has not been mapped yet.
    const uint32_t first_time = fit_time(records, 0);
    const uint32_t last_time = fit_time(records, records.size() - 1);
    const TimerTimeline timeline =
        build_timer_timeline(timeline_start(activity, first_time), activity.events);

    // Each timed record becomes a sample where it lies, placed on the timer timeline, with the
    // number of resumes before it.
    const std::vector<uint32_t> resumes = resume_times(activity.events);
    // One cursor for the whole walk, because the rows rise in time.
    size_t place = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t time = fit_time(records, i);
        sample_from_record(records, i, &timeline, 0.0, is_cycling_at(time, by_start, activity),
                           &place);
        // Counts the resumes at or before this record's time.
        const auto count = std::upper_bound(resumes.begin(), resumes.end(), time) - resumes.begin();
        records.put(i, field::resume_count, static_cast<uint64_t>(count));
    }
    TelemetrySeries series;
    series.utc_offset = activity.utc_offset;
    series.samples = std::move(records);
    series.anchors = anchors_with_final_pause(timeline, last_time,
                                              last_data_clock(series.samples, timeline, last_time));
    add_lead_sample(series.samples, timeline, first_time);
    sort_samples(series.samples);

    if (all_sessions_running(activity.sessions)) {
        correct_running_decelerations(series.samples);
    }
    const std::vector<SessionWindow> windows = session_windows(activity.sessions, timeline);
    const std::optional<double> total = total_session_distance(windows);
    add_calories(series, activity, timeline, windows);
    series.duration = series.samples.elapsed(series.samples.size() - 1);
    // The first recorded distance, used to rebase the lap and session totals onto the samples'
    // count.
    const double offset = initial_distance_offset(series.samples);

    normalize_samples(series, true);
    if (add_lap_distance_samples(series, activity.laps, activity.sessions, timeline, total,
                                 offset)) {
        // Samples are normalised again only when lap distances changed them.
        normalize_samples(series, false);
    }
    extend_to_session_end(series, activity.sessions, timeline, total, offset);
    series.duration = series.samples.elapsed(series.samples.size() - 1);
    rebuild_derived_tracks(series);
    if (activity.manufacturer_294) {
        smooth_altitude(series);
    }
    return series;
}

// Builds rows from decoded record messages, then releases the messages before the main build.
TelemetrySeries build_series_from_fit(Activity activity) {
    RecordRows records;
    records.expect(activity.records.size());
    for (const RecordMessage& r : activity.records) {
        records.add(r);
    }
    activity.records = {};
    return build_series_from_fit(std::move(activity), std::move(records.rows));
}

} // namespace vtc
