#pragma once

// The route map, the elevation profile and the panel a gauge shows when it has no data.

#include <cstdint>
#include <string>

#include "render/canvas.h"
#include "render/gauge_records.h"

namespace vtc {

struct Heading {
    double u = 1.0;
    double v = 0.0;
};

// Unit direction of travel on screen (y down) at timeline time `elapsed`; (1, 0) when unknown.
Heading route_heading_at(const RouteView& route, double elapsed) noexcept;

RenderStatus draw_no_data_gauge(Canvas& canvas, const RenderRect& layout, const GaugeStyle& style,
                                const GaugePlacement& placement, const std::string& title,
                                const std::string& subtitle, float reference_width,
                                float reference_height, float width_factor, float height_factor);

RenderStatus draw_route_gauge(Canvas& canvas, const RenderRect& layout, const GaugeSample& sample,
                              const GaugeStyle& style, const RouteView& route,
                              const GaugePlacement& placement);

RenderStatus draw_altitude_gauge(Canvas& canvas, const RenderRect& layout,
                                 const GaugeSample& sample, const GaugeStyle& style,
                                 const AltitudeView& profile, const GaugePlacement& placement);

} // namespace vtc
