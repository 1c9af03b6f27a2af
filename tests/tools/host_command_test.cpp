// The render command with the plug-in's background work: frames that wait for the fetched
// weather, and a saved project that renders the same frames once its FIT file is gone. The
// overlay is that of the tests' bundle (VelotraceSeams.ofx.bundle), its weather service routed
// to a local OpenWeather server on 127.0.0.1 (own authority, verification on). Each test uses
// an activity of its own, so that the plug-in's weather memory cache never answers for another.

#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/hosts.h"
#include "tests/overlay/overlay_seams.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_test_server.h"
#include "tools/dev_host.h"
#include "tools/host_command.h"
#include "tools/param_assignments.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vtc::devhost::ParamAssignment;

constexpr const char* kWeatherHost = "api.openweathermap.org";
// The activities' own temperatures are 17 to 27 degrees; the server's are far from them.
constexpr int kFetchedTemperature = 41;

class HostCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new vtc::test::TempDir();
        fs::create_directories(root_->path() / "appdata");
        appdata_ = new vtc::test::ScopedEnv("APPDATA", (root_->path() / "appdata").string());
        language_ = new vtc::test::ScopedEnv("VTC_RESOLVE_LANGUAGE", nullptr);
        ca_ = new vtc::test::TestCertificateAuthority();
        weather_ = new vtc::test::TlsTestServer(*ca_, {kWeatherHost});
        weather_->set_handler([](const vtc::test::TestRequest& request) {
            const std::string target = request.target;
            const auto at = target.find("start=");
            const long long start =
                at == std::string::npos ? 0 : std::atoll(target.c_str() + at + 6);
            const std::string t = std::to_string(kFetchedTemperature);
            return vtc::test::respond(
                       200, "{\"data\":[{\"dt\":" + std::to_string(start) + ",\"temp\":" + t +
                                ",\"humidity\":20,\"weather\":[{\"main\":\"Clear\"}]},{\"dt\":" +
                                std::to_string(start + 3600) + ",\"temp\":" + t +
                                ",\"humidity\":20}]}")
                .delayed(std::chrono::milliseconds(delay_ms_.load()));
        });
        // The update notice asks the API hosts; they have nothing to say.
        api_ = new vtc::test::TlsTestServer(
            *ca_, {vtc::hosts::kPrimaryApiHostUtf8, vtc::hosts::kAlternateApiHostUtf8});
        api_->set_handler([](const vtc::test::TestRequest&) { return vtc::test::respond(404); });

        // The process keeps the bundle loaded, so that the stand-ins stay for every command.
        const std::string binary = vtc::devhost::Binary::binary_path(VTC_SEAMS_BUNDLE);
        library_ = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
        const auto install = reinterpret_cast<vtc::test::InstallOverlaySeams>(
            ::dlsym(library_, vtc::test::kInstallOverlaySeams));
        ASSERT_NE(install, nullptr);
        vtc::test::OverlaySeams seams;
        seams.ca_pem = ca_->certificate_pem();
        seams.weather_connect_to = weather_->connect_to(kWeatherHost);
        seams.primary_api_connect_to = api_->connect_to(vtc::hosts::kPrimaryApiHostUtf8);
        seams.alternate_api_connect_to = api_->connect_to(vtc::hosts::kAlternateApiHostUtf8);
        install(&seams);
    }

    static void TearDownTestSuite() {
        delete api_;
        delete weather_;
        delete ca_;
        delete language_;
        delete appdata_;
        delete root_;
    }

    void SetUp() override {
        ASSERT_NE(library_, nullptr);
        delay_ms_ = 0;
    }

    // A folder of the test's own under the suite's.
    static fs::path folder(const std::string& name) {
        const fs::path path = root_->path() / name;
        fs::create_directories(path);
        return path;
    }

    static std::string activity(const char* name) {
        return (vtc::test::source_dir() / "tests/data/fit" / name).string();
    }

    // A project of the activity with automatic gauge selection off and the weather gauge on,
    // with or without a key.
    static std::vector<ParamAssignment> weather_project(const std::string& fit,
                                                        const std::string& key) {
        return {{"data.fit_path", std::nullopt, fit},
                {"layout.auto_gauge_selection", std::nullopt, "false"},
                {"gauge.weather.enabled", std::nullopt, "true"},
                {"gauge.weather.openweather_api_key", std::nullopt, key}};
    }

    static fs::path write(const fs::path& path, const std::vector<ParamAssignment>& values) {
        std::ofstream out(path, std::ios::binary);
        vtc::devhost::write_project(out, {}, values);
        return path;
    }

    static std::vector<ParamAssignment> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<ParamAssignment> values;
        std::string error;
        EXPECT_TRUE(vtc::devhost::parse_assignments(in, values, error)) << error;
        return values;
    }

    static std::string value_of(const std::vector<ParamAssignment>& values,
                                const std::string& name) {
        for (const auto& v : values) {
            if (v.name == name) {
                return v.value;
            }
        }
        ADD_FAILURE() << "no value " << name;
        return {};
    }

    // The requests the weather server received with this API key.
    static long requests_with(const std::string& key) {
        const auto all = weather_->requests();
        return std::count_if(all.begin(), all.end(), [&](const vtc::test::TestRequest& r) {
            return r.target.find("appid=" + key + "&") != std::string::npos ||
                   r.target.ends_with("appid=" + key);
        });
    }

    // The command in this process, where the bundle has its stand-ins.
    static int command(std::vector<std::string> args, std::string* messages = nullptr) {
        args.insert(args.begin(), {"render", VTC_SEAMS_BUNDLE, "--size", "384x216"});
        std::ostringstream out;
        std::ostringstream err;
        const int status = vtc::devhost::run_host_command(args, out, err);
        if (messages != nullptr) {
            *messages = err.str();
        }
        return status;
    }

    // The command in a new host process (no stand-ins, no display).
    static int new_process(const std::string& args, const fs::path& log) {
        const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(VTC_HOST_EXE) +
                                 " render " + VTC_SEAMS_BUNDLE + " --size 384x216 " + args + " >" +
                                 log.string() + " 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static inline void* library_ = nullptr;
    static inline vtc::test::TempDir* root_ = nullptr;
    static inline vtc::test::ScopedEnv* appdata_ = nullptr;
    static inline vtc::test::ScopedEnv* language_ = nullptr;
    static inline vtc::test::TestCertificateAuthority* ca_ = nullptr;
    static inline vtc::test::TlsTestServer* weather_ = nullptr;
    static inline vtc::test::TlsTestServer* api_ = nullptr;
    static inline std::atomic<int> delay_ms_{0};
};

