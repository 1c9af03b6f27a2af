// Both providers end to end through the real runtime, against fake services on 127.0.0.1 over
// TLS: sign-in, list, download, extraction and the proven import of the FIT file.

#include "activity_import/coros/client.h"
#include "activity_import/fit/extraction.h"
#include "activity_import/fit/validation.h"
#include "activity_import/garmin/client.h"
#include "tests/activity_import/fake_providers.h"
#include "tests/activity_import/memory_keys.h"
#include "tests/activity_import/scripted_runtime.h"
#include "tests/activity_import/zip_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace vtc::activity;
using vtc::test::error_of;
namespace fs = std::filesystem;
using vtc::test::read_file;

// Reads the ride fixture from the source tree; each import's stored bytes are compared with it.
std::string fixture() {
    return read_file(vtc::test::source_dir() / "tests/data/fit/ride_40min.fit");
}

class ProvidersOverTls : public ::testing::Test {
protected:
    // keys is created in the initializer list because the body passes it to fakes.runtime. Members
    // are destroyed in reverse order, so the runtime goes before the fakes and the temporary
    // directory.
    ProvidersOverTls() : keys(std::make_shared<vtc::test::MemoryKeys>()) {
        root = temp.path() / "ActivityImport";
        runtime = fakes.runtime(root, keys);
    }

    vtc::test::TempDir temp;
    vtc::test::FakeProviders fakes;
    std::shared_ptr<vtc::test::MemoryKeys> keys;
    fs::path root;
    std::unique_ptr<WindowsRuntime> runtime;
};

TEST_F(ProvidersOverTls, CorosFromSignInToImportedFile) {
    const std::string fit = fixture();
    ASSERT_GT(fit.size(), 1000u);
    {
        // The fake services' state is changed only while holding their mutex.
        std::lock_guard lock(fakes.mutex());
        fakes.coros.fit = fit;
        fakes.coros.activities =
            R"([{"id":"c-1","name":"Ride","mode":2,"subMode":0,"startTime":1709280900,)"
            R"("distance":12345.678,"duration":3725.9,"parts":[]}])";
    }
    {
        // In this scope the first client signs in through the begin and complete pair, then is
        // destroyed.
        CorosClient coros(runtime->runtime());
        EXPECT_FALSE(coros.is_connected());
        const CorosPendingAuthorization pending = coros.begin_authorization();
        coros.complete_authorization(fakes.coros_callback(), pending);
        EXPECT_TRUE(coros.is_connected());
    }
    // A new client (the next program run) connects from the sealed credential.
    CorosClient coros(runtime->runtime());
    ASSERT_TRUE(coros.is_connected());
    // The session token must not appear in plain form in the sealed file.
    EXPECT_EQ(read_file(root / "coros.sealed").find(coros.session_token()), std::string::npos);
    const auto list = coros.list_activities("20240201", "20240301");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].distance, 12345.678);
    const Bytes body = coros.download_fit(list[0], 0);
    // import_fit stores the extracted bytes two folders below ImportedActivities, as the parent
    // check below shows.
    const fs::path stored = runtime->import_fit(extract_fit(body), core_fit_validator());
    EXPECT_EQ(read_file(stored), fit);
    EXPECT_EQ(stored.parent_path().parent_path(), root / "ImportedActivities");

    // Disconnecting removes the sealed file and unlinks the account at the fake service.
    coros.disconnect();
    EXPECT_FALSE(coros.is_connected());
    EXPECT_FALSE(fs::exists(root / "coros.sealed"));
    std::lock_guard lock(fakes.mutex());
    EXPECT_FALSE(fakes.coros.linked);
}

