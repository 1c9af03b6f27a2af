// The whole road of an activity import: the plug-in's launcher starts the companion (its
// test-only build, which plays the user) in import mode on an X server of the test's own; the
// companion signs in to fake provider services on 127.0.0.1, imports a FIT file, answers its
// path on the pipe and closes; the launcher accepts the path; and the overlay effect, loaded by
// the development host, draws the imported activity. The overlay's own import button is not
// wired yet, so the path reaches it through its FIT path parameter.

#include "plugin_services/activity_import.h"
#include "plugin_services/dialogs.h"
#include "tests/activity_import/fake_providers.h"
#include "tests/activity_import/zip_builder.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"
#include "tools/dev_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace vtc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads a whole file in binary mode; a file that cannot be opened reads as an empty string, so a
// missing log prints as nothing.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixture building a private install of the companion's test build, owner-only runtime and data
// folders, fake providers, and the script the companion follows, with scripted dialogs installed
// for the test's life.
class ImportEndToEnd : public ::testing::Test {
protected:
    ImportEndToEnd() {
        fs::create_directories(install_);
        // The launcher is given this folder and the name Velodesk, so the test build is copied in
        // under that name and made executable for its owner.
        fs::copy_file(VTC_IMPORT_TEST_PROGRAM, install_ / "Velodesk");
        fs::permissions(install_ / "Velodesk", fs::perms::owner_all);
        fs::create_directories(runtime_);
        // The runtime folder is restricted to its owner (mode 0700).
        fs::permissions(runtime_, fs::perms::owner_all);
        fs::create_directories(data_);
        fit_ = slurp(test::source_dir() / "tests/data/fit/ride_40min.fit");
        {
            std::lock_guard lock(fakes_.mutex());
            fakes_.coros.fit = fit_;
            fakes_.coros.activities =
                R"([{"id":"c-1","name":"Lunch ride","mode":2,"subMode":0,"startTime":1709280900,)"
                R"("distance":20000,"duration":2400,"parts":[]}])";
            const activity::Bytes zip =
                test::build_zip({test::zip_file("21001_ACTIVITY.fit", fit_)});
            fakes_.garmin.zip.assign(zip.begin(), zip.end());
            fakes_.garmin.mfa_users = {"rider@example.invalid"};
        }
        // The fakes' CA certificate is written to a file the script names, and each connect_to
        // entry becomes its own script line unchanged.
        const auto routing = fakes_.routing_overrides();
        std::ofstream(root_.path() / "ca.pem") << routing.ca_pem;
        // The script is line based, one key and value per line; the log path lets failing
        // assertions print the companion's log.
        script_ = "ca " + (root_.path() / "ca.pem").string() + "\n" + "request_id " +
                  std::string(43, 'q') + "\n" + "log " + log_.string() + "\n";
        for (const std::string& entry : routing.connect_to) {
            script_ += "connect_to " + entry + "\n";
        }
        // The previous dialog backend is kept so the destructor can put it back.
        previous_ = internal::set_dialog_backend(&dialogs_);
        // 10 ms ticks with at most 9000 of them let the dialogs wait up to 90 seconds for the
        // companion.
        dialogs_.tick_sleep = 10ms;
        dialogs_.max_ticks = 9000;
    }
    ~ImportEndToEnd() override { internal::set_dialog_backend(previous_); }

