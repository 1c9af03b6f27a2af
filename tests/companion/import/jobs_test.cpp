// The jobs the import worker runs, against a scripted provider runtime: the pages asked for, the
// clients made at start, the failure guard and the import.

#include "companion/import/jobs.h"

#include "activity_import/common/provider_hosts.h"
#include "tests/activity_import/scripted_runtime.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vtc {
namespace {

using test::answer;
using test::ScriptedRuntime;

// A fixed today makes each page's date window the same on every run.
const ImportDay kToday = day_number(2024, 6, 15);
const std::string kToken(43, 't');

class ImportJobsTest : public ::testing::Test {
protected:
    ImportJobsTest() {
        // The COROS credential is stored before the runner is built. The status test below shows
        // that "not a token" makes the COROS client fail with coros.reconnect.
        scripted_.credentials()["coros"] = kToken;
        ImportJobServices services;
        services.runtime = scripted_.runtime();
        // Every FIT the runner hands over is recorded, and a fixed path is returned, so tests can
        // count stores and check the reported path.
        services.import_fit = [this](const activity::Bytes& fit) {
            stored_.push_back(fit);
            return std::string("/stored/activity.fit");
        };
        services.today = [] { return kToday; };
        runner_ = std::make_unique<ImportJobRunner>(std::move(services));
    }

    // Builds a job with the defaults most tests need: COROS, page 0 and today as the end day.
    std::unique_ptr<JobOutcome> run(ImportJobType type, bool coros = true, int page = 0,
                                    ImportDay end_day = kToday) {
        ImportJob job;
        job.type = type;
        job.coros = coros;
        job.page = page;
        job.end_day = end_day;
        return runner_->run(job);
    }