// Covers a wrong password, a second-factor code, a token refreshed after being revoked, a FIT file
// inside a zip beside another file, and a rate-limited list.
TEST_F(ProvidersOverTls, GarminWithACodeRefreshAndZippedDownload) {
    const std::string fit = fixture();
    const Bytes zip = vtc::test::build_zip(
        {vtc::test::zip_file("21001_ACTIVITY.fit", fit), vtc::test::zip_file("notes.txt", "x")});
    {
        std::lock_guard lock(fakes.mutex());
        fakes.garmin.mfa_users = {"rider@example.invalid"};
        fakes.garmin.zip.assign(zip.begin(), zip.end());
        fakes.garmin.refused_client_ids = {"PELTRO_HUSKAVY_QUIBEX_FYNWELZ_OT_7318X9"};
    }
    GarminClient garmin(runtime->runtime());
    EXPECT_EQ(error_of([&] {
                  garmin.sign_in("rider@example.invalid", "wrong", GarminRegion::International);
              })->key,
              "garmin.credentials");
    // sign_in returns true here because the user is in the fake's MFA list and a code is still
    // needed.
    ASSERT_TRUE(
        garmin.sign_in("rider@example.invalid", "correct horse", GarminRegion::International));
    EXPECT_EQ(error_of([&] { garmin.verify_mfa("000000"); })->key, "garmin.mfaRejected");
    garmin.verify_mfa("123456"); // the fake insists on the login's cookie
    ASSERT_TRUE(garmin.is_connected());
    EXPECT_EQ(garmin.session()->client_id, "FAKE_CLIENT");

    {
        std::lock_guard lock(fakes.mutex());
        // Changing the fake's access token makes the stored one stale, so the restored client's
        // first list needs one refresh.
        fakes.garmin.access_token = "revoked"; // the next list is refused once
    }
    GarminClient restored(runtime->runtime());
    ASSERT_TRUE(restored.is_connected());
    const auto page = restored.list_activities(0, 20);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].start, 1709280900);
    EXPECT_EQ(page[0].type_key, "cycling");
    {
        std::lock_guard lock(fakes.mutex());
        EXPECT_EQ(fakes.garmin.refreshes, 1);
    }
    // extract_fit takes the FIT entry out of the zip, and notes.txt is left out, as the byte
    // comparison shows.
    const fs::path stored = runtime->import_fit(extract_fit(restored.download_activity(page[0].id)),
                                                core_fit_validator());
    EXPECT_EQ(read_file(stored), fit);

    {
        std::lock_guard lock(fakes.mutex());
        fakes.garmin.rate_limit_lists = true;
    }
    EXPECT_EQ(error_of([&] { restored.list_activities(0, 20); })->key, "garmin.rateLimited");

    // Nothing secret travels in the clear on disk.
    const std::string sealed = read_file(root / "garmin.sealed");
    // Neither the refresh token prefix nor the password may appear in the sealed file.
    EXPECT_EQ(sealed.find("refresh-"), std::string::npos);
    EXPECT_EQ(sealed.find("correct horse"), std::string::npos);
}

// A FIT-like file that the core validator rejects makes import_fit fail with activity.invalidFit.
TEST_F(ProvidersOverTls, AFileTheCoreRefusesLeavesNoFolder) {
    {
        std::lock_guard lock(fakes.mutex());
        fakes.garmin.zip.clear();
        const Bytes zip = vtc::test::build_zip(
            {vtc::test::zip_file("bad.fit", vtc::test::fit_like("but nothing usable"))});
        fakes.garmin.zip.assign(zip.begin(), zip.end());
    }
    GarminClient garmin(runtime->runtime());
    // For a user outside the MFA list, sign_in returns false: there is no code step, and the
    // download proceeds directly.
    EXPECT_FALSE(
        garmin.sign_in("plain@example.invalid", "correct horse", GarminRegion::International));
    const Bytes fit = extract_fit(garmin.download_activity("21001"));
    EXPECT_EQ(error_of([&] { runtime->import_fit(fit, core_fit_validator()); })->key,
              "activity.invalidFit");
    // ImportedActivities exists but stays empty, so the failed import left no folder of its own.
    EXPECT_TRUE(fs::is_empty(root / "ImportedActivities"));
}

} // namespace
