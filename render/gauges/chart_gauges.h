#pragma once

// The route map, the elevation profile and the panel a gauge shows when it has no data.

#include <cstdint>
#include <string_view>

#include "render/records/gauge_records.h"
#include "render/steps/draw_list.h"

namespace vtc {

struct Heading {
    double u = 1.0;
    double v = 0.0;
};

// Unit direction of travel on screen (y down) at timeline time `elapsed`; (1, 0) when unknown.
Heading route_heading_at(const RouteView& route, double elapsed) noexcept;

// Each lays its gauge out and records the drawing steps.
void record_no_data_gauge(internal::DrawList& list, const RenderRect& layout,
                          const GaugeStyle& style, const GaugePlacement& placement,
                          std::string_view title, std::string_view subtitle, float reference_width,
                          float reference_height, float width_factor, float height_factor);

void record_route_gauge(internal::DrawList& list, const RenderRect& layout,
                        const GaugeSample& sample, const GaugeStyle& style, const RouteView& route,
                        const GaugePlacement& placement);

void record_altitude_gauge(internal::DrawList& list, const RenderRect& layout,
                           const GaugeSample& sample, const GaugeStyle& style,
                           const AltitudeView& profile, const GaugePlacement& placement);

} // namespace vtc
