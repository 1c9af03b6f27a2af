// Builds a telemetry series on the timer timeline from a decoded FIT activity.
#pragma once

#include "core/fit/activity.h"
#include "core/fit/decode.h"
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

// The records of a decode, one raw sample each, as the decoder hands them over: elapsed holds the
// record's FIT time (0 without one) and clock_time its Unix time; cadence holds the cadence
// times 256 plus the fractional cadence in 1/128 steps; no cycling flag yet.
class RecordRows : public fit::RecordSink {
public:
    SampleStore rows;

    void expect(uint64_t records) override;
    fit::RecordKept record(const fit::MessageDefinition& definition, fit::ByteCursor& cursor,
                           std::optional<uint32_t> timestamp, fit::DistanceAccumulator& distance,
                           const fit::DeveloperState& developer) override;
    // The same for a record message already decoded.
    void add(const fit::RecordMessage& record);
};

// Throws fit::FITError sample_limit or no_records. The activity and the rows are consumed.
TelemetrySeries build_series_from_fit(fit::Activity activity, SampleStore records);
// The same for an activity that holds its records.
TelemetrySeries build_series_from_fit(fit::Activity activity);

uint32_t timeline_start(const fit::Activity& activity, uint32_t first_record_time);
// `sorted_records`: raw record rows in time order, all with a time (see RecordRows).
void repair_missing_timer_start(fit::Activity& activity, const SampleStore& sorted_records);
// Records before the first timer event stay on the timeline when the timer evidently ran: the
// first timer event is a stop, or a start after the first record in a file of several sessions.
// Adds a timer start at the timeline's start then.
void start_timer_at_first_record(fit::Activity& activity, const SampleStore& sorted_records);
TimerTimeline build_timer_timeline(uint32_t start, const std::vector<fit::EventMessage>& events);
// Raw record row i becomes a sample in place: on the timeline when it has a time and a timeline
// is given, else at `fallback_elapsed`; a running cadence in steps per minute.
void sample_from_record(SampleStore& rows, size_t i, const TimerTimeline* timeline,
                        double fallback_elapsed, bool cycling, size_t* timeline_place = nullptr);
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
std::vector<TimelineAnchor> anchors_with_final_pause(const TimerTimeline& t,
                                                     uint32_t last_record_time,
                                                     std::optional<double> last_data_clock);

} // namespace vtc
