// The overlay's parameter changes as a host sends them: each workflow through the OpenFX C
// interface of the development host, with scripted dialogs.

#include <fstream>
#include <sys/stat.h>

#include "tests/overlay/overlay_seams_fixture.h"

namespace vtc::test {
namespace {

using devhost::Instance;

class OverlayInteractive : public OverlaySeamsTest {
protected:
    static std::unique_ptr<Instance> loaded() {
        return make({{"data.fit_path", std::nullopt, sample_activity()}});
    }
};

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST_F(OverlayInteractive, TheFitPathSetAfterCreationLoadsTheActivityAndTheNextRenderShowsIt) {
    auto instance = make();
    EXPECT_GT(alpha_at(render(*instance, kTenMinutes), 0.5, 0.5), 0.5f); // the notice
    const int revision = instance->int_value("data.revision");

    ASSERT_EQ(instance->set_value_text("data.fit_path", sample_activity()), kOfxStatOK);
    // 3720 s from the first to the last record, the pause included; 25 fps.
    EXPECT_EQ(instance->string_value("data.status"), "Ready: 3720.0 s");
    EXPECT_EQ(instance->int_value("data.revision"), revision + 1);
    EXPECT_FALSE(host_->persistent_message(instance->handle()));
    EXPECT_EQ(dialogs_.tip_requests.size(), 1u);
    const devhost::RenderedImage& frame = render(*instance, kTenMinutes);
    EXPECT_EQ(alpha_at(frame, 0.5, 0.45), 0.0f);
    for (double y : {0.62, 0.72, 0.818}) {
        EXPECT_GT(alpha_at(frame, 0.06, y), 0.5f) << y;
    }

    // The same path again is no new load (the tip comes again: it was not hidden); reload loads
    // the file anew without the tip.
    ASSERT_EQ(instance->set_value_text("data.fit_path", sample_activity()), kOfxStatOK);
    EXPECT_EQ(instance->int_value("data.revision"), revision + 1);
    EXPECT_EQ(dialogs_.tip_requests.size(), 2u);
    ASSERT_EQ(instance->press("data.reload"), kOfxStatOK);
    EXPECT_EQ(instance->int_value("data.revision"), revision + 2);
    EXPECT_EQ(dialogs_.tip_requests.size(), 2u);

    // An empty path drops the activity.
    ASSERT_EQ(instance->set_value_text("data.fit_path", ""), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.status"), "Choose a FIT file before export.");
    EXPECT_GT(alpha_at(render(*instance, kTenMinutes), 0.5, 0.5), 0.5f);
}

TEST_F(OverlayInteractive, ChooseAndRelinkLoadTheChosenFileAndACancelChangesNothing) {
    auto instance = make({{"data.fit_path", std::nullopt, "/nonexistent/activity.fit"}});
    EXPECT_FALSE(instance->param_properties("data.relink_fit").get_int("OfxParamPropSecret", 0));

    ASSERT_EQ(instance->press("data.relink_fit"), kOfxStatOK); // cancelled: no answer queued
    EXPECT_EQ(instance->string_value("data.fit_path"), "/nonexistent/activity.fit");
    ASSERT_EQ(dialogs_.file_requests.size(), 1u);

    dialogs_.file_answers.push_back(sample_activity());
    ASSERT_EQ(instance->press("data.relink_fit"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.fit_path"), sample_activity());
    EXPECT_EQ(instance->string_value("data.status"), "Ready: 3720.0 s");
    EXPECT_TRUE(instance->param_properties("data.relink_fit").get_int("OfxParamPropSecret", 0));
    EXPECT_FALSE(host_->persistent_message(instance->handle()));
    EXPECT_EQ(dialogs_.tip_requests.size(), 1u);

    dialogs_.file_answers.push_back(sample_activity("ride_40min.fit"));
    ASSERT_EQ(instance->press("data.choose_fit_file"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.fit_path"), sample_activity("ride_40min.fit"));
    EXPECT_EQ(dialogs_.file_requests.size(), 3u);
}

TEST_F(OverlayInteractive, ClearingTheCacheDropsTheSession) {
    auto instance = loaded();
    ASSERT_EQ(instance->press("diagnostics.clear_cache"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.status"), "Cache cleared. Reload to parse FIT.");
    const auto warning = host_->persistent_message(instance->handle());
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->text, "Cache cleared. Reload to parse FIT.");
    EXPECT_GT(alpha_at(render(*instance, kTenMinutes), 0.5, 0.5), 0.5f);

    // Without a path the status is the same and the host's warning goes.
    auto empty = make();
    ASSERT_EQ(empty->press("diagnostics.clear_cache"), kOfxStatOK);
    EXPECT_EQ(empty->string_value("data.status"), "Cache cleared. Reload to parse FIT.");
    EXPECT_FALSE(host_->persistent_message(empty->handle()));
}

TEST_F(OverlayInteractive, AnImportedActivityIsLoadedAndAFailedImportOnlySaysSo) {
    const internal::ImportLocations places = companion_locations();
    const fs::path install = places.install_folder;
    const fs::path imported = fs::path(places.imported_folder) / "a1" / "run.fit";
    fs::create_directories(install);
    fs::create_directories(imported.parent_path());
    fs::copy_file(sample_activity(), imported);

    // No companion installed yet.
    auto instance = make();
    ASSERT_EQ(instance->press("data.import_activity"), kOfxStatOK);
    const auto messages = host_->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "activity.import_failed");
    EXPECT_EQ(messages[0].type, "OfxMessageError");
    EXPECT_EQ(messages[0].text, "Install the current Velotrace manager to import activities.");
    EXPECT_EQ(instance->string_value("data.fit_path"), "");

    fs::copy_file(VTC_COMPANION_STUB, install / "Velodesk");
    fs::permissions(install / "Velodesk", fs::perms::owner_all);
    // The companion ends without an answer: nothing happens.
    write_text(install / "stub-script", "exit 0\n");
    host_->clear_messages();
    ASSERT_EQ(instance->press("data.import_activity"), kOfxStatOK);
    EXPECT_TRUE(host_->messages().empty());
    EXPECT_EQ(instance->string_value("data.fit_path"), "");

    write_text(install / "stub-script", "answer " + imported.string() + "\n");
    ASSERT_EQ(instance->press("data.import_activity"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.fit_path"), imported.string());
    EXPECT_EQ(instance->string_value("data.status"), "Ready: 3720.0 s");
    EXPECT_EQ(dialogs_.wait_requests.size(), 2u);
    EXPECT_EQ(dialogs_.tip_requests.size(), 1u);
}

TEST_F(OverlayInteractive, AScenePlacesItsGaugesAndEndsAutomaticSelection) {
    auto instance = loaded();
    ASSERT_TRUE(instance->bool_value("layout.auto_gauge_selection"));
    ASSERT_EQ(instance->press("layout.scene_race"), kOfxStatOK);
    std::vector<std::string> enabled;
    for (const auto& p : instance->parameters()) {
        if (p.type == "OfxParamTypeBoolean" && p.name.size() > 8 &&
            p.name.compare(p.name.size() - 8, 8, ".enabled") == 0 && instance->bool_value(p.name)) {
            enabled.push_back(p.name);
        }
    }
    // A run has no cycling cadence: pace is the main gauge.
    EXPECT_EQ(enabled, (std::vector<std::string>{"gauge.top_progress.enabled", "gauge.pace.enabled",
                                                 "gauge.heart_rate.enabled"}));
    EXPECT_EQ(instance->double2d_value("gauge.pace.position"), (std::array<double, 2>{0.12, 0.82}));
    EXPECT_DOUBLE_EQ(instance->double_value("gauge.pace.scale"), 1.15);
    EXPECT_FALSE(instance->bool_value("layout.auto_gauge_selection"));
    EXPECT_EQ(instance->string_value("layout.status"),
              "Scene applied. Existing keyframes are retained. Save Layout to reuse it.");
    // The weather gauge went off with the scene.
    EXPECT_EQ(instance->string_value(kWeatherStatusParam), "Weather is off.");
}

TEST_F(OverlayInteractive, LayoutsAreSavedLoadedResetAndSetAsDefault) {
    auto instance = loaded();
    const fs::path file = root_->path() / "mine.vtclayout";
    const fs::path default_file = appdata() / "Velotrace" / "default.vtclayout";
    const std::array<double, 4> colour{0.2, 0.4, 0.6, 1.0};

    dialogs_.file_answers.push_back(file.string());
    ASSERT_EQ(instance->press("layout.save"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("layout.status"), "Layout saved.");
    EXPECT_TRUE(fs::exists(file));

    ASSERT_EQ(instance->set_value("gauge.pace.value_color", colour), kOfxStatOK);
    // A cancelled load changes neither the status nor the revision.
    ASSERT_EQ(instance->press("layout.load"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("layout.status"), "Layout saved.");
    EXPECT_EQ(instance->int_value("layout.revision"), 0);

    dialogs_.file_answers.push_back(file.string());
    ASSERT_EQ(instance->press("layout.load"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("layout.status"), "Layout loaded.");
    EXPECT_NE(instance->rgba_value("gauge.pace.value_color"), colour);
    EXPECT_EQ(instance->int_value("layout.revision"), 1);
    EXPECT_FALSE(instance->bool_value("layout.auto_gauge_selection"));

    // No saved default yet. Answering No changes nothing at all.
    dialogs_.message_answers.push_back(platform::DialogAnswer::no);
    ASSERT_EQ(instance->press("layout.reset_default"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("layout.status"), "Layout loaded.");
    dialogs_.message_answers.push_back(platform::DialogAnswer::yes);
    ASSERT_EQ(instance->press("layout.reset_default"), kOfxStatOK);
    const std::string missing = "Error: No saved default layout is available. Save the current "
                                "layout as default first.";
    EXPECT_EQ(instance->string_value("layout.status"), missing);
    ASSERT_EQ(host_->messages().size(), 1u);
    EXPECT_EQ(host_->messages()[0].id, "layout.error");
    EXPECT_EQ(host_->messages()[0].text, missing);
    EXPECT_EQ(instance->int_value("layout.revision"), 1);

    ASSERT_EQ(instance->set_value("gauge.pace.value_color", colour), kOfxStatOK);
    ASSERT_EQ(instance->press("layout.set_default"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("layout.status"),
              "Default saved. Restart Resolve to use it for new overlays.");
    EXPECT_TRUE(fs::exists(default_file));

    ASSERT_EQ(instance->set_value("gauge.pace.value_color", std::array<double, 4>{1, 1, 1, 1}),
              kOfxStatOK);
    dialogs_.message_answers.push_back(platform::DialogAnswer::yes);
    ASSERT_EQ(instance->press("layout.reset_default"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("layout.status"), "Saved default layout restored.");
    EXPECT_EQ(instance->rgba_value("gauge.pace.value_color"), colour);
    EXPECT_EQ(instance->int_value("layout.revision"), 0);
    fs::remove(default_file);
}

TEST_F(OverlayInteractive, GaugeSwitchesSelectionAndInspector) {
    auto instance = loaded();
    // A user's switch ends automatic selection; the selection's own switches did not.
    ASSERT_TRUE(instance->bool_value("layout.auto_gauge_selection"));
    ASSERT_EQ(instance->set_value("gauge.speed.enabled", 1), kOfxStatOK);
    EXPECT_FALSE(instance->bool_value("layout.auto_gauge_selection"));
    EXPECT_EQ(instance->string_value("layout.status"), "Manual Gauge selection active.");

    // Switching automatic selection back on selects from the activity again.
    ASSERT_EQ(instance->set_value("layout.auto_gauge_selection", 1), kOfxStatOK);
    EXPECT_FALSE(instance->bool_value("gauge.speed.enabled"));
    EXPECT_EQ(instance->string_value("layout.status"), "Automatic FIT field selection active.");
    ASSERT_EQ(instance->set_value("layout.auto_gauge_selection", 0), kOfxStatOK);
    EXPECT_EQ(instance->string_value("layout.status"), "Manual Gauge selection active.");

    // Option 17 shows the last catalogue row (footpod power) only; option 0 hides every group.
    const auto hidden = [&](const std::string& group) {
        return instance->param_properties(group).get_int("OfxParamPropSecret", 0) != 0;
    };
    ASSERT_EQ(instance->set_value("layout.inspector_gauge", 17), kOfxStatOK);
    EXPECT_FALSE(hidden("gauge.footpod_power.group"));
    EXPECT_TRUE(hidden("gauge.pace.group"));
    ASSERT_EQ(instance->set_value("layout.inspector_gauge", 1), kOfxStatOK);
    EXPECT_FALSE(hidden("gauge.top_progress.group"));
    EXPECT_TRUE(hidden("gauge.footpod_power.group"));
    ASSERT_EQ(instance->set_value("layout.inspector_gauge", 0), kOfxStatOK);
    EXPECT_TRUE(hidden("gauge.top_progress.group"));

    // The clip start fields give the activity time.
    ASSERT_EQ(instance->set_value("data.activity_start.minutes", 2), kOfxStatOK);
    ASSERT_EQ(instance->set_value("data.activity_start.seconds", 5), kOfxStatOK);
    EXPECT_DOUBLE_EQ(instance->double_value("sync.activity_time"), 125.0);

    // The fixed offset is editable only with the fixed-offset zone.
    const auto offset_enabled = [&] {
        return instance->param_properties("data.clock_utc_offset_minutes")
                   .get_int("OfxParamPropEnabled", 0) != 0;
    };
    ASSERT_EQ(instance->set_value("data.clock_time_zone", 1), kOfxStatOK);
    EXPECT_TRUE(offset_enabled());
    ASSERT_EQ(instance->set_value("data.clock_time_zone", 2), kOfxStatOK);
    EXPECT_FALSE(offset_enabled());
}

// The selection's own writes come back from the host as plug-in edits, nested in the user's
// edit of the path: none of them counts as the user's, so selection stays automatic and every
// switch ends as a selection on opening the project sets it.
TEST_F(OverlayInteractive, TheSelectionsOwnSwitchesLeaveItAutomatic) {
    const auto opened = loaded();
    auto instance = make();
    ASSERT_TRUE(instance->bool_value("layout.auto_gauge_selection"));
    ASSERT_EQ(instance->set_value_text("data.fit_path", sample_activity()), kOfxStatOK);

    const auto is_switch = [](const std::string& name) {
        return name.rfind("gauge.", 0) == 0 && name.size() > 8 &&
               name.compare(name.size() - 8, 8, ".enabled") == 0;
    };
    int written = 0;
    for (const std::string& name : instance->plugin_writes()) {
        written += is_switch(name) ? 1 : 0;
    }
    EXPECT_GT(written, 0);
    EXPECT_TRUE(instance->bool_value("layout.auto_gauge_selection"));
    EXPECT_EQ(instance->string_value("layout.status"), "Automatic FIT field selection active.");
    int switches = 0;
    for (const auto& param : instance->parameters()) {
        if (is_switch(param.name)) {
            ++switches;
            EXPECT_EQ(instance->bool_value(param.name), opened->bool_value(param.name))
                << param.name;
        }
    }
    EXPECT_EQ(switches, 26); // one per catalogue row
}

TEST_F(OverlayInteractive, HelpManagerAndDiagnosticsButtons) {
    auto instance = make();
    ASSERT_EQ(instance->press("data.timeline_regions_help"), kOfxStatOK);
    ASSERT_EQ(instance->press("data.timeline_regions_help"), kOfxStatOK);
    ASSERT_EQ(dialogs_.message_requests.size(), 2u);
    EXPECT_EQ(dialogs_.message_requests[1].caption, "Timeline Activity Colors");

    // No companion in its folder.
    ASSERT_EQ(instance->press("update.open_manager"), kOfxStatOK);
    ASSERT_EQ(host_->messages().size(), 1u);
    EXPECT_EQ(host_->messages()[0].id, "update.manager_open_failed");
    EXPECT_EQ(host_->messages()[0].text,
              "Could not open the Velotrace manager. Please reinstall it.");

    // No leaves diagnostics as they are; Yes turns them off, then on again.
    const fs::path marker = appdata() / "Velotrace" / "diagnostics-disabled";
    host_->clear_messages();
    dialogs_.message_answers.push_back(platform::DialogAnswer::no);
    ASSERT_EQ(instance->press("diagnostics.settings"), kOfxStatOK);
    EXPECT_FALSE(fs::exists(marker));
    dialogs_.message_answers.push_back(platform::DialogAnswer::yes);
    ASSERT_EQ(instance->press("diagnostics.settings"), kOfxStatOK);
    EXPECT_TRUE(fs::exists(marker));
    dialogs_.message_answers.push_back(platform::DialogAnswer::yes);
    ASSERT_EQ(instance->press("diagnostics.settings"), kOfxStatOK);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(host_->messages().empty());
    EXPECT_EQ(dialogs_.message_requests.size(), 5u);

    // A per-user folder that cannot hold the marker: the change is refused and said so.
    const fs::path blocked = root_->path() / "blocked";
    fs::create_directories(blocked);
    write_text(blocked / "Velotrace", "not a folder");
    ::setenv("APPDATA", blocked.c_str(), 1);
    dialogs_.message_answers.push_back(platform::DialogAnswer::yes);
    ASSERT_EQ(instance->press("diagnostics.settings"), kOfxStatOK);
    ::setenv("APPDATA", appdata().c_str(), 1);
    ASSERT_EQ(host_->messages().size(), 1u);
    EXPECT_EQ(host_->messages()[0].id, "diagnostics.setting_failed");
    EXPECT_EQ(host_->messages()[0].text, "Could not change the diagnostic setting.");
}

TEST_F(OverlayInteractive, AnOpenWeatherKeyThatCannotBeStoredIsShown) {
    auto instance = make();
    ASSERT_EQ(instance->set_value_text(kWeatherKeyParam, "abc\ndef"), kOfxStatOK);
    EXPECT_EQ(instance->string_value(kWeatherStatusParam),
              "Error: OpenWeather API key is invalid.");
    // A stored key is trimmed.
    ASSERT_EQ(instance->set_value_text(kWeatherKeyParam, "  key-1\n"), kOfxStatOK);
    std::ifstream stored(appdata() / "Velotrace" / "openweather-api-key");
    std::string key;
    std::getline(stored, key);
    EXPECT_EQ(key, "key-1");
    // Without an activity the weather has no place to ask for.
    EXPECT_EQ(instance->string_value(kWeatherStatusParam), "No data available");
}

// The embedding status is written again at the next edit start when the host refused it.
TEST_F(OverlayInteractive, AnEmbeddingStatusTheHostRefusedIsWrittenAtTheNextEditStart) {
    auto instance = loaded();
    const std::string before = instance->string_value("layout.status");
    instance->refuse_writes({"layout.status", ""}, true);
    // A label that makes the layout copy larger than 64 KiB.
    ASSERT_EQ(instance->set_value_text("gauge.pace.label", std::string(70000, 'x')), kOfxStatOK);
    EXPECT_EQ(instance->string_value("layout.portable_snapshot"), "VTC_LAYOUT_OVERFLOW");
    EXPECT_EQ(instance->string_value("layout.status"), before);
    instance->refuse_writes({"layout.status", ""}, false);
    ASSERT_EQ(instance->begin_edit(), kOfxStatOK);
    EXPECT_EQ(instance->string_value("layout.status"), "Layout exceeds 64 KiB.");
}

} // namespace
} // namespace vtc::test