TEST_F(HostCommand, EveryFrameShowsTheWeatherThatArrivesLate) {
    const fs::path dir = folder("late");
    const std::string fit = activity("run_1h.fit");
    // 10 s, 10 min and 50 min into the activity, at 25 fps.
    const std::vector<std::string> frames = {"--time", "250", "--time", "15000", "--time", "75000"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), frames.begin(), frames.end());
        return args;
    };

    // Without a key the gauge shows the activity's own temperature.
    write(dir / "plain.txt", weather_project(fit, ""));
    ASSERT_EQ(command(with({"--project", (dir / "plain.txt").string(), "--output",
                            (dir / "plain.png").string()})),
              0);

    // The server answers well after the instance exists; every frame waits for it.
    delay_ms_ = 600;
    write(dir / "keyed.txt", weather_project(fit, "key-late"));
    std::string messages;
    ASSERT_EQ(command(with({"--project", (dir / "keyed.txt").string(), "--wait-for",
                            "data.embedded_weather", "--output", (dir / "keyed.png").string()}),
                      &messages),
              0)
        << messages;
    EXPECT_EQ(requests_with("key-late"), 1);
    for (const char* time : {"250", "15000", "75000"}) {
        const std::string plain =
            vtc::test::read_file(dir / ("plain_" + std::string(time) + ".png"));
        const std::string keyed =
            vtc::test::read_file(dir / ("keyed_" + std::string(time) + ".png"));
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(keyed.empty());
        EXPECT_TRUE(plain != keyed) << "the frame at " << time << " lacks the fetched weather";
    }
}

