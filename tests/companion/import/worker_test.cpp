// The import worker's thread over the real provider runtime, against the fake provider services
// on 127.0.0.1: jobs handed over one at a time, outcomes announced on the window's queue, and
// stopping while a download is in flight.

#include "companion/import/worker.h"

#include "tests/activity_import/fake_providers.h"
#include "tests/activity_import/memory_keys.h"
#include "tests/activity_import/zip_builder.h"
#include "tests/support/fake_ui.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace vtc {
namespace {

namespace fs = std::filesystem;
using vtc::test::read_file;
using namespace std::chrono_literals;

// Reads the recorded ride FIT file from the source tree into a string, so each test can compare an
// imported file byte for byte against what the fake provider served.
std::string fixture() {
    return read_file(test::source_dir() / "tests/data/fit/ride_40min.fit");
}

// Fixture with one live worker whose provider runtime talks to the fake services and keeps its
// keys in memory. Members are built in declaration order, so temp_, fakes_ and root_ exist before
// worker_ is built from them; queue_ is only used in the constructor body.
class ImportWorkerTest : public ::testing::Test {
protected:
    // The worker gets a callable returning today's day number, the same source job() uses for
    // end_day.
    ImportWorkerTest()
        : root_(temp_.path() / "ActivityImport"),
          worker_(fakes_.runtime(root_, std::make_shared<test::MemoryKeys>()),
                  [] { return today_day_number(); }),
          queue_(std::make_shared<test::FakeMessageQueue>()) {
        // The thread runs from here on, so every test starts with a running worker that announces
        // on queue_.
        worker_.start(queue_);
    }

    // Hands the job over as the window does and waits for its outcome to be announced.
    std::unique_ptr<JobOutcome> run(std::unique_ptr<ImportJob> job) {
        // The worker is reset before each hand-over, as the stop test below also does.
        worker_.reset();
        worker_.hand_over(std::move(job));
        // Polls in 1 ms steps for up to 30 seconds, so a hung worker fails the test instead of
        // blocking it forever.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (queue_->size() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        auto announced = queue_->take();
        // The announcement only signals the end of the job; the outcome itself is taken from the
        // worker afterwards.
        EXPECT_NE(dynamic_cast<JobFinished*>(announced.get()), nullptr);
        return worker_.take_outcome();
    }

    // Defaults to a Coros job for page 0; pass false for Garmin.
    static std::unique_ptr<ImportJob> job(ImportJobType type, bool coros = true, int page = 0) {
        auto made = std::make_unique<ImportJob>();
        made->type = type;
        made->coros = coros;
        made->page = page;
        made->end_day = today_day_number();
        return made;
    }

