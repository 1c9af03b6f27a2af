// The whole road of an activity import: the overlay effect's import button (the tests' overlay
// bundle, loaded by the development host) runs the plug-in's launcher, which starts the
// companion (its test-only build, which plays the user) in import mode on an X server of the
// test's own; the companion signs in to fake provider services on 127.0.0.1, imports a FIT file,
// answers its path on the pipe and closes; the launcher accepts the path and the overlay loads
// and draws the imported activity.

#include "plugin_services/activity_import.h"
#include "tests/activity_import/fake_providers.h"
#include "tests/activity_import/zip_builder.h"
#include "tests/overlay/overlay_seams.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"
#include "tools/dev_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>

namespace vtc {
namespace {

namespace fs = std::filesystem;
using vtc::test::read_file;
using namespace std::chrono_literals;

class ImportEndToEnd : public ::testing::Test {
protected:
    // The companion's install folder and the user's folders, and the overlay bundle with the
    // stand-ins that point its launcher there, once per process.
    static void SetUpTestSuite() {
        root_ = new test::TempDir();
        fs::create_directories(install());
        fs::copy_file(VTC_IMPORT_TEST_PROGRAM, install() / "Velodesk");
        fs::permissions(install() / "Velodesk", fs::perms::owner_all);
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
        fs::create_directories(imported_folder());
        ::setenv("APPDATA", (root_->path() / "appdata").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_->path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
        dialogs_ = new test::ScriptedDialogs();
        dialogs_->tick_sleep = 10ms;
        dialogs_->max_ticks = 9000;
        host_ = new devhost::Host();
        binary_ = new devhost::Binary(*host_, VTC_SEAMS_BUNDLE);
        void* library = ::dlopen(devhost::Binary::binary_path(VTC_SEAMS_BUNDLE).c_str(),
                                 RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr);
        const auto install_seams = reinterpret_cast<test::InstallOverlaySeams>(
            ::dlsym(library, test::kInstallOverlaySeams));
        ASSERT_NE(install_seams, nullptr);
        test::OverlaySeams seams;
        seams.dialogs = dialogs_;
        seams.companion =
            internal::ImportLocations{install().string(), "Velodesk", imported_folder().string()};
        install_seams(&seams);
        ::dlclose(library);
    }

    static void TearDownTestSuite() {
        delete binary_;
        delete host_;
        delete dialogs_;
        delete root_;
    }

    static fs::path install() { return root_->path() / "lib" / "velotrace"; }
    static fs::path runtime() { return root_->path() / "run"; }
    static fs::path storage() { return root_->path() / "data" / "Velotrace" / "ActivityImport"; }
    static fs::path imported_folder() { return storage() / "ImportedActivities"; }
    static fs::path log() { return root_->path() / "companion.log"; }

    void SetUp() override {
        ASSERT_NE(binary_, nullptr);
        fs::remove(storage() / "coros.sealed");
        fs::remove(storage() / "garmin.sealed");
        fs::remove(log());
        fit_ = read_file(test::source_dir() / "tests/data/fit/ride_40min.fit");
        std::lock_guard lock(fakes_.mutex());
        fakes_.coros.fit = fit_;
        fakes_.coros.activities =
            R"([{"id":"c-1","name":"Lunch ride","mode":2,"subMode":0,"startTime":1709280900,)"
            R"("distance":20000,"duration":2400,"parts":[]}])";
        const activity::Bytes zip = test::build_zip({test::zip_file("21001_ACTIVITY.fit", fit_)});
        fakes_.garmin.zip.assign(zip.begin(), zip.end());
        fakes_.garmin.mfa_users = {"rider@example.invalid"};
    }

    // Presses the overlay's import button with the companion playing this script.
    std::unique_ptr<devhost::Instance> import_through_the_overlay(const std::string& provider) {
        const auto routing = fakes_.routing_overrides();
        std::ofstream(root_->path() / "ca.pem") << routing.ca_pem;
        std::string script = "ca " + (root_->path() / "ca.pem").string() + "\nrequest_id " +
                             std::string(43, 'q') + "\nlog " + log().string() + "\n" + provider;
        for (const std::string& entry : routing.connect_to) {
            script += "connect_to " + entry + "\n";
        }
        std::ofstream(root_->path() / "script") << script;
        ::setenv("VTC_TEST_IMPORT_SCRIPT", (root_->path() / "script").c_str(), 1);
        devhost::InstanceOptions options;
        options.project_size = {384, 216};
        OfxStatus status = kOfxStatOK;
        auto instance = binary_->plugin(0).create_instance(options, &status);
        EXPECT_EQ(status, kOfxStatOK);
        ::setenv("DISPLAY", display_.display().c_str(), 1);
        EXPECT_EQ(instance->press("data.import_activity"), kOfxStatOK);
        ::unsetenv("DISPLAY");
        return instance;
    }

    // The imported file: a private copy of the ride in its own folder under the import folder,
    // which the overlay loaded and draws.
    void expect_loaded(devhost::Instance& instance) {
        EXPECT_TRUE(host_->messages().empty()) << read_file(log());
        const fs::path path = instance.string_value("data.fit_path");
        ASSERT_FALSE(path.empty()) << read_file(log());
        EXPECT_EQ(path.filename(), "activity.fit");
        EXPECT_EQ(path.parent_path().parent_path(), imported_folder());
        EXPECT_EQ(read_file(path), fit_);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(instance.string_value("data.status").rfind("Ready: ", 0), 0u)
            << instance.string_value("data.status");
        devhost::RenderRequest request;
        request.time = 600.0 * 25.0; // ten minutes into the ride
        const devhost::RenderResult result = instance.render(request);
        ASSERT_EQ(result.status, kOfxStatOK);
        const devhost::RenderedImage& image = *result.image;
        int drawn = 0;
        for (int y = image.bounds().y1; y < image.bounds().y2; ++y) {
            for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
                drawn += image.pixel(x, y)[3] > 0.0f ? 1 : 0;
            }
        }
        EXPECT_GT(drawn, 384 * 216 / 20);
    }