    // The environment is process-wide, so every variable the launcher and companion read is set
    // before the launcher runs in this process.
    ActivityImportResult import(const std::string& more_script) {
        std::ofstream(root_.path() / "script") << script_ << more_script;
        ::setenv("VTC_TEST_IMPORT_SCRIPT", (root_.path() / "script").c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        ::setenv("DISPLAY", display_.display().c_str(), 1);
        // The launcher gets the install folder, the program name and the folder imports must land
        // in.
        const ActivityImportResult result = internal::run_activity_import(
            {install_.string(), "Velodesk", imported_folder().string()});
        ::unsetenv("DISPLAY");
        return result;
    }

    // Where the companion stores imports under XDG_DATA_HOME, which import() points at data_.
    fs::path imported_folder() const {
        return data_ / "Velotrace" / "ActivityImport" / "ImportedActivities";
    }

    // The overlay effect loads the file as a host would with the FIT path set, and draws it.
    void expect_overlay_draws(const std::string& path) {
        test::TempDir settings;
        ::setenv("APPDATA", settings.path().c_str(), 1);
        devhost::Host host;
        devhost::Binary binary(host, VTC_VELOTRACE_BUNDLE);
        devhost::InstanceOptions options;
        options.project_size = {384, 216};
        // The imported path reaches the effect as the saved value of its FIT path parameter.
        options.saved_values = {{"data.fit_path", std::nullopt, path}};
        OfxStatus status = kOfxStatOK;
        auto instance = binary.plugin(0).create_instance(options, &status);
        ASSERT_EQ(status, kOfxStatOK);
        EXPECT_EQ(instance->string_value("layout.status"), "Automatic FIT field selection active.");
        EXPECT_FALSE(host.persistent_message(instance->handle()).has_value());
        devhost::RenderRequest request;
        // 600 seconds at 25 frames per second is frame 15000.
        request.time = 600.0 * 25.0; // ten minutes into the ride
        request.depth = "OfxBitDepthFloat";
        const devhost::RenderResult result = instance->render(request);
        ASSERT_EQ(result.status, kOfxStatOK);
        const devhost::RenderedImage& image = *result.image;
        // Counts pixels with non-zero alpha; more than 384 × 216 / 20 = 4147 of them, over 5 % of
        // the frame, must be drawn.
        int drawn = 0;
        for (int y = image.bounds().y1; y < image.bounds().y2; ++y) {
            for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
                drawn += image.pixel(x, y)[3] > 0.0f ? 1 : 0;
            }
        }
        EXPECT_GT(drawn, 384 * 216 / 20);
    }

    void expect_imported(const ActivityImportResult& result) {
        // On failure the companion's log is printed with the assertion.
        EXPECT_EQ(result.error, "") << slurp(log_);
        ASSERT_FALSE(result.path.empty()) << slurp(log_);
        const fs::path path = result.path;
        EXPECT_EQ(path.filename(), "activity.fit");
        EXPECT_EQ(path.parent_path().parent_path(), imported_folder());
        EXPECT_EQ(slurp(path), fit_);
        // The stored file must be readable and writable by its owner only: permission bits exactly
        // 0600.
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }

    test::VirtualDisplay display_;
    test::TempDir root_;
    fs::path install_ = root_.path() / "lib" / "velotrace";
    fs::path runtime_ = root_.path() / "run";
    fs::path data_ = root_.path() / "data";
    fs::path log_ = root_.path() / "companion.log";
    test::FakeProviders fakes_;
    std::string fit_;
    std::string script_;
    test::ScriptedDialogs dialogs_;
    platform::DialogBackend* previous_ = nullptr;
};

// Coros sign-in goes through the browser callback; both the callback process and the import mode
// must log an exit status of 0.
TEST_F(ImportEndToEnd, CorosThroughTheBrowserHandOffToTheOverlay) {
    ASSERT_FALSE(display_.display().empty()) << "Xvfb could not start";
    const ActivityImportResult result = import("provider coros\n");
    expect_imported(result);
    const std::string log = slurp(log_);
    EXPECT_NE(log.find("callback process ended with 0"), std::string::npos) << log;
    EXPECT_NE(log.find("import mode ended with 0"), std::string::npos) << log;
    {
        std::lock_guard lock(fakes_.mutex());
        // The fake recorded the link and exactly one FIT download.
        EXPECT_TRUE(fakes_.coros.linked);
        EXPECT_EQ(fakes_.coros.fit_downloads, 1);
    }
    // The session token is stored sealed, never in the clear.
    const std::string sealed = slurp(data_ / "Velotrace" / "ActivityImport" / "coros.sealed");
    EXPECT_FALSE(sealed.empty());
    {
        std::lock_guard lock(fakes_.mutex());
        EXPECT_EQ(sealed.find(fakes_.coros.token), std::string::npos);
    }
    // Nothing is left waiting in the runtime folder.
    EXPECT_TRUE(fs::is_empty(runtime_ / "velotrace"));
    expect_overlay_draws(result.path);
}

// The script supplies the email, password and verification code in place of a user; the sealed
// Garmin file must not contain the password.
TEST_F(ImportEndToEnd, GarminWithAVerificationCodeAndAZippedDownload) {
    ASSERT_FALSE(display_.display().empty()) << "Xvfb could not start";
    const ActivityImportResult result = import(
        "provider garmin\nemail rider@example.invalid\npassword correct horse\ncode 123456\n");
    expect_imported(result);
    const std::string sealed = slurp(data_ / "Velotrace" / "ActivityImport" / "garmin.sealed");
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("correct horse"), std::string::npos);
    expect_overlay_draws(result.path);
}

} // namespace
} // namespace vtc