    test::TempDir temp_;
    test::FakeProviders fakes_;
    fs::path root_;
    ThreadImportWorker worker_;
    std::shared_ptr<test::FakeMessageQueue> queue_;
};

// Drives one Coros session through four jobs on one worker: status before any link, begin,
// completion through the fake's callback, and import of the listed activity.
TEST_F(ImportWorkerTest, CorosFromTheFirstStatusToAnImportedFile) {
    const std::string fit = fixture();
    {
        // The fakes' data is shared with their server threads, so it is written under their mutex.
        std::lock_guard lock(fakes_.mutex());
        fakes_.coros.fit = fit;
        fakes_.coros.activities =
            R"([{"id":"c-1","name":"Ride","mode":2,"subMode":0,"startTime":1709280900,)"
            R"("distance":12345.678,"duration":3725.9,"parts":[]}])";
    }
    // A fresh root holds no stored sessions, so status reports neither provider connected and no
    // startup error.
    const auto status = run(job(ImportJobType::status));
    EXPECT_EQ(status->error_key, "");
    EXPECT_FALSE(status->coros_connected);
    EXPECT_FALSE(status->garmin_connected);
    EXPECT_FALSE(status->coros_startup_error.has_value());

    const auto begun = run(job(ImportJobType::coros_begin));
    ASSERT_EQ(begun->error_key, "");
    // Only the length of the state from begin is checked here.
    EXPECT_EQ(begun->coros_state.size(), 43u);
    auto complete = job(ImportJobType::coros_complete);
    complete->callback_url = fakes_.coros_callback();
    // Completing through the fake's callback both connects Coros and lists its activities in the
    // same outcome; the one entry comes from the JSON set above.
    const auto listed = run(std::move(complete));
    ASSERT_EQ(listed->error_key, "");
    EXPECT_TRUE(listed->coros_connected);
    ASSERT_EQ(listed->activities.size(), 1u);
    EXPECT_EQ(listed->activities[0].id, "c-1");

    auto import = job(ImportJobType::import);
    import->activity = listed->activities[0];
    const auto imported = run(std::move(import));
    ASSERT_EQ(imported->error_key, "");
    const fs::path path = imported->imported_path;
    // The file sits one folder below ImportedActivities, always named activity.fit, with the exact
    // bytes the fake served.
    EXPECT_EQ(path.parent_path().parent_path(), root_ / "ImportedActivities");
    EXPECT_EQ(path.filename(), "activity.fit");
    EXPECT_EQ(read_file(path), fit);
}

// Garmin for an account the fake marks as needing a verification code: sign-in, verify, a second
// page, then an import whose download is a zip.
TEST_F(ImportWorkerTest, GarminWithACodePagesOfTwentyAndAZippedDownload) {
    const std::string fit = fixture();
    // The zip holds the FIT under one entry; the import must store the entry's bytes, not the zip
    // itself.
    const activity::Bytes zip = test::build_zip({test::zip_file("21001_ACTIVITY.fit", fit)});
    {
        std::lock_guard lock(fakes_.mutex());
        fakes_.garmin.mfa_users = {"rider@example.invalid"};
        fakes_.garmin.zip.assign(zip.begin(), zip.end());
    }
    auto sign_in = job(ImportJobType::garmin_sign_in, false);
    sign_in->email = "rider@example.invalid";
    sign_in->password = "correct horse";
    const auto asked = run(std::move(sign_in));
    ASSERT_EQ(asked->error_key, "");
    // Sign-in stops at the code prompt: no connection and no listing until the code is verified.
    EXPECT_TRUE(asked->mfa_needed);
    EXPECT_FALSE(asked->garmin_connected);
    EXPECT_TRUE(asked->activities.empty());

    auto verify = job(ImportJobType::garmin_verify, false);
    verify->mfa_code = "123456";
    const auto verified = run(std::move(verify));
    ASSERT_EQ(verified->error_key, "");
    EXPECT_TRUE(verified->garmin_connected);
    // Verifying finishes the sign-in and lists the first page in the same outcome.
    ASSERT_EQ(verified->activities.size(), 1u);

    const auto second_page = run(job(ImportJobType::list, false, 1));
    EXPECT_EQ(second_page->error_key, "");
    // Pages hold 20 entries, so page 0 asks for start=0 and page 1 for start=20, both with
    // limit=20.
    std::vector<std::string> pages;
    // Collects the query string of every activity search the fake received, in arrival order.
    for (const test::TestRequest& request : fakes_.requests()) {
        if (request.target.find("/activities/search/activities") != std::string::npos) {
            pages.push_back(request.target.substr(request.target.find('?')));
        }
    }
    // The sign-in's probe, then pages 0 and 1.
    EXPECT_EQ(pages, (std::vector<std::string>{"?start=0&limit=1", "?start=0&limit=20",
                                               "?start=20&limit=20"}));

    auto import = job(ImportJobType::import, false);
    import->activity = verified->activities[0];
    const auto imported = run(std::move(import));
    ASSERT_EQ(imported->error_key, "");
    EXPECT_EQ(read_file(imported->imported_path), fit);
}

// A stop issued while the FIT download is held open by the fake must abort the job rather than
// wait for it.
TEST_F(ImportWorkerTest, StoppingDuringADownloadAbortsItAndStoresNothing) {
    {
        std::lock_guard lock(fakes_.mutex());
        fakes_.coros.fit = fixture();
        fakes_.coros.fit_delay = 600s; // a stop that waited for it would hold the test
        fakes_.coros.activities = "[]";
    }
    // Coros must be connected first so the import gets as far as the download.
    ASSERT_EQ(run(job(ImportJobType::coros_begin))->error_key, "");
    auto complete = job(ImportJobType::coros_complete);
    complete->callback_url = fakes_.coros_callback();
    ASSERT_EQ(run(std::move(complete))->error_key, "");
    auto import = job(ImportJobType::import);
    import->activity.id = "c-1";
    // Handed over directly instead of through run(), which would wait for an outcome that cannot
    // come before the 600 s delay ends.
    worker_.reset();
    worker_.hand_over(std::move(import));
    // Waits until the fake has counted the download request, so the stop lands while the request
    // is in flight and not before it starts.
    for (;;) {
        {
            std::lock_guard lock(fakes_.mutex());
            if (fakes_.coros.fit_downloads > 0) {
                break;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    // Returning at all shows the download was aborted, since the fake would otherwise hold it for
    // 600 s.
    worker_.stop();
    // The cancelled job still announced its end; nothing was stored.
    const auto outcome = worker_.take_outcome();
    // The outcome is already there right after stop, so stop waited for the job to end.
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->error_key, "activity.cancelled");
    // The folder may exist, but it must hold nothing.
    EXPECT_FALSE(fs::exists(root_ / "ImportedActivities") &&
                 !fs::is_empty(root_ / "ImportedActivities"));
    // A job handed over after the stop is never run.
    worker_.hand_over(job(ImportJobType::status));
    EXPECT_EQ(worker_.take_outcome(), nullptr);
}

} // namespace
} // namespace vtc