    ScriptedRuntime scripted_;
    std::vector<activity::Bytes> stored_;
    std::unique_ptr<ImportJobRunner> runner_;
};

// Page p ends 30p days before the end day and spans 30 days, but it never starts before today-89.
// A page wholly before that day, or an end day after today, is refused with activity.invalidDate.
TEST_F(ImportJobsTest, CorosPagesAreThirtyDayWindowsNeverBeforeTodayMinus89) {
    scripted_.set_handler(
        [](const activity::Request&) { return answer(200, R"({"activities":[]})"); });
    struct Case {
        int page;
        ImportDay end_day;
        const char* query; // empty: refused before any request
    };
    // kToday-80 is 27 March, so page 0 would start 29 days earlier, on 26 February. It is clipped
    // to 18 March, which is today-89.
    for (const Case& c : std::vector<Case>{
             {0, kToday, "activities?start=20240517&end=20240615"},
             {1, kToday, "activities?start=20240417&end=20240516"},
             {2, kToday, "activities?start=20240318&end=20240416"}, // today-89 .. today-60
             {3, kToday, ""},
             {0, kToday - 80, "activities?start=20240318&end=20240327"},
             {0, kToday + 1, ""},
         }) {
        // Counting the requests beforehand lets a refused case prove that nothing was sent.
        const std::size_t before = scripted_.requests().size();
        const auto outcome = run(ImportJobType::list, true, c.page, c.end_day);
        if (*c.query == '\0') {
            EXPECT_EQ(outcome->error_key, "activity.invalidDate") << c.page;
            EXPECT_EQ(scripted_.requests().size(), before);
            continue;
        }
        EXPECT_EQ(outcome->error_key, "") << c.page;
        ASSERT_EQ(scripted_.requests().size(), before + 1);
        const std::string& url = scripted_.requests().back().url;
        // Only the last path segment, the query, is compared, so the host and path prefix do not
        // matter.
        EXPECT_EQ(url.substr(url.rfind('/') + 1), c.query);
        EXPECT_EQ(outcome->page, c.page);
        EXPECT_EQ(outcome->end_day, c.end_day);
        EXPECT_TRUE(outcome->coros_connected);
    }
}

// A bad credential puts the COROS failure in coros_startup_error, not in error_key. The Garmin
// client starts without error, and no request is sent.
TEST_F(ImportJobsTest, TheStatusJobMakesBothClientsEachInItsOwnGuard) {
    scripted_.credentials()["coros"] = "not a token";
    const auto status = run(ImportJobType::status);
    EXPECT_EQ(status->error_key, "");
    ASSERT_TRUE(status->coros_startup_error.has_value());
    EXPECT_EQ(status->coros_startup_error->key, "coros.reconnect");
    EXPECT_FALSE(status->garmin_startup_error.has_value());
    EXPECT_FALSE(status->coros_connected);
    EXPECT_FALSE(status->garmin_connected);
    EXPECT_TRUE(scripted_.requests().empty());
    // A later COROS job tries the client again and fails the same way.
    const auto list = run(ImportJobType::list);
    // A list job makes the COROS client again, so the same failure now becomes the job's
    // error_key.
    EXPECT_EQ(list->error_key, "coros.reconnect");
    // With a good token the status job lists COROS page 0 at once.
    scripted_.credentials()["coros"] = kToken;
    ImportJobServices services;
    services.runtime = scripted_.runtime();
    services.today = [] { return kToday; };
    ImportJobRunner fresh(std::move(services));
    // The single queued answer is what the new runner's status job reads as COROS page 0.
    scripted_.push(answer(200, R"({"activities":[{"id":"a1","name":"Morning","mode":8,)"
                               R"("subMode":1,"startTime":1718430000,"distance":5000,)"
                               R"("duration":1500,"parts":[]}]})"));
    ImportJob job;
    job.type = ImportJobType::status;
    job.end_day = kToday;
    const auto listed = fresh.run(job);
    EXPECT_EQ(listed->error_key, "");
    EXPECT_TRUE(listed->coros_connected);
    ASSERT_EQ(listed->activities.size(), 1u);
    EXPECT_EQ(listed->activities[0].name, "Morning");
}

TEST_F(ImportJobsTest, FailuresBecomeTheOutcomesErrorFields) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string key;
        int status;
        std::uint32_t native;
        std::string operation;
    };
    // Each case scripts the runtime's answer to the next list job and states the error fields
    // expected. A provider status keeps its HTTP code. A runtime Error keeps its native code and
    // operation. An unsafe key becomes "activity.failed" and loses its unsafe operation but keeps
    // status 503 and code 9. A logic_error from a request becomes coros.failed with all numbers
    // zero.
    const std::vector<Case> cases = {
        {"provider status", [this] { scripted_.push(answer(429)); }, "coros.rateLimited", 429, 0,
         ""},
        {"runtime failure",
         [this] {
             scripted_.push_error(activity::Error("activity.failed", "winhttp.send", 12002));
         },
         "activity.failed", 0, 12002, "winhttp.send"},
        {"unsafe key",
         [this] {
             activity::Error odd("bad key", 503);
             odd.native_code = 9;
             odd.operation = "op with space";
             scripted_.push_error(odd);
         },
         "activity.failed", 503, 9, ""},
        {"other exception",
         [this] {
             scripted_.set_handler([](const activity::Request&) -> activity::Response {
                 throw std::logic_error("boom");
             });
         },
         "coros.failed", 0, 0, ""},
    };
    for (const Case& c : cases) {
        c.script();
        const auto outcome = run(ImportJobType::list);
        EXPECT_EQ(outcome->error_key, c.key) << c.name;
        EXPECT_EQ(outcome->error_status, c.status) << c.name;
        EXPECT_EQ(outcome->error_native_code, c.native) << c.name;
        EXPECT_EQ(outcome->error_operation, c.operation) << c.name;
        EXPECT_TRUE(outcome->activities.empty()) << c.name;
    }
    // Something that is not an import failure at all becomes "activity.failed".
    ImportJobServices services;
    services.runtime = scripted_.runtime();
    // Here the exception comes from the today service, not from a request, and bad_alloc becomes
    // "activity.failed" with status 0. Compare the logic_error above, which became coros.failed.
    services.today = []() -> ImportDay { throw std::bad_alloc(); };
    ImportJobRunner throwing(std::move(services));
    ImportJob job;
    job.type = ImportJobType::list;
    job.end_day = kToday;
    const auto outcome = throwing.run(job);
    EXPECT_EQ(outcome->error_key, "activity.failed");
    EXPECT_EQ(outcome->error_status, 0);
}

