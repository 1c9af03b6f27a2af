/*
 * Checks apply_scene_layout, which takes a captured layout, a scene index and a speed-or-pace
 * flag, and returns a copy. In that copy, each catalogue gauge's enabled, position and scale
 * entries are set for the scene, and every other entry is left as it was. full_capture builds a
 * layout with every gauge on and every field set to a non-default value, so any change made by the
 * scene is visible. enabled() reads back which gauges the result turns on. Scene indexes outside
 * the known ones (7, -1) turn every gauge off, and entries of the wrong value kind are replaced,
 * not kept.
 */
#include "overlay/layout/scene_layout.h"

#include "overlay/params/gauge_catalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

using namespace vtc;

// A capture as the overlay would take it: every gauge on, with a colour and a label.
LayoutPreset full_capture() {
    LayoutPreset preset;
    for (const auto& row : kGaugeCatalogue) {
        // An empty suffix gives the row's key prefix, so base + "enabled" names the same entry
        // that gauge_param_name(row, "enabled") looks up in enabled().
        const std::string base = gauge_param_name(row, "");
        preset[base + "enabled"] = true;
        preset[base + "position"] = LayoutPosition{0.3, 0.3};
        preset[base + "scale"] = 1.0;
        preset[base + "value_color"] = LayoutColor{0.1, 0.2, 0.3, 1.0};
        // A settings entry and a label are included so that the pass-through check covers keys
        // beyond the three fields a scene sets.
        preset[base + "settings.value_offset"] = LayoutPosition{4, 5};
        preset[base + "label"] = std::string("mine");
    }
    return preset;
}

std::set<std::string> enabled(const LayoutPreset& preset) {
    std::set<std::string> on;
    for (const auto& row : kGaugeCatalogue) {
        // at() throws if a gauge's enabled entry is missing, and std::get throws if it is not a
        // bool. Either would fail the case, so the scene has to leave a bool for every row.
        if (std::get<bool>(preset.at(gauge_param_name(row, "enabled")))) {
            on.insert(std::string(row.key()));
        }
    }
    return on;
}

TEST(SceneLayout, EachSceneEnablesItsGauges) {
    struct Case {
        LayoutScene scene;
        bool use_speed;
        std::set<std::string> on;
    };
    const Case cases[] = {
        {0, false, {"top_progress", "pace", "heart_rate"}},
        {0, true, {"top_progress", "speed", "heart_rate"}},
        {1, true, {"top_progress", "speed", "heart_rate", "cadence", "power", "altitude"}},
        {2, false, {"top_progress", "pace", "heart_rate"}},
        {7, false, {}},
        {-1, true, {}},
    };
    for (const auto& c : cases) {
        // A fresh capture is built for each case, so every case starts with all gauges on.
        EXPECT_EQ(enabled(apply_scene_layout(full_capture(), c.scene, c.use_speed)), c.on)
            << c.scene << " " << c.use_speed;
    }
}

TEST(SceneLayout, PlacesGaugesAndKeepsEverythingElse) {
    const auto before = full_capture();
    // Scene 2 without speed places heart rate at (0.67, 0.7) at scale 1.7. Scene 1 with speed
    // shrinks altitude to scale 0.65.
    const auto after = apply_scene_layout(before, 2, false);
    EXPECT_EQ(std::get<LayoutPosition>(after.at("gauge.heart_rate.position")),
              (LayoutPosition{0.67, 0.7}));
    EXPECT_EQ(std::get<double>(after.at("gauge.heart_rate.scale")), 1.7);
    const auto training = apply_scene_layout(before, 1, true);
    EXPECT_EQ(std::get<double>(training.at("gauge.altitude.scale")), 0.65);
    // Equal sizes mean the scene added no key and removed none.
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [key, value] : before) {
        // Only keys ending in one of the three scene suffixes may differ. Every other key has to
        // match the capture exactly.
        if (!key.ends_with(".enabled") && !key.ends_with(".position") && !key.ends_with(".scale")) {
            EXPECT_EQ(after.at(key), value) << key;
        }
    }
}

TEST(SceneLayout, ConvertsEntriesOfAnotherKind) {
    LayoutPreset preset = {{"gauge.pace.enabled", std::string("text")},
                           {"gauge.pace.scale", LayoutColor{}},
                           {"gauge.route.enabled", std::int32_t{1}}};
    // A string for enabled becomes true, a colour for scale becomes scene 0's 1.15, and an int32
    // for route's enabled becomes false, because scene 0 does not show the route.
    const auto after = apply_scene_layout(preset, 0, false);
    EXPECT_EQ(after.at("gauge.pace.enabled"), LayoutValue(true));
    EXPECT_EQ(after.at("gauge.pace.scale"), LayoutValue(1.15));
    EXPECT_EQ(after.at("gauge.route.enabled"), LayoutValue(false));
}

} // namespace
