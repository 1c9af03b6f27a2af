// Builds a telemetry series on the timer timeline from a decoded FIT activity.
#pragma once

#include "core/fit/activity.h"
#include "core/series/telemetry_series.h"

namespace vtc {

// Throws fit::FITError sample_limit or no_records. The activity and the rows are consumed.
TelemetrySeries build_series_from_fit(fit::Activity activity, SampleStore records);
// The same for an activity that holds its records.
TelemetrySeries build_series_from_fit(fit::Activity activity);

} // namespace vtc
