#pragma once

#include "overlay/layout/layout_preset.h"

#include <string_view>

namespace vtc {

// 0 race, 1 training, 2 portrait; any other value only switches every gauge off.
using LayoutScene = int;

// Switches every gauge of `preset` off, then places the scene's gauges. The main speed gauge
// is "speed" when `use_speed`, else "pace". Every other entry is kept as it is.
LayoutPreset apply_scene_layout(LayoutPreset preset, LayoutScene scene, bool use_speed);

// Sets "gauge.<key>.enabled" true, ".position" (x, y) and ".scale", creating or converting
// the entries as needed.
void set_scene_gauge(LayoutPreset& preset, std::string_view key, double x, double y, double scale);

} // namespace vtc
