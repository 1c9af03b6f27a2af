#include "overlay/layout/scene_layout.h"

#include <array>

namespace vtc {

namespace {

// The row key "main" stands for the scene's main speed gauge.
struct SceneGauge {
    LayoutScene scene;
    std::string_view key;
    double x;
    double y;
    double scale;
};

constexpr std::array<SceneGauge, 12> kSceneTable = {{
    {0, "top_progress", 0.5, 0.1, 1.0},
    {0, "main", 0.12, 0.82, 1.15},
    {0, "heart_rate", 0.88, 0.82, 1.15},
    {1, "top_progress", 0.5, 0.1, 1.0},
    {1, "main", 0.12, 0.67, 1.0},
    {1, "heart_rate", 0.12, 0.79, 1.0},
    {1, "cadence", 0.88, 0.67, 1.0},
    {1, "power", 0.88, 0.79, 1.0},
    {1, "altitude", 0.5, 0.74, 0.65},
    {2, "top_progress", 0.5, 0.14, 1.8},
    {2, "main", 0.25, 0.7, 1.7},
    {2, "heart_rate", 0.67, 0.7, 1.7},
}};

std::string gauge_key(std::string_view key, std::string_view suffix) {
    std::string name = "gauge.";
    name += key;
    name += '.';
    name += suffix;
    return name;
}

} // namespace

void set_scene_gauge(LayoutPreset& preset, std::string_view key, double x, double y, double scale) {
    preset[gauge_key(key, "enabled")] = true;
    preset[gauge_key(key, "position")] = LayoutPosition{x, y};
    preset[gauge_key(key, "scale")] = scale;
}

LayoutPreset apply_scene_layout(LayoutPreset preset, LayoutScene scene, bool use_speed) {
    for (auto& [key, value] : preset) {
        if (key.starts_with("gauge.") && key.ends_with(".enabled")) {
            value = false;
        }
    }
    const std::string_view main = use_speed ? "speed" : "pace";
    for (const auto& row : kSceneTable) {
        if (row.scene == scene) {
            set_scene_gauge(preset, row.key == "main" ? main : row.key, row.x, row.y, row.scale);
        }
    }
    return preset;
}

} // namespace vtc
