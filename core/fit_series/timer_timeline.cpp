/*
 * Turns FIT timer start and stop events into a timeline that counts only the seconds the timer
 * ran, and adds timer starts that a file evidently lacks. build_timer_timeline sorts the timer
 * events into segments, each holding the timeline value and run state from its event on, plus
 * anchors that pair each pause's wall-clock stop and resume. map finds the last segment at or
 * before a time and counts on from it. repair_missing_timer_start and start_timer_at_first_record
 * push added events into the activity, so those events count only in a timeline built after them.
 */
#include "core/fit_series/timer_timeline.h"

#include "core/fit_series/record_rows.h"

#include <algorithm>
#include <cmath>

namespace vtc {
namespace {

using fit::Activity;
using fit::EventMessage;
using fit::LapMessage;
using fit::SessionMessage;

// A 32-bit modular difference: it equals later minus earlier whenever later is not before earlier,
// and is a huge value rather than a negative one otherwise.
double fit_span(uint32_t later, uint32_t earlier) {
    return static_cast<double>(static_cast<uint32_t>(later - earlier));
}

} // namespace

double TimerTimeline::map(double x) const {
    // Without any timer start the timeline is just the seconds since start, held at 0 before it.
    if (!has_start_event) {
        return std::max(x - static_cast<double>(start), 0.0);
    }
    // Finds the first segment that begins after x, so the one before it is the last event at or
    // before x. Example: start at 100, stop at 160 and start at 200 give the segments (100, 0, run
    // from 100), (160, 60, stopped) and (200, 60, run from 200), so x = 180 maps to 60 and x = 230
    // maps to 60 + 30 = 90.
    const auto it = std::upper_bound(segments.begin(), segments.end(), x,
                                     [](double value, const TimelineSegment& segment) {
                                         return value < static_cast<double>(segment.time);
                                     });
    // Times before the first timer event lie before the timeline began.
    if (it == segments.begin()) {
        return 0.0;
    }
    const TimelineSegment& segment = *(it - 1);
    if (segment.running) {
        return segment.timeline + std::max(x - static_cast<double>(segment.run_start), 0.0);
    }
    return segment.timeline;
}

double TimerTimeline::map(double x, size_t& next) const {
    if (!has_start_event) {
        return map(x);
    }
    // next is the first segment after the previous x. An index out of range, or a time that went
    // back below the segment in use, restarts the scan from 0, so the result matches map(x).
    if (next > segments.size() || (next > 0 && x < static_cast<double>(segments[next - 1].time))) {
        next = 0;
    }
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

// The earliest of the first record time and any timer start or session start at or before it;
// starts after the first record never move the timeline's start.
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

TimerTimeline build_timer_timeline(uint32_t start, const std::vector<EventMessage>& events) {
    std::vector<const EventMessage*> timer;
    for (const EventMessage& e : events) {
        if (e.timestamp && (fit::is_timer_start(e) || fit::is_timer_stop(e))) {
            timer.push_back(&e);
        }
    }
    // The stable sort keeps the file order of events with equal times, so a stop and a start in
    // the same second apply in the order they were written.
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
        // Events before the timeline start count as happening at the start, so no run begins
        // before it.
        const uint32_t t = std::max(*e->timestamp, start);
        if (fit::is_timer_start(*e)) {
            out.has_start_event = true;
            // A pause longer than zero seconds becomes an anchor of its timeline value, its Unix
            // stop clock and its Unix resume clock.
            if (last_stop && *last_stop < t) {
                out.anchors.push_back({timeline, *last_stop + kFitEpoch, t + kFitEpoch, false});
            }
            // A start while the timer already runs keeps the run's first start, so repeated starts
            // add nothing.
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
        // Every timer event adds a segment holding the state from its time on; map depends on
        // this.
        out.segments.push_back({t, timeline, run_start, running});
    }
    // This is set only when the last timer event left the timer stopped.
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

// Callers pass type 0 for an added start and 1 for an added stop.
EventMessage timer_event(uint32_t time, uint32_t type) {
    EventMessage event;
    event.timestamp = time;
    event.event = 0;
    event.event_type = type;
    return event;
}

} // namespace

void repair_missing_timer_start(Activity& activity, const SampleStore& records) {
    // This only works on one session with at least two records. The checks below decide whether
    // the records before the first timer start were really timed.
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
    // Only a start as the first timed event shows that the timer was started late rather than
    // stopped.
    if (first_timer == nullptr || !fit::is_timer_start(*first_timer)) {
        return;
    }
    const uint32_t g = *first_timer->timestamp;
    const uint32_t a = fit_time(records, 0);
    const uint32_t c = fit_time(records, records.size() - 1);
    // The start must fall after the first record and no later than the last, so that some records
    // lie before it.
    if (!(a < g && g <= c)) {
        return;
    }
    SessionMessage& session = activity.sessions.front();
    const std::optional<double> d = session.total_elapsed_time;
    const double span = fit_span(c, a);
    // The session's elapsed time must be finite, at most 250000 s, and within 2 s of the span of
    // the records.
    if (!d || !std::isfinite(*d) || *d > 250000.0 || std::fabs(*d - span) > 2.0) {
        return;
    }
    const std::optional<double> e = session.total_timer_time;
    // The timer time must be positive and no more than the elapsed time.
    if (!e || !std::isfinite(*e) || !(*e > 0.0 && *e <= *d)) {
        return;
    }
    const uint32_t f = timeline_start(activity, a);
    const TimerTimeline probe = build_timer_timeline(f, activity.events);
    // h is the timer time the session claims beyond what the current events give at the last
    // record; a second or less leaves nothing to repair.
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
    // If the lead from the timeline start to the first start accounts for h within 2 s, only a
    // start at f is added. Example: records run from 1000 to 4600, the first start is at 1300 and
    // the timer time is 3600; the probe maps 4600 to 3300, so h = 300 and lead = 300.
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
        // w is the median step between records up to the start, counting only steps of 1 to 30 s.
        const uint32_t w = steps[steps.size() / 2];
        double sum = 0.0;
        for (size_t i = 1; i < records.size() && fit_time(records, i) <= g; ++i) {
            const uint32_t from = fit_time(records, i - 1);
            const uint32_t to = fit_time(records, i);
            // A gap over 30 s before the start is taken as a pause that stops one usual step after
            // the earlier record and resumes at the later one. Example: w = 1 and a gap from 1100
            // to 1200 give a pause from 1101 to 1200, which adds 99 s to sum.
            if (to - from > 30) {
                pauses.push_back({from + w, to});
                sum += fit_span(to, from) - static_cast<double>(w);
            }
        }
        // The lead less those pauses must match h within 2 s, or nothing is added.
        if (pauses.empty() || std::fabs(lead - sum - h) > 2.0) {
            return;
        }
    }
    activity.events.push_back(timer_event(f, 0));
    for (const Pause& p : pauses) {
        activity.events.push_back(timer_event(p.stop, 1));
        activity.events.push_back(timer_event(p.resume, 0));
    }
    // The session start moves to the new timeline start, and so does any lap that started with the
    // session and spans the records within 2 s.
    const std::optional<uint32_t> former = session.start_time;
    session.start_time = f;
    for (LapMessage& lap : activity.laps) {
        if (lap.start_time == former && lap.total_elapsed_time &&
            std::isfinite(*lap.total_elapsed_time) &&
            std::fabs(*lap.total_elapsed_time - span) <= 2.0) {
            lap.start_time = f;
        }
    }
}

void start_timer_at_first_record(Activity& activity, const SampleStore& records) {
    if (records.empty()) {
        return;
    }
    const EventMessage* first_timer = earliest_timer_event(activity.events);
    if (first_timer == nullptr) {
        return;
    }
    const uint32_t a = fit_time(records, 0);
    // A start is needed only when records come before the first timer event.
    if (!(a < *first_timer->timestamp)) {
        return;
    }
    // A first stop says the timer ran before it. A start that opens a later leg of a multisport
    // file leaves the earlier legs before it: the single-session repair does not reach them.
    if (fit::is_timer_stop(*first_timer) || activity.sessions.size() > 1) {
        activity.events.push_back(timer_event(timeline_start(activity, a), 0));
    }
}

std::vector<TimelineAnchor> anchors_with_final_pause(const TimerTimeline& t,
                                                     uint32_t last_record_time,
                                                     std::optional<double> last_data_clock) {
    std::vector<TimelineAnchor> anchors = t.anchors;
    // A timer left stopped before the last record gets a final anchor that runs from the stop to
    // the last data clock, or to the stop itself when that clock is missing or earlier.
    if (t.last_stop && *t.last_stop < last_record_time && !t.segments.empty()) {
        const double stop = *t.last_stop + kFitEpoch;
        anchors.push_back({t.segments.back().timeline, stop,
                           last_data_clock ? std::max(*last_data_clock, stop) : stop, true});
    }
    return anchors;
}

} // namespace vtc