TEST_F(ImportJobsTest, AnImportDownloadsTheChosenPartAndStoresTheFitFile) {
    std::ifstream in(test::source_dir() / "tests/data/fit/walk_10min_tz.fit", std::ios::binary);
    const std::string fit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A FIT file's header alone takes at least 12 bytes, so a shorter read means the data file is
    // missing.
    ASSERT_GT(fit.size(), 12u);
    scripted_.push(answer(200, fit));
    ImportJob job;
    job.type = ImportJobType::import;
    job.activity.id = "a1";
    job.activity.mode = 8;
    job.activity.subMode = 1;
    job.activity.parts = {{0, 8, 1000, 100}, {1, 9, 2000, 200}};
    // The second part is chosen. Its own mode is 9, but the request body sends mode 8 from the
    // activity, and only the part's index, 1, is sent from the part.
    job.part = job.activity.parts[1];
    const auto outcome = runner_->run(job);
    EXPECT_EQ(outcome->error_key, "");
    EXPECT_EQ(outcome->imported_path, "/stored/activity.fit");
    ASSERT_EQ(stored_.size(), 1u);
    // The stored bytes must be exactly the downloaded body.
    EXPECT_EQ(std::string(stored_[0].begin(), stored_[0].end()), fit);
    const std::string body = test::text(scripted_.requests().back().body);
    EXPECT_EQ(body, R"({"id":"a1","mode":8,"part":1,"subMode":1})");
    // A body that is no FIT file is refused before anything is stored.
    scripted_.push(answer(200, "not a fit file at all"));
    // The text body fails the FIT check, so stored_ still holds one file.
    const auto refused = runner_->run(job);
    EXPECT_EQ(refused->error_key, "coros.invalidFit");
    EXPECT_EQ(stored_.size(), 1u);
}

TEST_F(ImportJobsTest, ADisconnectForgetsTheAuthorizationBegunBefore) {
    // Without a COROS credential, the begin job starts an authorization instead of listing.
    scripted_.credentials().erase("coros");
    scripted_.set_handler([](const activity::Request& request) {
        if (request.url.ends_with("oauth/coros/start")) {
            const std::string body = test::text(request.body);
            // The 43-character state follows the 9 characters of "\"state\":\"" in the request
            // body. It is echoed in the authorization URL, which the begin job expects to contain
            // it.
            const std::string state = body.substr(body.find("\"state\":\"") + 9, 43);
            return answer(200, R"({"requestId":")" + std::string(43, 'q') +
                                   R"(","authorizationURL":"https://)" +
                                   std::string(activity::kCorosAuthorizeHosts[0]) +
                                   R"(/oauth2/authorize?state=cr%3Avtc%3A)" + state + R"("})");
        }
        // Every other request, the disconnect's among them, reads as not linked.
        return answer(200, R"({"linked":false})");
    });
    const auto begun = run(ImportJobType::coros_begin);
    ASSERT_EQ(begun->error_key, "");
    EXPECT_EQ(begun->coros_state.size(), 43u);
    EXPECT_NE(begun->authorization_url.find(begun->coros_state), std::string::npos);
    EXPECT_EQ(run(ImportJobType::disconnect)->error_key, "");
    ImportJob complete;
    complete.type = ImportJobType::coros_complete;
    complete.end_day = kToday;
    // The callback carries the same state and requestId the start answer gave. Only the disconnect
    // in between makes it coros.invalidCallback.
    complete.callback_url = activity::coros_callback_url_with_state(begun->coros_state) +
                            "&requestId=" + std::string(43, 'q');
    EXPECT_EQ(runner_->run(complete)->error_key, "coros.invalidCallback");
}

} // namespace
} // namespace vtc
