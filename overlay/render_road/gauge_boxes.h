#pragma once

// Where an overlay's gauges are drawn over a whole activity, for the automatic selection to keep
// them from covering each other. The boxes come from the renderer's own layout of each gauge.

#include <cstddef>

#include "effect_services/weather/weather_memory_cache.h"
#include "render/records/gauge_records.h"
#include "session/session_data.h"

namespace vtc {

// A frame of the project's shape in pixels (the project's width over its pixel aspect ratio, by
// its height) at the size where gauges draw at their reference size: 1920x1080 fills it in one
// direction. 1920x1080 when the shape is unusable.
RenderRect selection_frame(double project_width, double project_height,
                           double pixel_aspect) noexcept;

// The moments of the activity the boxes are laid out at, evenly from its start to its end:
// values change the width of their texts and panels.
inline constexpr int kGaugeBoxMoments = 9;

// Each item's box in the frame: the union of its drawn boxes at those moments, with the
// activity's values and the weather records (may be null) the frames would show.
void activity_gauge_boxes(const SessionData& session, const WeatherRecords& weather,
                          const RenderRect& frame, const GaugeRenderItem* items, std::size_t count,
                          RenderRect* boxes);

} // namespace vtc
