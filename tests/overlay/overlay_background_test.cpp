// What reaches the overlay from background threads, through the development host: the weather
// from a local OpenWeather server and the update notice from a local manifest server, each
// applied on the host's UI thread; answers for a cancelled fetch or a gone instance are dropped.

#include "tests/overlay/overlay_seams_fixture.h"

namespace vtc::test {
namespace {

using devhost::Instance;
using devhost::ParamAssignment;
using devhost::RenderedImage;

// The weather gauge's panel in a 384 x 216 frame.
constexpr OfxRectI kWeatherWindow{320, 30, 384, 75};

class OverlayBackground : public OverlaySeamsTest {
protected:
    // A saved project of the activity with the weather gauge on or off and the selection of
    // gauges left to the user.
    static std::vector<ParamAssignment> weather_project(const std::string& key,
                                                        const char* activity = "run_1h.fit",
                                                        bool weather = true) {
        return {{"data.fit_path", std::nullopt, sample_activity(activity)},
                {"layout.auto_gauge_selection", std::nullopt, "false"},
                {"gauge.weather.enabled", std::nullopt, weather ? "true" : "false"},
                {kWeatherKeyParam, std::nullopt, key}};
    }

    static std::vector<float> pixels(const RenderedImage& image) {
        std::vector<float> values;
        for (int y = image.bounds().y1; y < image.bounds().y2; ++y) {
            for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
                for (float c : image.pixel(x, y)) {
                    values.push_back(c);
                }
            }
        }
        return values;
    }