    static inline test::TempDir* root_ = nullptr;
    static inline test::ScriptedDialogs* dialogs_ = nullptr;
    static inline devhost::Host* host_ = nullptr;
    static inline devhost::Binary* binary_ = nullptr;
    test::VirtualDisplay display_;
    test::FakeProviders fakes_;
    std::string fit_;
};

TEST_F(ImportEndToEnd, CorosThroughTheBrowserHandOffToTheOverlay) {
    ASSERT_FALSE(display_.display().empty()) << "Xvfb could not start";
    const auto instance = import_through_the_overlay("provider coros\n");
    expect_loaded(*instance);
    const std::string companion = read_file(log());
    EXPECT_NE(companion.find("callback process ended with 0"), std::string::npos) << companion;
    EXPECT_NE(companion.find("import mode ended with 0"), std::string::npos) << companion;
    {
        std::lock_guard lock(fakes_.mutex());
        EXPECT_TRUE(fakes_.coros.linked);
        EXPECT_EQ(fakes_.coros.fit_downloads, 1);
        // The session token is stored sealed, never in the clear.
        const std::string sealed = read_file(storage() / "coros.sealed");
        EXPECT_FALSE(sealed.empty());
        EXPECT_EQ(sealed.find(fakes_.coros.token), std::string::npos);
    }
    // Nothing is left waiting in the runtime folder.
    EXPECT_TRUE(fs::is_empty(runtime() / "velotrace"));
}

TEST_F(ImportEndToEnd, GarminWithAVerificationCodeAndAZippedDownload) {
    ASSERT_FALSE(display_.display().empty()) << "Xvfb could not start";
    const auto instance = import_through_the_overlay(
        "provider garmin\nemail rider@example.invalid\npassword correct horse\ncode 123456\n");
    expect_loaded(*instance);
    const std::string sealed = read_file(storage() / "garmin.sealed");
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("correct horse"), std::string::npos);
}

} // namespace
} // namespace vtc
