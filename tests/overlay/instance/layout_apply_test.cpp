// Layout apply as a host sees it, through the layout copy a project carries: what is refused,
// what keyframes keep, the order of the writes and the controls that follow the written values.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/layout/portable_layout.h"
#include "tests/overlay/overlay_seams_fixture.h"

namespace vtc {
namespace {

using namespace vtc::devhost;

constexpr const char* kRestoreFailed = "Portable project layout could not be restored.";

std::string snapshot_param(int chunk) {
    return chunk == 0 ? "layout.portable_snapshot"
                      : "layout.portable_snapshot." + std::to_string(chunk);
}

// Sets a saved value, dropping any keys the project had for it.
void set_saved(std::vector<ParamAssignment>& project, const std::string& name,
               const std::string& value) {
    std::erase_if(project, [&](const ParamAssignment& a) { return a.name == name; });
    project.push_back({name, std::nullopt, value});
}

std::string saved(const std::vector<ParamAssignment>& project, const std::string& name) {
    for (const auto& a : project) {
        if (a.name == name && !a.time) {
            return a.value;
        }
    }
    return {};
}

LayoutPreset copy_of(const std::vector<ParamAssignment>& project) {
    PortableLayoutChunks chunks;
    for (int n = 0; n < kPortableLayoutChunkCount; ++n) {
        chunks[static_cast<std::size_t>(n)] = saved(project, snapshot_param(n));
    }
    std::string text;
    std::string message;
    LayoutPreset preset;
    bool selection = false;
    EXPECT_TRUE(join_portable_layout(chunks, text, message)) << message;
    EXPECT_TRUE(parse_portable_layout(text, preset, selection, message)) << message;
    return preset;
}

void put_copy(std::vector<ParamAssignment>& project, const LayoutPreset& preset) {
    PortableLayoutChunks chunks;
    std::string message;
    ASSERT_TRUE(split_portable_layout(serialize_portable_layout(preset, false), chunks, message))
        << message;
    for (int n = 0; n < kPortableLayoutChunkCount; ++n) {
        set_saved(project, snapshot_param(n), chunks[static_cast<std::size_t>(n)]);
    }
}

class LayoutApply : public test::OverlaySeamsTest {
protected:
    // What a host saves of a new instance (with the given values), layout copy included.
    static std::vector<ParamAssignment> saved_project(std::vector<ParamAssignment> values = {}) {
        auto original = make(std::move(values));
        EXPECT_EQ(original->sync_private_data(), kOfxStatOK);
        return original->saved_values();
    }
};

TEST_F(LayoutApply, ACopyWithAForeignKeyOrKindIsRefusedWhole) {
    // The host kept the pace gauge at (0.9, 0.9); the copy says (0.3, 0.4).
    std::vector<ParamAssignment> project =
        saved_project({{"gauge.pace.position", std::nullopt, "0.3,0.4"}});
    set_saved(project, "gauge.pace.position", "0.9,0.9");
    const LayoutPreset copy = copy_of(project);

    struct Variant {
        const char* name;
        const char* key;
        LayoutValue value;
        std::array<double, 2> position;
    };
    const Variant variants[] = {
        {"as saved", "gauge.pace.scale", 1.0, {0.3, 0.4}},
        {"a key of no parameter", "gauge.nosuch.scale", 1.0, {0.9, 0.9}},
        {"a number stored as a choice", "gauge.pace.scale", std::int32_t{1}, {0.9, 0.9}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        LayoutPreset changed = copy;
        changed[v.key] = v.value;
        std::vector<ParamAssignment> modified = project;
        put_copy(modified, changed);
        auto restored = make(modified);
        EXPECT_EQ(restored->double2d_value("gauge.pace.position"), v.position);
        const bool refused = v.position[0] == 0.9;
        EXPECT_EQ(restored->string_value("layout.status") == kRestoreFailed, refused);
    }
}

TEST_F(LayoutApply, AParameterWithKeyframesKeepsThem) {
    std::vector<ParamAssignment> project = saved_project();
    LayoutPreset copy = copy_of(project);
    copy["gauge.pace.scale"] = 1.7;
    copy["gauge.pace.position"] = LayoutPosition{0.25, 0.35};
    put_copy(project, copy);
    std::erase_if(project, [](const ParamAssignment& a) { return a.name == "gauge.pace.scale"; });
    project.push_back({"gauge.pace.scale", 0.0, "1.2"});
    project.push_back({"gauge.pace.scale", 250.0, "1.4"});

    auto restored = make(project);
    EXPECT_EQ(restored->key_count("gauge.pace.scale"), 2u);
    EXPECT_EQ(restored->double_value("gauge.pace.scale", 0.0), 1.2);
    EXPECT_EQ(restored->double_value("gauge.pace.scale", 250.0), 1.4);
    // A value without keys that differs is written.
    EXPECT_EQ(restored->double2d_value("gauge.pace.position"), (std::array<double, 2>{0.25, 0.35}));
}

TEST_F(LayoutApply, WritesFollowTheCatalogueWithTheAltitudeTextFirst) {
    std::vector<ParamAssignment> project = saved_project();
    LayoutPreset copy = copy_of(project);
    // In the order the values are written: the globals, then row by row (top progress, route,
    // altitude, pace, ... weather); the element settings before a row's own keys; the
    // altitude's text blocks before its chart keys; the weather's keys icon, temperature,
    // humidity, symbol.
    const std::vector<std::string> expected = {
        "style.opacity",
        "gauge.altitude.altitude_label_position",
        "gauge.altitude.altitude_shows_grid",
        "gauge.pace.settings.label_position",
        "gauge.pace.position",
        "gauge.pace.value_color",
        "gauge.weather.temperature_position",
        "gauge.weather.humidity_scale",
        "gauge.weather.icon_scale",
    };
    copy["style.opacity"] = 0.5;
    copy["gauge.altitude.altitude_label_position"] = LayoutPosition{3, 4};
    copy["gauge.altitude.altitude_shows_grid"] =
        !std::get<bool>(copy.at("gauge.altitude.altitude_shows_grid"));
    copy["gauge.pace.settings.label_position"] = LayoutPosition{5, 6};
    copy["gauge.pace.position"] = LayoutPosition{0.25, 0.35};
    copy["gauge.pace.value_color"] = LayoutColor{0.1, 0.2, 0.3, 1};
    copy["gauge.weather.temperature_position"] = LayoutPosition{7, 8};
    copy["gauge.weather.humidity_scale"] = 1.5;
    copy["gauge.weather.icon_scale"] = 2.5;
    put_copy(project, copy);

    auto restored = make(project);
    std::vector<std::string> written;
    for (const std::string& name : restored->plugin_writes()) {
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) {
            written.push_back(name);
        }
    }
    EXPECT_EQ(written, expected);
}

TEST_F(LayoutApply, AltitudeColourControlsFollowTheRestoredSwitches) {
    std::vector<ParamAssignment> project = saved_project();
    LayoutPreset copy = copy_of(project);
    const std::string prefix = "gauge.altitude.altitude_";
    for (const char* name : {"value_uses_line_color", "axis_uses_unit_color"}) {
        bool& flag = std::get<bool>(copy.at(prefix + name));
        flag = !flag;
    }
    put_copy(project, copy);

    auto restored = make(project);
    // Each colour can be edited exactly while its switch does not take another colour.
    for (const auto& [uses, colour] : {std::pair{"value_uses_line_color", "value_color"},
                                       std::pair{"axis_uses_unit_color", "axis_color"}}) {
        SCOPED_TRACE(colour);
        const bool switched = restored->bool_value(prefix + uses);
        EXPECT_EQ(switched, std::get<bool>(copy.at(prefix + uses)));
        EXPECT_EQ(restored->param_properties(prefix + colour).get_int("OfxParamPropEnabled", 0),
                  switched ? 0 : 1);
    }
}

} // namespace
} // namespace vtc