    static std::vector<float> weather_pixels(Instance& instance) {
        return pixels(render(instance, kTenMinutes, kWeatherWindow));
    }
};

TEST_F(OverlayBackground, WeatherFromTheServerIsAppliedOnTheHostsUiThread) {
    auto instance = make({{"data.fit_path", std::nullopt, sample_activity()}});
    ASSERT_TRUE(instance->bool_value("gauge.weather.enabled"));
    const std::vector<float> without = weather_pixels(*instance);
    ASSERT_EQ(instance->sync_private_data(), kOfxStatOK);
    ASSERT_FALSE(instance->needs_syncing());

    // A key pasted with a line break is sent trimmed.
    ASSERT_EQ(instance->set_value_text(kWeatherKeyParam, "key-A\n"), kOfxStatOK);
    EXPECT_EQ(instance->string_value(kWeatherStatusParam), "Updating weather...");
    ASSERT_TRUE(wait_for([&] { return weather_server_->request_count() == 1; }));
    const TestRequest request = weather_server_->requests()[0];
    EXPECT_EQ(query_value(request.target, "appid"), "key-A");
    EXPECT_EQ(query_value(request.target, "lang"), "en");
    EXPECT_EQ(query_value(request.target, "start"), std::to_string(kSampleHourStart));

    // Renders use the fetched records as soon as they are there; the host is asked to sync
    // only when its main loop runs the notifier's callback, which the worker posts just after
    // the records are in place.
    ASSERT_TRUE(wait_for([&] { return weather_pixels(*instance) != without; }));
    EXPECT_FALSE(instance->needs_syncing());
    EXPECT_EQ(instance->string_value(kWeatherStatusParam), "Updating weather...");
    EXPECT_TRUE(host_->pump_until([&] { return instance->needs_syncing(); }, 60s));
    ASSERT_EQ(instance->sync_private_data(), kOfxStatOK);
    EXPECT_FALSE(instance->string_value("data.embedded_weather").empty());

    // The plug-in's own bookkeeping keys leave the queued answer alone; the next other change
    // applies it. 05:30 lies as far from 05:00 as from 06:00: the earlier record wins.
    const int revision = instance->int_value("gauge.weather.revision");
    for (const char* key : {"layout.status", "layout.revision", "data.revision",
                            "layout.portable_snapshot.3", "data.embedded_fit.7"}) {
        ASSERT_EQ(instance->set_value(key, instance->value(key)), kOfxStatOK) << key;
        EXPECT_EQ(instance->string_value(kWeatherStatusParam), "Updating weather...") << key;
    }
    ASSERT_EQ(instance->set_value("style.opacity", 0.9), kOfxStatOK);
    EXPECT_EQ(instance->string_value(kWeatherStatusParam), "Updated: 12\u00b0C, 80%.");
    EXPECT_EQ(instance->int_value("gauge.weather.revision"), revision + 1);

    // A second overlay of the same activity and language is served from the memory cache,
    // whatever its key, when its weather gauge goes on.
    auto second = make(weather_project("key-B", "run_1h.fit", false));
    ASSERT_EQ(second->set_value("gauge.weather.enabled", 1), kOfxStatOK);
    EXPECT_EQ(second->string_value(kWeatherStatusParam), "Loaded: 12\u00b0C, 80%.");
    EXPECT_EQ(weather_server_->request_count(), 1u);

    // A refresh skips the project's records and the cache; its answer replaces the cached one.
    weather_.temperature = 20;
    ASSERT_EQ(second->sync_private_data(), kOfxStatOK);
    ASSERT_EQ(second->press("gauge.weather.refresh"), kOfxStatOK);
    ASSERT_FALSE(second->needs_syncing());
    ASSERT_TRUE(wait_for([&] { return weather_server_->request_count() == 2; }));
    ASSERT_TRUE(host_->pump_until([&] { return second->needs_syncing(); }, 60s));
    ASSERT_EQ(second->set_value("style.opacity", 0.8), kOfxStatOK);
    EXPECT_EQ(second->string_value(kWeatherStatusParam), "Updated: 20\u00b0C, 80%.");
    auto third = make(weather_project("key-D", "run_1h.fit", false));
    ASSERT_EQ(third->set_value("gauge.weather.enabled", 1), kOfxStatOK);
    EXPECT_EQ(third->string_value(kWeatherStatusParam), "Loaded: 20\u00b0C, 80%.");
    EXPECT_EQ(weather_server_->request_count(), 2u);
}

TEST_F(OverlayBackground, AFailedFetchShowsTheServicesMessage) {
    weather_.status = 401;
    auto instance = make({{"data.fit_path", std::nullopt, sample_activity()}});
    ASSERT_EQ(instance->sync_private_data(), kOfxStatOK);
    ASSERT_EQ(instance->set_value_text(kWeatherKeyParam, "key-A"), kOfxStatOK);
    ASSERT_TRUE(host_->pump_until([&] { return instance->needs_syncing(); }, 60s));
    ASSERT_EQ(instance->set_value("style.opacity", 0.9), kOfxStatOK);
    EXPECT_EQ(instance->string_value(kWeatherStatusParam),
              "Error: API key cannot access OpenWeather One Call 4.0.");
}

// Frames and the saved project follow one rule: a fetch that brought no record leaves the
// project's weather in use for both.
TEST_F(OverlayBackground, AFetchWithoutRecordsLeavesTheProjectsWeatherToFramesAndSaves) {
    const std::vector<float> without = weather_pixels(*make(weather_project("")));
    auto instance = make(weather_project("key-A"));
    ASSERT_TRUE(wait_for([&] { return weather_pixels(*instance) != without; }));
    host_->pump();
    ASSERT_EQ(instance->set_value("style.opacity", 0.9), kOfxStatOK);
    ASSERT_EQ(instance->string_value(kWeatherStatusParam), "Updated: 12\u00b0C, 80%.");
    ASSERT_EQ(instance->sync_private_data(), kOfxStatOK);
    const std::string saved = instance->string_value("data.embedded_weather");
    ASSERT_FALSE(saved.empty());
    const std::vector<float> with_weather = weather_pixels(*instance);

    weather_.no_records = true;
    ASSERT_FALSE(instance->needs_syncing());
    ASSERT_EQ(instance->press("gauge.weather.refresh"), kOfxStatOK);
    ASSERT_TRUE(wait_for([&] { return weather_server_->request_count() == 2; }));
    // The service refuses an empty timeline; its message shows at the next change once the
    // answer is in, which a loaded machine may take a while to handle.
    ASSERT_TRUE(host_->pump_until(
        [&] {
            EXPECT_EQ(instance->set_value("style.opacity", 0.9), kOfxStatOK);
            return instance->string_value(kWeatherStatusParam) ==
                   "Error: Weather response has no usable records.";
        },
        60s))
        << instance->string_value(kWeatherStatusParam);
    EXPECT_EQ(weather_pixels(*instance), with_weather);
    ASSERT_EQ(instance->sync_private_data(), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.embedded_weather"), saved);
}

TEST_F(OverlayBackground, AnswersAfterCancellationOrDestructionAreDropped) {
    weather_.held = true;
    // Switched off while the fetch runs: its answer never shows, neither in a frame nor in the
    // status at the next change.
    auto instance = make(weather_project("key-A"));
    const std::vector<float> without = weather_pixels(*instance);
    ASSERT_TRUE(wait_for([&] { return weather_server_->request_count() == 1; }));
    ASSERT_EQ(instance->set_value("gauge.weather.enabled", 0), kOfxStatOK);
    EXPECT_EQ(instance->string_value(kWeatherStatusParam), "Weather is off.");
    const int answered = weather_.answered.load();
    weather_.held = false;
    ASSERT_TRUE(wait_for([&] { return weather_.answered.load() == answered + 1; }));
    std::this_thread::sleep_for(500ms);
    host_->pump();
    ASSERT_EQ(instance->set_value("style.opacity", 1.0), kOfxStatOK);
    EXPECT_EQ(instance->string_value(kWeatherStatusParam), "Weather is off.");
    // Switching it on again fetches anew; that answer is held so that only the dropped one
    // could reach the frame.
    weather_.held = true;
    ASSERT_EQ(instance->set_value("gauge.weather.enabled", 1), kOfxStatOK);
    ASSERT_TRUE(wait_for([&] { return weather_server_->request_count() == 2; }));
    EXPECT_EQ(weather_pixels(*instance), without);

    // Destroyed while its fetch runs: nothing reaches the freed instance (AddressSanitizer).
    const auto fetches = weather_server_->request_count();
    auto gone = make(weather_project("key-B", "ride_40min.fit"));
    ASSERT_TRUE(wait_for([&] { return weather_server_->request_count() == fetches + 1; }));
    gone.reset();
    weather_.held = false;
    std::this_thread::sleep_for(500ms);
    host_->pump();
}

TEST_F(OverlayBackground, AConstructionFailureAfterTheWeatherStepLeavesNothingBehind) {
    weather_.delay_ms = 500;
    const auto project = weather_project("key-A", "ride_40min.fit");
    // The host refuses the last step that can fail, after the weather fetch started. Had the
    // fetch not been ended, its answer would reach the freed instance (AddressSanitizer).
    auto failed =
        make(project, {{"data.clock_utc_offset_minutes", "OfxParamPropEnabled"}}, kOfxStatErrValue);
    EXPECT_EQ(failed, nullptr);
    std::this_thread::sleep_for(1000ms);
    host_->pump();
    EXPECT_LE(weather_server_->request_count(), 1u);
    const auto fetches = weather_server_->request_count();

    // The same project opens in a host that lets it.
    weather_.delay_ms = 0;
    auto instance = make(project);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(
        host_->pump_until([&] { return weather_server_->request_count() == fetches + 1; }, 60s));
}

TEST_F(OverlayBackground, ANewerReleaseShowsTheUpdateNotice) {
    auto instance = make();
    const auto label = [&] {
        return instance->param_properties("update.available").get_string("OfxPropLabel", 0);
    };
    ASSERT_TRUE(host_->pump_until([&] { return label() == "New version: 9.9.9"; }, 60s)) << label();
    EXPECT_FALSE(instance->param_properties("update.available").get_int("OfxParamPropSecret", 0));
    EXPECT_GE(api_server_->request_count(), 1u);
    const std::string target = api_server_->requests()[0].target;
    EXPECT_EQ(target.rfind("/velotrace/api/windows-app-update", 0), 0u) << target;

    // An edit start on the same thread only asks for a due check: no second manifest request.
    const auto asked = api_server_->request_count();
    ASSERT_EQ(instance->begin_edit(), kOfxStatOK);
    ASSERT_EQ(instance->end_edit(), kOfxStatOK);
    std::this_thread::sleep_for(200ms);
    host_->pump();
    EXPECT_EQ(api_server_->request_count(), asked);
}

// A host that renders in the background (a render farm) shows no one a notice: no instance
// subscribes to the update check, so none asks for the manifest or labels the group.
class OverlayOnARenderFarm : public OverlaySeamsTest {
protected:
    static void SetUpTestSuite() {
        devhost::HostOptions options;
        options.background = true;
        set_up_suite(options);
    }
};

TEST_F(OverlayOnARenderFarm, NoInstanceIsBoundToTheUpdateNotice) {
    auto instance = make();
    const auto notice = [&] {
        const auto properties = instance->param_properties("update.available");
        return properties.get_string("OfxPropLabel", 0) == "New version: 9.9.9" ||
               !properties.get_int("OfxParamPropSecret", 0);
    };
    ASSERT_EQ(instance->begin_edit(), kOfxStatOK);
    ASSERT_EQ(instance->end_edit(), kOfxStatOK);
    EXPECT_FALSE(host_->pump_until(notice, 3s));
    EXPECT_EQ(api_server_->request_count(), 0u);
}

} // namespace
} // namespace vtc::test
