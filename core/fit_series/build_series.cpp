#include "core/fit_series/build_series.h"

#include "core/fit/error.h"
#include "core/fit/messages.h"
#include "core/fit_series/record_rows.h"
#include "core/fit_series/sessions_laps.h"
#include "core/fit_series/timer_timeline.h"
#include "core/pipeline/corrections.h"
#include "core/pipeline/derived_tracks.h"
#include "core/pipeline/normalize.h"
#include "core/sampling/interpolation.h"

#include <algorithm>
#include <cmath>

namespace vtc {
namespace {

using fit::Activity;
using fit::EventMessage;
using fit::RecordMessage;
using fit::SessionMessage;

uint64_t mask_of(const TelemetrySample& s) {
    uint64_t mask = 0;
    sample_field_mask(s, mask);
    return mask;
}

constexpr uint8_t kSportRunning = 1;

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
    const bool cycling = is_cycling_at(std::nullopt, by_start, activity);
    for (size_t i = 0; i < records.size(); ++i) {
        sample_from_record(records, i, nullptr, static_cast<double>(i), cycling);
    }
    TelemetrySeries series;
    series.utc_offset = activity.utc_offset;
    series.samples = std::move(records);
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
    records.retain([&records](size_t i) { return records.has(i, kClockTime); });
    records.sort();
}

// For manufacturer 294, the power that stands for footpod power.
void footpod_power_from_power(SampleStore& records) {
    for (size_t i = 0; i < records.size(); ++i) {
        const std::optional<int32_t> power = records.get(i, field::power);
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
    std::stable_sort(events.begin(), events.end(),
                     [](const EventMessage* a, const EventMessage* b) {
                         return a->timestamp.value_or(0) < b->timestamp.value_or(0);
                     });
    std::vector<uint32_t> resumes;
    bool stopped = false;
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
    if (!timeline.last_stop || *timeline.last_stop >= last_time) {
        return std::nullopt;
    }
    for (size_t k = samples.size(); k-- > 0;) {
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

// The distance of the first record after i that has a usable one.
std::optional<double> next_distance(const SampleStore& records, size_t i) {
    for (size_t k = i + 1; k < records.size(); ++k) {
        const std::optional<double> d = records.get(k, field::distance);
        if (d && std::isfinite(*d) && *d >= 0.0) {
            return d;
        }
    }
    return std::nullopt;
}

// Some multisport devices start the distance again with every leg. The pipeline keeps the
// greatest distance so far, which would stand still through the later legs; so where a later
// session's records start again, they carry on from the greatest distance reached before them.
// Records are raw rows in time order and belong to the last session that started at or before
// them. A leg starts again when its distance falls by more than kLegRestartFall within
// kLegStartSpan of its first distance (a device may still write the last leg's count in the
// first records of the next) and the record after the fall goes on below the count too: one low
// record between two of the count is a glitch, not a new start, and like a dip later in a leg
// is left to the pipeline. Runs once, where the sessions are known, so the later runs of the
// pipeline see distances that already count on.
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
        const auto below_count = [&](double value) {
            return value + offset < *reached - kLegRestartFall;
        };
        if (leg_open && below_count(*raw)) {
            const std::optional<double> after = next_distance(records, i);
            if (after && below_count(*after)) {
                offset = *reached;
                d = *raw + offset;
                leg_open = false;
            }
        }
        if (offset != 0.0) {
            records.put(i, field::distance, d);
        }
        reached = std::max(reached.value_or(d), d);
    }
}

// A sample at the timeline's start when the timer started before the first record: the first
// record's values, standing still.
void add_lead_sample(SampleStore& samples, const TimerTimeline& timeline, uint32_t first_time) {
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
    if (lead.has(kDistance) && lead.distance / first.elapsed <= 12.0) {
        lead.distance = 0.0;
    }
    put(lead, field::resume_count, uint64_t{0});
    samples.insert(0, lead);
}

bool all_sessions_running(const std::vector<SessionMessage>& sessions) {
    return !sessions.empty() &&
           std::all_of(sessions.begin(), sessions.end(), [](const SessionMessage& s) {
               return s.sport && *s.sport == kSportRunning;
           });
}

// The calorie points of the sessions and laps, and each sample's calories from them.
void add_calories(TelemetrySeries& series, const Activity& activity, const TimerTimeline& timeline,
                  const std::vector<SessionWindow>& windows) {
    SampleStore& s = series.samples;
    series.calorie_points =
        build_calorie_points(activity, timeline, windows, s.elapsed(s.size() - 1));
    CaloriesWalk calories(series.calorie_points);
    for (size_t i = 0; i < s.size(); ++i) {
        s.assign(i, field::calories, calories.at(s.elapsed(i)));
    }
}

} // namespace

TelemetrySeries build_series_from_fit(Activity activity, SampleStore records) {
    const std::vector<const SessionMessage*> by_start = sessions_by_start(activity.sessions);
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
        return series_without_timestamps(activity, std::move(records), by_start);
    }

    keep_timed_records_in_order(records);
    carry_distance_across_legs(records, by_start);
    repair_missing_timer_start(activity, records);
    start_timer_at_first_record(activity, records);
    const uint32_t first_time = fit_time(records, 0);
    const uint32_t last_time = fit_time(records, records.size() - 1);
    const TimerTimeline timeline =
        build_timer_timeline(timeline_start(activity, first_time), activity.events);

    // Each timed record becomes a sample where it lies, placed on the timer timeline, with the
    // number of resumes before it.
    const std::vector<uint32_t> resumes = resume_times(activity.events);
    size_t place = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t time = fit_time(records, i);
        sample_from_record(records, i, &timeline, 0.0, is_cycling_at(time, by_start, activity),
                           &place);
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
    const double offset = initial_distance_offset(series.samples);

    normalize_samples(series, true);
    if (add_lap_distance_samples(series, activity.laps, activity.sessions, timeline, total,
                                 offset)) {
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
