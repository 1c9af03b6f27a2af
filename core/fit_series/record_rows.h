// The records of a decode as raw rows of a sample store, and each row as a sample.
#pragma once

#include "core/fit/decode.h"
#include "core/fit_series/timer_timeline.h"
#include "core/series/telemetry_series.h"

#include <cstdint>
#include <optional>

namespace vtc {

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

// The FIT time of a raw record row (RecordRows).
inline uint32_t fit_time(const SampleStore& records, size_t i) {
    return static_cast<uint32_t>(records.elapsed(i));
}

// Raw record row i becomes a sample in place: on the timeline when it has a time and a timeline
// is given, else at `fallback_elapsed`; a running cadence in steps per minute.
void sample_from_record(SampleStore& rows, size_t i, const TimerTimeline* timeline,
                        double fallback_elapsed, bool cycling, size_t* timeline_place = nullptr);

} // namespace vtc
