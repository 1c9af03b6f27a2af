// The gauge effects' workflows through the development host and the tests' bundle: the FIT
// workflow by parameter changes and buttons (scripted dialogs), and the weather gauge fed by a
// local OpenWeather server, sharing the memory cache with every other instance.

#include <climits>

#include "tests/overlay/overlay_seams_fixture.h"

namespace vtc::test {
namespace {

using devhost::Instance;
using devhost::InstanceOptions;
using devhost::ParamAssignment;
using devhost::RenderedImage;

constexpr const char* kKey = "weather.openweather_api_key";
constexpr const char* kStatus = "weather.status";
constexpr const char* kRevision = "weather.revision";

class GaugeWorkflow : public OverlaySeamsTest {
protected:
    static std::unique_ptr<Instance> make_gauge(const char* suffix,
                                                std::vector<ParamAssignment> values = {},
                                                double frame_rate = 25) {
        InstanceOptions options;
        options.project_size = {384, 216};
        options.frame_rate = frame_rate;
        options.saved_values = std::move(values);
        OfxStatus status = kOfxStatOK;
        devhost::Plugin* plugin = binary_->find(std::string("com.vantomel.Velotrace.") + suffix);
        EXPECT_NE(plugin, nullptr);
        auto instance = plugin->create_instance(options, &status);
        EXPECT_EQ(status, kOfxStatOK);
        return instance;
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

    static bool secret(Instance& instance, const char* name) {
        return instance.param_properties(name).get_int("OfxParamPropSecret", 0) != 0;
    }
};

TEST_F(GaugeWorkflow, TheFitPathLoadsTheActivityAndReportsItsStatus) {
    auto instance = make_gauge("Speed");
    EXPECT_EQ(instance->string_value("data.status"), "No data available");
    EXPECT_GT(alpha_at(render(*instance, kTenMinutes), 0.5, 0.5), 0.5f); // the notice

    const int revision = instance->int_value("data.revision");
    ASSERT_EQ(instance->set_value("data.fit_path", sample_activity()), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.status"), "Ready: 3720.0 s");
    EXPECT_EQ(instance->int_value("data.revision"), revision + 1);
    EXPECT_FALSE(host_->persistent_message(instance->handle()));
    EXPECT_EQ(dialogs_.message_requests.size(), 1u); // the timeline colours, once
    const std::vector<float> loaded = pixels(render(*instance, kTenMinutes));

    // The same path again loads nothing and writes nothing; a reload does both.
    ASSERT_EQ(instance->set_value("data.fit_path", sample_activity()), kOfxStatOK);
    EXPECT_EQ(instance->int_value("data.revision"), revision + 1);
    ASSERT_EQ(instance->press("data.reload"), kOfxStatOK);
    EXPECT_EQ(instance->int_value("data.revision"), revision + 2);
    EXPECT_EQ(instance->string_value("data.status"), "Ready: 3720.0 s");

    // The revision wraps instead of overflowing.
    ASSERT_EQ(instance->set_value("data.revision", INT_MAX), kOfxStatOK);
    ASSERT_EQ(instance->press("data.reload"), kOfxStatOK);
    EXPECT_EQ(instance->int_value("data.revision"), 0);

    // A file that does not load: the error, the relink button and the host's warning.
    ASSERT_EQ(instance->set_value("data.fit_path", std::string("/nonexistent/activity.fit")),
              kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.status").rfind("Error: ", 0), 0u);
    EXPECT_FALSE(secret(*instance, "data.relink_fit"));
    const auto warning = host_->persistent_message(instance->handle());
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->id, "fit.load_failed");
    EXPECT_EQ(warning->text, instance->string_value("data.status"));

    // Relinking through the file dialog brings the frame back and shows no help again.
    dialogs_.file_answers.push_back(sample_activity());
    ASSERT_EQ(instance->press("data.relink_fit"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.status"), "Ready: 3720.0 s");
    EXPECT_TRUE(secret(*instance, "data.relink_fit"));
    EXPECT_FALSE(host_->persistent_message(instance->handle()));
    EXPECT_EQ(pixels(render(*instance, kTenMinutes)), loaded);
    EXPECT_EQ(dialogs_.message_requests.size(), 1u);

    // Clearing the cache drops the session until the next reload.
    ASSERT_EQ(instance->press("diagnostics.clear_cache"), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.status"), "Cache cleared. Reload to parse FIT.");
    ASSERT_TRUE(host_->persistent_message(instance->handle()));
    EXPECT_NE(pixels(render(*instance, kTenMinutes)), loaded);
    ASSERT_EQ(instance->press("data.reload"), kOfxStatOK);
    EXPECT_EQ(pixels(render(*instance, kTenMinutes)), loaded);

    // An empty path forgets the activity.
    ASSERT_EQ(instance->set_value("data.fit_path", std::string()), kOfxStatOK);
    EXPECT_EQ(instance->string_value("data.status"), "Choose a FIT file before export.");
}

TEST_F(GaugeWorkflow, NtscRatesWarnAboutDropFrame) {
    auto ntsc = make_gauge("Pace", {}, 30000.0 / 1001.0);
    ASSERT_EQ(ntsc->set_value("data.fit_path", sample_activity()), kOfxStatOK);
    EXPECT_EQ(ntsc->string_value("data.status"),
              "Warning: 29.97 fps may use Non-Drop Frame; confirm Drop Frame. Ready: 3720.0 s");
    auto near = make_gauge("Pace", {}, 29.976);
    ASSERT_EQ(near->set_value("data.fit_path", sample_activity()), kOfxStatOK);
    EXPECT_EQ(near->string_value("data.status"), "Ready: 3720.0 s");
}

TEST_F(GaugeWorkflow, TheClockZoneEnablesTheCustomOffsetOnlyWhenFixed) {
    auto clock = make_gauge("ClockTime");
    const auto enabled = [&] {
        return clock->param_properties("data.clock_utc_offset_minutes")
                   .get_int("OfxParamPropEnabled", 0) != 0;
    };
    EXPECT_FALSE(enabled());
    ASSERT_EQ(clock->set_value("data.clock_time_zone", 1), kOfxStatOK);
    EXPECT_TRUE(enabled());
    ASSERT_EQ(clock->set_value("data.clock_time_zone", 26), kOfxStatOK);
    EXPECT_FALSE(enabled());
}

TEST_F(GaugeWorkflow, TheWeatherGaugeShowsTheServersWeatherAndSharesTheCache) {
    auto instance = make_gauge("Weather", {{"data.fit_path", std::nullopt, sample_activity()},
                                           {kKey, std::nullopt, "key-A"}});
    // Built with a key and an activity: the fetch starts at once. The instance asked for a sync
    // when it was built.
    ASSERT_TRUE(instance->needs_syncing());
    ASSERT_EQ(instance->sync_private_data(), kOfxStatOK);
    ASSERT_TRUE(wait_for([&] { return weather_server_->request_count() == 1; }));
    const TestRequest request = weather_server_->requests()[0];
    EXPECT_EQ(query_value(request.target, "appid"), "key-A");
    EXPECT_EQ(query_value(request.target, "lang"), "en");
    EXPECT_EQ(query_value(request.target, "start"), std::to_string(kSampleHourStart));

    // The frame uses the records once they are there; the host is asked to sync when its main
    // loop runs the notifier, and the sync embeds them.
    ASSERT_TRUE(host_->pump_until([&] { return instance->needs_syncing(); }, 60s));
    ASSERT_EQ(instance->sync_private_data(), kOfxStatOK);
    EXPECT_FALSE(instance->string_value("data.embedded_weather").empty());

    // The status follows with the next change; the revision wraps rather than overflows.
    ASSERT_EQ(instance->set_value(kRevision, INT_MAX), kOfxStatOK);
    ASSERT_EQ(instance->set_value("style.opacity", 0.9), kOfxStatOK);
    EXPECT_EQ(instance->string_value(kStatus), "Updated: 12\u00b0C, 80%.");
    EXPECT_EQ(instance->int_value(kRevision), 0);

    // A second weather gauge of the activity is served from the memory cache, whatever its key.
    auto second = make_gauge("Weather", {{"data.fit_path", std::nullopt, sample_activity()}});
    ASSERT_EQ(second->set_value_text(kKey, "key-B"), kOfxStatOK);
    EXPECT_EQ(second->string_value(kStatus), "Loaded: 12\u00b0C, 80%.");
    EXPECT_EQ(weather_server_->request_count(), 1u);

    // A refresh asks the server again and bypasses the cache.
    weather_.temperature = 20;
    ASSERT_EQ(second->sync_private_data(), kOfxStatOK);
    ASSERT_EQ(second->press("weather.refresh"), kOfxStatOK);
    EXPECT_EQ(second->string_value(kStatus), "Updating weather...");
    ASSERT_TRUE(wait_for([&] { return weather_server_->request_count() == 2; }));
    ASSERT_TRUE(host_->pump_until([&] { return second->needs_syncing(); }, 60s));
    // The press asks for a sync at once; the answer's status shows at a change once it is in.
    EXPECT_TRUE(host_->pump_until(
        [&] {
            EXPECT_EQ(second->set_value("style.opacity", 0.8), kOfxStatOK);
            return second->string_value(kStatus) == "Updated: 20\u00b0C, 80%.";
        },
        60s))
        << second->string_value(kStatus);

    // Reloaded from the project, the records need no fetch.
    ASSERT_EQ(second->sync_private_data(), kOfxStatOK);
    auto reopened = make_gauge("Weather", second->saved_values());
    ASSERT_EQ(reopened->press("data.reload"), kOfxStatOK);
    EXPECT_EQ(reopened->string_value(kStatus), "Weather saved with project.");
    EXPECT_EQ(weather_server_->request_count(), 2u);
}

TEST_F(GaugeWorkflow, TheWeatherGaugeSaysWhatIsMissing) {
    auto instance = make_gauge("Weather");
    ASSERT_EQ(instance->press("weather.refresh"), kOfxStatOK);
    EXPECT_EQ(instance->string_value(kStatus), "Enter an OpenWeather API key.");
    ASSERT_EQ(instance->set_value_text(kKey, "key-C"), kOfxStatOK);
    EXPECT_EQ(instance->string_value(kStatus), "No data available");
    EXPECT_EQ(weather_server_->request_count(), 0u);
}

TEST_F(GaugeWorkflow, AnInstanceDestroyedDuringAFetchGetsNothing) {
    weather_.delay_ms = 600;
    auto instance = make_gauge("Weather", {{"data.fit_path", std::nullopt, sample_activity()},
                                           {kKey, std::nullopt, "key-A"}});
    ASSERT_TRUE(wait_for([&] { return weather_server_->request_count() == 1; }));
    instance.reset();
    std::this_thread::sleep_for(800ms);
    host_->pump();
    weather_.delay_ms = 0;
}

} // namespace
} // namespace vtc::test
