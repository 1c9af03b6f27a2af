#pragma once

// Entry points of the gauge renderer. Each validates the target, clips the render window to it,
// clears the window to transparent black and draws; nothing is thrown and nothing is kept
// between calls, so several host threads may render different tiles at once.

#include <cstddef>
#include <cstdint>

#include "render/canvas/canvas.h"
#include "render/frame/gauge_frame.h"
#include "render/records/gauge_records.h"

namespace vtc {

bool is_valid_render_target(const RenderTarget& target) noexcept;

// Draws `count` items over the tile; the first non-zero status stops the list. `items` may be
// null when the count is 0.
RenderStatus render_gauges(const RenderTarget& target, RenderRect window, const RenderRect& layout,
                           const GaugeSample& sample, const GaugeRenderItem* items,
                           std::size_t count, AbortCallback abort, void* effect) noexcept;

// The same through the caller's layers: a frame of the same window, layout and depth as one
// drawn before redraws only what changed (see gauge_frame.h). The pixels are those of drawing
// without layers.
RenderStatus render_gauges(const RenderTarget& target, RenderRect window, const RenderRect& layout,
                           const GaugeSample& sample, const GaugeRenderItem* items,
                           std::size_t count, AbortCallback abort, void* effect,
                           GaugeLayerCache* cache) noexcept;

// One gauge of the given kind at the layout's centre with scale 1.
RenderStatus render_gauge(const RenderTarget& target, RenderRect window, const RenderRect& layout,
                          std::int32_t kind, const GaugeSample& sample, const GaugeStyle& style,
                          const RouteView& route, const AltitudeView& altitude, AbortCallback abort,
                          void* effect) noexcept;
RenderStatus render_gauge(const RenderTarget& target, RenderRect window, const RenderRect& layout,
                          std::int32_t kind, const GaugeSample& sample, const GaugeStyle& style,
                          const RouteView& route, AbortCallback abort, void* effect) noexcept;
// The layout is the target's bounds.
RenderStatus render_gauge(const RenderTarget& target, RenderRect window, std::int32_t kind,
                          const GaugeSample& sample, const GaugeStyle& style,
                          const RouteView& route, const AltitudeView& altitude, AbortCallback abort,
                          void* effect) noexcept;
RenderStatus render_gauge(const RenderTarget& target, RenderRect window, std::int32_t kind,
                          const GaugeSample& sample, const GaugeStyle& style,
                          const RouteView& route, AbortCallback abort, void* effect) noexcept;

// A three-line notice panel centred in the layout, in place of the gauges.
RenderStatus render_placeholder_text(const RenderTarget& target, RenderRect window,
                                     const RenderRect& layout, AbortCallback abort, void* effect,
                                     const PlaceholderText& text) noexcept;

// The dispatch to each kind's drawer.
RenderStatus draw_gauge(Canvas& canvas, const RenderRect& layout, std::int32_t kind,
                        const GaugeSample& sample, const GaugeStyle& style, const RouteView& route,
                        const AltitudeView& altitude, const GaugePlacement& placement);

} // namespace vtc
