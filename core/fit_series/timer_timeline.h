// The timer timeline of a FIT activity: FIT time to timeline seconds, standing still while the
// timer is stopped, and the timer starts that a file lacks.
#pragma once

#include "core/fit/activity.h"
#include "core/series/telemetry_series.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vtc {

inline constexpr double kFitEpoch = 631065600.0; // FIT time 0 in Unix seconds

struct TimelineSegment {
    uint32_t time = 0;
    double timeline = 0;
    uint32_t run_start = 0;
    bool running = false;
};

// FIT time to timeline seconds: the timeline stands still while the timer is stopped.
struct TimerTimeline {
    uint32_t start = 0;
    bool has_start_event = false;
    std::optional<uint32_t> last_stop;
    std::vector<TimelineSegment> segments;
    std::vector<TimelineAnchor> anchors;

    double map(double fit_time) const;
    // The same for times that never decrease: `next` carries the place found from one call to
    // the next (start it at 0).
    double map(double fit_time, size_t& next) const;
};

uint32_t timeline_start(const fit::Activity& activity, uint32_t first_record_time);
// `sorted_records`: raw record rows in time order, all with a time (see RecordRows).
void repair_missing_timer_start(fit::Activity& activity, const SampleStore& sorted_records);
// Records before the first timer event stay on the timeline when the timer evidently ran: the
// first timer event is a stop, or a start after the first record in a file of several sessions.
// Adds a timer start at the timeline's start then.
void start_timer_at_first_record(fit::Activity& activity, const SampleStore& sorted_records);
TimerTimeline build_timer_timeline(uint32_t start, const std::vector<fit::EventMessage>& events);
// The timeline's pauses, and the pause in which the timer stopped for good before the last record.
std::vector<TimelineAnchor> anchors_with_final_pause(const TimerTimeline& t,
                                                     uint32_t last_record_time,
                                                     std::optional<double> last_data_clock);

} // namespace vtc
