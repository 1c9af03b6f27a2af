/*
 * Applies one of a few fixed scene arrangements to a layout preset. It first switches off every
 * gauge that has an enabled entry. It then enables, places and scales each gauge that the static
 * table lists for the chosen scene. The table's main-speed placeholder is resolved to the speed or
 * pace gauge when the scene is applied.
 */
#include "overlay/layout/scene_layout.h"

#include <array>
#include <string>

#include "overlay/params/gauge_catalogue.h"
#include "overlay/params/param_names.h"

namespace vtc {

namespace {

// Stands for the scene's main speed gauge in the table.
constexpr std::int32_t kMainSpeedGauge = -1;

// One table row: the scene number, a gauge kind or kMainSpeedGauge, the position stored as the
// gauge's position entry, and its scale.
struct SceneGauge {
    LayoutScene scene;
    std::int32_t kind;
    double x;
    double y;
    double scale;
};

// Every row whose scene matches is applied, so rows for the same gauge would overwrite one another
// in table order.
constexpr std::array<SceneGauge, 12> kSceneTable = {{
    {0, kGaugeTopProgress, 0.5, 0.1, 1.0},
    {0, kMainSpeedGauge, 0.12, 0.82, 1.15},
    {0, kGaugeHeartRate, 0.88, 0.82, 1.15},
    {1, kGaugeTopProgress, 0.5, 0.1, 1.0},
    {1, kMainSpeedGauge, 0.12, 0.67, 1.0},
    {1, kGaugeHeartRate, 0.12, 0.79, 1.0},
    {1, kGaugeCadence, 0.88, 0.67, 1.0},
    {1, kGaugePower, 0.88, 0.79, 1.0},
    {1, kGaugeAltitude, 0.5, 0.74, 0.65},
    {2, kGaugeTopProgress, 0.5, 0.14, 1.8},
    {2, kMainSpeedGauge, 0.25, 0.7, 1.7},
    {2, kGaugeHeartRate, 0.67, 0.7, 1.7},
}};

} // namespace

// operator[] creates each entry when absent, and assigning a new alternative replaces whatever
// type it held.
void set_scene_gauge(LayoutPreset& preset, std::string_view key, double x, double y, double scale) {
    preset[gauge_key_param_name(key, kGaugeParamEnabled)] = true;
    preset[gauge_key_param_name(key, kGaugeParamPosition)] = LayoutPosition{x, y};
    preset[gauge_key_param_name(key, kGaugeParamScale)] = scale;
}

LayoutPreset apply_scene_layout(LayoutPreset preset, LayoutScene scene, bool use_speed) {
    const std::string enabled = std::string(".") + kGaugeParamEnabled;
    for (auto& [key, value] : preset) {
        if (key.starts_with(kGaugeParamPrefix) && key.ends_with(enabled)) {
            // Only existing enabled entries are switched off; no entry is created for gauges the
            // preset lacks.
            value = false;
        }
    }
    const GaugeKind main = use_speed ? kGaugeSpeed : kGaugePace;
    for (const auto& row : kSceneTable) {
        if (row.scene == scene) {
            // An unknown scene matches no row, so the preset comes back with its gauges only
            // switched off.
            set_scene_gauge(preset, gauge_kind_key(row.kind == kMainSpeedGauge ? main : row.kind),
                            row.x, row.y, row.scale);
        }
    }
    return preset;
}

} // namespace vtc
