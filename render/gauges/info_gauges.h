#pragma once

// The distance progress bar, the time-and-date lines and the weather panel, and the
// weather-word classifier behind the weather symbol.

#include <cstdint>
#include <string_view>

#include "render/records/gauge_records.h"
#include "render/steps/draw_list.h"

namespace vtc {

enum WeatherCondition : std::int32_t {
    kWeatherClear = 1,
    kWeatherCloudy = 2,
    kWeatherRain = 3,
    kWeatherSnow = 4,
    kWeatherThunderstorm = 5,
    kWeatherFog = 6,
    kWeatherWind = 7,
};

// The condition a provider's weather word names (in any of the supported languages); cloudy
// when nothing matches.
WeatherCondition classify_weather_condition(std::string_view text) noexcept;
// The symbol drawn for a condition (text presentation); the cloud for unknown values.
std::string_view weather_icon_glyph(std::int32_t condition) noexcept;

// The offset of element 0 (label), 1 (value) or 2 (unit) on axis 0 (x) or 1 (y), in pixels.
std::int32_t element_offset(const GaugeStyle& style, int element, int axis, float scale) noexcept;

// Each lays its gauge out and records the drawing steps.
void record_progress_gauge(internal::DrawList& list, const RenderRect& layout,
                           const GaugeSample& sample, const GaugeStyle& style,
                           const GaugePlacement& placement);
void record_time_date_gauge(internal::DrawList& list, const RenderRect& layout,
                            const GaugeSample& sample, const GaugeStyle& style,
                            const GaugePlacement& placement);
void record_weather_gauge(internal::DrawList& list, const RenderRect& layout,
                          const GaugeSample& sample, const GaugeStyle& style,
                          const GaugePlacement& placement);

} // namespace vtc
