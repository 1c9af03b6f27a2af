#pragma once

// The overlay of the tests' bundle (VelotraceSeams.ofx.bundle) loaded by the development host,
// with scripted dialogs, a local OpenWeather server and a local update-manifest server on
// 127.0.0.1, a record of the diagnostics reports it files, and per-user files in a private
// folder.

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/hosts.h"
#include "tests/net/manifest_text.h"
#include "tests/overlay/overlay_seams.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_test_server.h"
#include "tools/dev_host.h"

namespace vtc::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Host frames at 25 fps.
inline constexpr double kTenMinutes = 600.0 * 25.0;
// The sample activity (run_1h.fit) starts at 05:30 UTC on 2024-05-18 (Unix 1716010200): its
// weather hour starts at 05:00, half an hour before the first position fix.
inline constexpr long long kSampleHourStart = 1716008400;
inline constexpr const char* kWeatherKeyParam = "gauge.weather.openweather_api_key";
inline constexpr const char* kWeatherStatusParam = "gauge.weather.status";
inline constexpr const char* kWeatherHost = "api.openweathermap.org";

// What the local OpenWeather server answers: two hourly records from the requested hour, the
// first with these values and the next with two degrees more and ten percent less; or, with
// `no_records`, a timeline without any record.
struct WeatherAnswer {
    std::atomic<int> temperature{12};
    std::atomic<int> humidity{80};
    std::atomic<int> delay_ms{0};
    std::atomic<int> status{200};
    std::atomic<bool> no_records{false};
    // While set, the server holds every answer back, so a test decides when it arrives
    // however slowly the machine runs.
    std::atomic<bool> held{false};
    std::atomic<int> answered{0};
};

inline std::string query_value(const std::string& target, const std::string& name) {
    const std::string key = name + "=";
    std::size_t at = target.find("?" + key);
    if (at == std::string::npos) {
        at = target.find("&" + key);
    }
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t begin = at + 1 + key.size();
    return target.substr(begin, target.find('&', begin) - begin);
}

class OverlaySeamsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_up_suite({}); }

    // The suite's host is made with `options` (a render-farm host, for instance).
    static void set_up_suite(const devhost::HostOptions& options) {
        root_ = new TempDir();
        use_fresh_appdata();
        ::unsetenv("VTC_RESOLVE_LANGUAGE");
        ca_ = new TestCertificateAuthority();
        weather_server_ = new TlsTestServer(*ca_, {kWeatherHost});
        weather_server_->set_handler([](const TestRequest& request) {
            for (int i = 0; weather_.held.load() && i < 6000; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            const long long start = std::stoll("0" + query_value(request.target, "start"));
            const int t = weather_.temperature.load();
            const int h = weather_.humidity.load();
            const std::string body =
                weather_.no_records.load()
                    ? std::string("{\"data\":[]}")
                    : "{\"data\":[{\"dt\":" + std::to_string(start) +
                          ",\"temp\":" + std::to_string(t) + ",\"humidity\":" + std::to_string(h) +
                          ",\"weather\":[{\"main\":\"Clouds\"}]},{\"dt\":" +
                          std::to_string(start + 3600) + ",\"temp\":" + std::to_string(t + 2) +
                          ",\"humidity\":" + std::to_string(h - 10) + "}]}";
            weather_.answered.fetch_add(1);
            return respond(weather_.status.load(), body)
                .delayed(std::chrono::milliseconds(weather_.delay_ms.load()));
        });
        api_server_ =
            new TlsTestServer(*ca_, {hosts::kPrimaryApiHostUtf8, hosts::kAlternateApiHostUtf8});
        api_server_->set_handler([](const TestRequest&) {
            return respond(200, manifest_json(manifest_members("9.9.9", 209912311)));
        });
        host_ = new devhost::Host(options);
        binary_ = new devhost::Binary(*host_, VTC_SEAMS_BUNDLE);
        install_seams(companion_locations());
    }

    static void TearDownTestSuite() {
        delete binary_;
        delete host_;
        delete api_server_;
        delete weather_server_;
        delete ca_;
        delete root_;
        binary_ = nullptr;
    }

    // A suite whose set-up failed must fail every test, not skip it. Each test starts as in a
    // process of its own: what an earlier one left in the weather server, the dialogs, the
    // per-user files, the companion's folders or the bundle's weather cache is gone. The update
    // check stays the process's one check, as in a host.
    void SetUp() override {
        ASSERT_TRUE(seams_installed_) << "the overlay bundle was not set up";
        reset_overlay_state_();
        reports();
        host_->clear_messages();
        dialogs_ = ScriptedDialogs();
        weather_.temperature = 12;
        weather_.humidity = 80;
        weather_.delay_ms = 0;
        weather_.status = 200;
        weather_.no_records = false;
        weather_.held = false;
        weather_.answered = 0;
        weather_server_->forget_requests();
        for (const char* folder : {"lib", "data"}) {
            fs::remove_all(root_->path() / folder);
        }
        use_fresh_appdata();
    }

    // The process's update check may still be writing its cache into the last test's per-user
    // folder, so a test gets a new one instead of emptying that one under it.
    static void use_fresh_appdata() {
        appdata_ = root_->path() / ("appdata-" + std::to_string(++appdata_count_));
        fs::create_directories(appdata_);
        ::setenv("APPDATA", appdata_.c_str(), 1);
    }
    static const fs::path& appdata() { return appdata_; }
    // The host keeps given-back images for the next render, as hosts do; a test starts from
    // cleared ones.
    void TearDown() override {
        images_.clear();
        host_->drop_kept_images();
    }

    // The companion program's place: a private install folder and imported-activities folder.
    static internal::ImportLocations companion_locations() {
        return {(root_->path() / "lib" / "velotrace").string(), "Velodesk",
                (root_->path() / "data" / "ImportedActivities").string()};
    }

    static void install_seams(std::optional<internal::ImportLocations> companion) {
        const std::string binary = devhost::Binary::binary_path(VTC_SEAMS_BUNDLE);
        void* library = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr);
        const auto install =
            reinterpret_cast<InstallOverlaySeams>(::dlsym(library, kInstallOverlaySeams));
        ASSERT_NE(install, nullptr);
        take_reports_ = reinterpret_cast<TakeOverlayReports>(::dlsym(library, kTakeOverlayReports));
        ASSERT_NE(take_reports_, nullptr);
        reset_overlay_state_ =
            reinterpret_cast<ResetOverlayState>(::dlsym(library, kResetOverlayState));
        ASSERT_NE(reset_overlay_state_, nullptr);
        OverlaySeams seams;
        seams.dialogs = &dialogs_;
        seams.ca_pem = ca_->certificate_pem();
        seams.weather_connect_to = weather_server_->connect_to(kWeatherHost);
        seams.primary_api_connect_to = api_server_->connect_to(hosts::kPrimaryApiHostUtf8);
        seams.alternate_api_connect_to = api_server_->connect_to(hosts::kAlternateApiHostUtf8);
        seams.companion = std::move(companion);
        install(&seams);
        ::dlclose(library);
        seams_installed_ = true;
    }

    static devhost::Plugin& overlay() { return binary_->plugin(0); }

    static std::string sample_activity(const char* name = "run_1h.fit") {
        return (source_dir() / "tests/data/fit" / name).string();
    }

    static std::unique_ptr<devhost::Instance>
    make(std::vector<devhost::ParamAssignment> values = {},
         std::vector<devhost::RefusedWrite> refused = {}, OfxStatus expected = kOfxStatOK) {
        devhost::InstanceOptions options;
        options.project_size = {384, 216};
        options.refused_writes = std::move(refused);
        return make_with(options, std::move(values), expected);
    }

    // An instance in a project of the host's choosing (size, frame rates, pixel aspect ratio).
    static std::unique_ptr<devhost::Instance>
    make_with(devhost::InstanceOptions options, std::vector<devhost::ParamAssignment> values = {},
              OfxStatus expected = kOfxStatOK) {
        options.saved_values = std::move(values);
        OfxStatus status = kOfxStatOK;
        auto instance = overlay().create_instance(options, &status);
        EXPECT_EQ(status, expected);
        return instance;
    }

    // The diagnostics reports filed since the last call, oldest first.
    static std::vector<DiagnosticReport> reports() {
        std::vector<DiagnosticReport> out(64);
        out.resize(std::min<std::size_t>(take_reports_(out.data(), out.size()), out.size()));
        return out;
    }

    // A render of a window (the whole frame when empty) at a host time.
    static const devhost::RenderedImage& render(devhost::Instance& instance, double time,
                                                OfxRectI window = {0, 0, 0, 0}) {
        devhost::RenderRequest request;
        request.time = time;
        request.window = window;
        devhost::RenderResult result = instance.render(request);
        EXPECT_EQ(result.status, kOfxStatOK);
        images_.push_back(result.image);
        return *result.image;
    }

    // Alpha at a point given as fractions of the frame, y from the top.
    static float alpha_at(const devhost::RenderedImage& image, double fx, double fy) {
        const int x = image.bounds().x1 + static_cast<int>(fx * image.width());
        const int y = image.bounds().y2 - 1 - static_cast<int>(fy * image.height());
        return image.pixel(x, y)[3];
    }

    // Waits without pumping the host's main loop.
    static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return done();
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    static std::vector<std::string> message_ids() {
        std::vector<std::string> ids;
        for (const auto& m : host_->messages()) {
            ids.push_back(m.id);
        }
        return ids;
    }

    static inline bool seams_installed_ = false;
    static inline TakeOverlayReports take_reports_ = nullptr;
    static inline ResetOverlayState reset_overlay_state_ = nullptr;
    static inline TempDir* root_ = nullptr;
    static inline fs::path appdata_;
    static inline int appdata_count_ = 0;
    static inline TestCertificateAuthority* ca_ = nullptr;
    static inline TlsTestServer* weather_server_ = nullptr;
    static inline TlsTestServer* api_server_ = nullptr;
    static inline WeatherAnswer weather_;
    static inline ScriptedDialogs dialogs_;
    static inline devhost::Host* host_ = nullptr;
    static inline devhost::Binary* binary_ = nullptr;
    static inline std::vector<std::shared_ptr<devhost::RenderedImage>> images_;
};

} // namespace vtc::test
