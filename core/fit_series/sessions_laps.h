// What the sessions and laps of a FIT activity say on the timer timeline: where they end, their
// calories, the distances at lap ends and at the last session's end.
#pragma once

#include "core/fit/activity.h"
#include "core/fit_series/timer_timeline.h"
#include "core/series/telemetry_series.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vtc {

struct SessionWindow {
    const fit::SessionMessage* session = nullptr;
    double start = 0;
    double end = 0;
};

struct LapSpan {
    std::optional<double> start;
    double end = 0;
    std::optional<int32_t> calories;
};

bool is_cycling_at(std::optional<uint32_t> record_time,
                   const std::vector<const fit::SessionMessage*>& sessions_by_start,
                   const fit::Activity& activity);
std::optional<double> session_end(const fit::SessionMessage& session, const TimerTimeline& t);
std::optional<double> lap_end(const fit::LapMessage& lap, const TimerTimeline& t);
std::vector<SessionWindow> session_windows(const std::vector<fit::SessionMessage>& sessions,
                                           const TimerTimeline& t);
std::optional<double> total_session_distance(const std::vector<SessionWindow>& windows);
std::vector<VTCCaloriePoint> build_calorie_points(const fit::Activity& activity,
                                                  const TimerTimeline& t,
                                                  const std::vector<SessionWindow>& windows,
                                                  double fallback_end);
void distribute_session_calories(std::vector<VTCCaloriePoint>& points,
                                 const std::vector<LapSpan>& spans,
                                 const std::vector<SessionWindow>& windows);
void add_calorie_point(std::vector<VTCCaloriePoint>& points, VTCCaloriePoint point);
// Moves or adds samples at lap ends to the laps' cumulative distance, less the initial offset
// that the samples' distances were lowered by.
bool add_lap_distance_samples(TelemetrySeries& series, const std::vector<fit::LapMessage>& laps,
                              const std::vector<fit::SessionMessage>& sessions,
                              const TimerTimeline& t, std::optional<double> total_distance,
                              double initial_offset);
std::optional<size_t> nearest_sample_index(const SampleStore& samples, double time);
// When the last session ends after the last sample, or covers more distance than it shows, a
// closing sample carries the series to the session's end and total distance (less the distance
// the recording started with).
void extend_to_session_end(TelemetrySeries& series,
                           const std::vector<fit::SessionMessage>& sessions,
                           const TimerTimeline& timeline, std::optional<double> total,
                           double initial_offset);

} // namespace vtc