TEST_F(HostCommand, AWaitThatRunsOutRendersNothing) {
    const fs::path dir = folder("bound");
    // Far longer than the bound: the command must not outwait the server (it would take ten
    // minutes).
    delay_ms_ = 600000;
    write(dir / "project.txt", weather_project(activity("walk_10min_tz.fit"), "key-slow"));
    std::string messages;
    EXPECT_EQ(command({"--project", (dir / "project.txt").string(), "--wait-for",
                       "data.embedded_weather", "--wait-timeout", "0.3", "--time", "2500",
                       "--output", (dir / "frame.png").string()},
                      &messages),
              1);
    EXPECT_NE(messages.find("velotrace-host: gave up before the frame at time 2500: after 0.3 s "
                            "parameter data.embedded_weather still holds its default"),
              std::string::npos)
        << messages;
    EXPECT_FALSE(fs::exists(dir / "frame.png"));

    EXPECT_EQ(
        command({"--wait-for", "data.no_such_value", "--output", (dir / "frame.png").string()},
                &messages),
        1);
    EXPECT_NE(messages.find("no parameter data.no_such_value to wait for"), std::string::npos);
}

TEST_F(HostCommand, ASavedProjectRendersTheSameFramesWithoutItsFitFile) {
    const fs::path dir = folder("saved");
    const fs::path fit = dir / "ride.fit";
    fs::copy_file(activity("ride_40min.fit"), fit);
    // A label a user typed over two lines, with backslashes and spaces at its ends.
    const std::string label = " Speed \\ km\n\\n C:\\new\r\n\tend\\ ";
    std::vector<ParamAssignment> project = weather_project(fit.string(), "key-saved");
    project.push_back({"gauge.speed.enabled", std::nullopt, "true"});
    project.push_back({"gauge.speed.label", std::nullopt, label});
    // Option 2 of the speed gauge's decimal places is named "1".
    project.push_back({"gauge.speed.settings.decimal_places", std::nullopt, "2", true});
    write(dir / "project.txt", project);

    delay_ms_ = 300;
    std::string messages;
    ASSERT_EQ(
        command({"--project", (dir / "project.txt").string(), "--wait-for", "data.embedded_weather",
                 "--time", "2500", "--time", "30000", "--output", (dir / "before.png").string(),
                 "--save-project", (dir / "saved.txt").string()},
                &messages),
        0)
        << messages;
    const std::vector<ParamAssignment> saved = read(dir / "saved.txt");
    EXPECT_EQ(value_of(saved, "gauge.speed.label"), label);
    EXPECT_EQ(value_of(saved, "gauge.speed.settings.decimal_places"), "2");
    const std::string weather = value_of(saved, "data.embedded_weather");
    EXPECT_EQ(weather.rfind("VTC-WEATHER-1|", 0), 0u);
    EXPECT_NE(weather.find('\n'), std::string::npos);
    EXPECT_EQ(value_of(saved, "data.embedded_fit").rfind("VTC-FIT-2|", 0), 0u);

    fs::remove(fit);
    const fs::path log = dir / "log.txt";
    ASSERT_EQ(new_process("--project " + (dir / "saved.txt").string() +
                              " --time 2500 --time 30000 --output " + (dir / "after.png").string() +
                              " --save-project " + (dir / "again.txt").string(),
                          log),
              0)
        << vtc::test::read_file(log);
    EXPECT_EQ(vtc::test::read_file(log).find("fit.load_failed"), std::string::npos);
    for (const char* time : {"2500", "30000"}) {
        const std::string before =
            vtc::test::read_file(dir / ("before_" + std::string(time) + ".png"));
        ASSERT_FALSE(before.empty());
        EXPECT_TRUE(vtc::test::read_file(dir / ("after_" + std::string(time) + ".png")) == before)
            << "the frame at " << time;
    }
    // The reopened project holds the same values, byte for byte.
    const std::vector<ParamAssignment> again = read(dir / "again.txt");
    for (const char* name :
         {"gauge.speed.label", "gauge.speed.settings.decimal_places", "data.embedded_weather",
          "data.embedded_fit", "data.embedded_fit.1", "layout.portable_snapshot"}) {
        EXPECT_EQ(value_of(again, name), value_of(saved, name)) << name;
    }

    // A save that cannot be written says so and fails the command.
    const fs::path nowhere = dir / "missing" / "saved.txt";
    EXPECT_EQ(command({"--project", (dir / "saved.txt").string(), "--output",
                       (dir / "frame.png").string(), "--save-project", nowhere.string()},
                      &messages),
              1);
    EXPECT_NE(messages.find("cannot write " + nowhere.string()), std::string::npos) << messages;
}

} // namespace
