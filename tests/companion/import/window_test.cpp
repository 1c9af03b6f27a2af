// The import window's rules through the recording UI port: which controls are enabled and shown,
// what each command hands to the worker, how outcomes are shown, the browser wait, closing and
// the answer line. The worker is a stand-in that keeps the jobs and gives back the outcomes the
// test writes.

#include "companion/import/window.h"

#include "companion/import/coros_callback.h"
#include "tests/support/fake_ui.h"

#include <gtest/gtest.h>

#include <map>

namespace vtc {
namespace {

namespace id = import_control;
using test::FakeUiSystem;
using test::FakeWindow;

// All date checks hang on this day: the end-date range starts 89 days before it, and page limits
// count back from it.
const ImportDay kWindowToday = day_number(2024, 6, 15);

// Shared between the fixture and RecordingWorker, so the test can still read it after the window
// has taken ownership of the worker. outcome is what the next take_outcome returns; reset_throws
// makes every later reset throw.
struct WorkerLog {
    std::vector<std::unique_ptr<ImportJob>> jobs;
    std::unique_ptr<JobOutcome> outcome;
    int resets = 0;
    int cancels = 0;
    int stops = 0;
    bool started = false;
    bool reset_throws = false;
};

// Records every call instead of doing work. Handed jobs are kept in order, so the last element is
// always the job the window started most recently.
class RecordingWorker final : public ImportWorker {
public:
    explicit RecordingWorker(std::shared_ptr<WorkerLog> log) : log_(std::move(log)) {}
    void start(std::shared_ptr<ui::MessageQueue>) override { log_->started = true; }
    void reset() override {
        ++log_->resets;
        // The counter rises before the throw, so a failing reset still counts.
        if (log_->reset_throws) {
            throw activity::Error("activity.failed");
        }
    }
    void cancel() noexcept override { ++log_->cancels; }
    void hand_over(std::unique_ptr<ImportJob> job) override {
        log_->jobs.push_back(std::move(job));
    }
    // Moves the stored outcome out, so a second take returns null until finish stores another.
    std::unique_ptr<JobOutcome> take_outcome() override { return std::move(log_->outcome); }
    void stop() noexcept override { ++log_->stops; }

private:
    std::shared_ptr<WorkerLog> log_;
};

// Its lifetime mirrors the window's wait: the destructor erases its state's receiver. So waits_
// holds an entry exactly while the window keeps that wait.
class RecordingWait final : public CallbackWait {
public:
    RecordingWait(std::map<std::string, Receive>& waits, std::string state)
        : waits_(waits), state_(std::move(state)) {}
    ~RecordingWait() override { waits_.erase(state_); }
    void on_readable(int) override {}
    void on_timer(int) override {}

private:
    std::map<std::string, Receive>& waits_;
    std::string state_;
};

// Sets coros_connected together with these activities; finish fills in the type, page and end day
// from the job.
JobOutcome coros_list(std::vector<activity::ActivitySummary> activities) {
    JobOutcome outcome;
    outcome.coros_connected = true;
    outcome.activities = std::move(activities);
    return outcome;
}

// Only mfa_needed, as when the account asks for a verification code.
JobOutcome code_needed() {
    JobOutcome outcome;
    outcome.mfa_needed = true;
    return outcome;
}

// A finished import: connected, with the path that becomes the answer line.
JobOutcome imported(std::string path) {
    JobOutcome outcome;
    outcome.coros_connected = true;
    outcome.imported_path = std::move(path);
    return outcome;
}

// A failure that carries only its error key.
JobOutcome failed(std::string key) {
    JobOutcome outcome;
    outcome.error_key = std::move(key);
    return outcome;
}

// Two different states of 43 characters each. The "short" state in ABrowserWaitThatCannotStart is
// refused as malformed, while these two pass.
const std::string kState(43, 'S');
const std::string kOtherState(43, 'T');

activity::ActivitySummary summary(std::string name, int parts = 0) {
    activity::ActivitySummary s;
    s.id = "id-" + name;
    s.name = std::move(name);
    s.start = 0;
    s.distance = 12345.678;
    s.duration = 3725.9;
    for (int i = 0; i < parts; ++i) {
        s.parts.push_back({i, 0, 5000.0 * (i + 1), 1500.0 * (i + 1)});
    }
    return s;
}

class ImportWindowTest : public ::testing::Test {
protected:
    // The language is a constructor argument so ImportWindowJapaneseTest can open the same window
    // in "ja".
    explicit ImportWindowTest(std::string language = "en") : language_(std::move(language)) {}

    // Every test starts with the window open and its start-up status job already handed to the
    // worker.
    void SetUp() override { make_window(); }

    // The service lambdas capture this and read the fixture flags when called. So a test can
    // change browser_starts_, listening_works_, answer_result_ or today_ after the window exists.
    void make_window() {
        ImportWindowServices services;
        services.worker = std::make_unique<RecordingWorker>(log_);
        services.open_browser = [this](const std::string& url) {
            opened_urls_.push_back(url);
            return browser_starts_;
        };
        services.listen = [this](ui::Window&, const std::string& state,
                                 CallbackWait::Receive receive) -> std::unique_ptr<CallbackWait> {
            // When listening_works_ is false, listen fails with nullptr. Otherwise the receiver is
            // stored under its state, and the returned RecordingWait removes it again when
            // destroyed.
            if (!listening_works_) {
                return nullptr;
            }
            waits_[state] = std::move(receive);
            return std::make_unique<RecordingWait>(waits_, state);
        };
        services.write_answer = [this](const std::string& path) {
            answers_.push_back(path);
            return answer_result_;
        };
        services.today = [this] { return today_; };
        state_ =
            std::make_unique<ActivityImportWindow>(ui_, window_, language_, std::move(services));
        state_->open();
    }

    // Maps an import_control id to the UI control the window created for it.
    ui::ControlId c(int control_id) const { return state_->control(control_id); }
    bool enabled(int control_id) const { return window_.is_enabled(c(control_id)); }
    bool visible(int control_id) const { return window_.is_visible(c(control_id)); }
    std::string status() const { return window_.text(c(id::status)); }
    ImportJob& last_job() { return *log_->jobs.back(); }

    // The worker finishes the job it holds with this outcome.
    void finish(JobOutcome outcome) {
        // The outcome answers the last handed job. Its type is always copied, and the page and end
        // day are copied too unless the test set them; a zero counts as unset.
        outcome.type = log_->jobs.back()->type;
        if (outcome.page == 0) {
            outcome.page = log_->jobs.back()->page;
        }
        if (outcome.end_day == 0) {
            outcome.end_day = log_->jobs.back()->end_day;
        }
        log_->outcome = std::make_unique<JobOutcome>(std::move(outcome));
        // Posting JobFinished and delivering it at once makes the window take the outcome before
        // the next line of the test runs.
        window_.fake_queue().post(std::make_unique<JobFinished>());
        window_.deliver_posted();
    }

    // The start-up job done: COROS connected with these activities.
    void start_connected(std::vector<activity::ActivitySummary> activities) {
        JobOutcome outcome;
        outcome.coros_connected = true;
        outcome.activities = std::move(activities);
        finish(std::move(outcome));
    }

    void switch_to_garmin() { window_.choose(c(id::source), 1); }

    // Builds the callback record for the state's URL and passes it, without its first 8 bytes, to
    // the receiver listening for that state. at() throws if no wait listens for it.
    bool send_callback(const std::string& state, std::uint32_t tag = kCallbackRecordTag) {
        const auto record =
            callback_record(activity::coros_callback_url_with_state(state) + "&requestId=R");
        return waits_.at(state)(tag, std::span<const std::uint8_t>(record).subspan(8));
    }

    // A COROS authorization begun and its browser wait running.
    void begin_browser_wait() {
        // The connect click hands over a coros_begin job. Finishing it with an authorization URL
        // and kState opens the browser and starts the wait.
        window_.click(c(id::connect_coros));
        JobOutcome begun;
        begun.authorization_url =
            "https://authorize.invalid/oauth2/authorize?state=cr%3Avtc%3A" + kState;
        begun.coros_state = kState;
        finish(std::move(begun));
    }

    std::string language_;
    FakeUiSystem ui_;
    FakeWindow window_;
    std::shared_ptr<WorkerLog> log_ = std::make_shared<WorkerLog>();
    std::vector<std::string> opened_urls_;
    std::map<std::string, CallbackWait::Receive> waits_;
    std::vector<std::string> answers_;
    // Defaults: the answer is written, the browser starts, listening works and today is
    // kWindowToday.
    AnswerWrite answer_result_ = AnswerWrite::written;
    bool browser_starts_ = true;
    bool listening_works_ = true;
    ImportDay today_ = kWindowToday;
    std::unique_ptr<ActivityImportWindow> state_;
};

// Right after open there is one status job for the first provider's page 0 ending today, the
// worker is started, and the working status shows.
TEST_F(ImportWindowTest, OpensBusyWithTheStatusJobAndOnlyCancelEnabled) {
    EXPECT_EQ(window_.title, "Velotrace - Import activity");
    EXPECT_TRUE(window_.shown);
    EXPECT_TRUE(log_->started);
    ASSERT_EQ(log_->jobs.size(), 1u);
    EXPECT_EQ(last_job().type, ImportJobType::status);
    EXPECT_TRUE(last_job().coros);
    EXPECT_EQ(last_job().page, 0);
    EXPECT_EQ(last_job().end_day, kWindowToday);
    EXPECT_EQ(status(), "Working…");
    // Loops over the ids from source to segment_label, relying on their being contiguous. Only
    // cancel may be enabled while the start-up job runs.
    for (int control_id = id::source; control_id <= id::segment_label; ++control_id) {
        EXPECT_EQ(enabled(control_id), control_id == id::cancel) << control_id;
    }
    // The controls as created: texts, entries' limits, the two fixed combo boxes, the date
    // choice's range and the list's columns.
    EXPECT_EQ(window_.control(c(id::source)).items, (std::vector<std::string>{"COROS", "Garmin"}));
    EXPECT_EQ(window_.control(c(id::region)).items,
              (std::vector<std::string>{"International", "China"}));
    EXPECT_EQ(window_.selection(c(id::source)), 0);
    EXPECT_EQ(window_.control(c(id::email)).spec.max_length, 512);
    EXPECT_FALSE(window_.control(c(id::email)).spec.secret);
    EXPECT_EQ(window_.control(c(id::password)).spec.max_length, 512);
    EXPECT_TRUE(window_.control(c(id::password)).spec.secret);
    EXPECT_EQ(window_.control(c(id::code)).spec.max_length, 64);
    EXPECT_TRUE(window_.control(c(id::code)).spec.secret);
    EXPECT_EQ(window_.date(c(id::end_date)), kWindowToday);
    // The date range holds 90 days, today - 89 through today.
    EXPECT_EQ(window_.control(c(id::end_date)).date_first, kWindowToday - 89);
    EXPECT_EQ(window_.control(c(id::end_date)).date_last, kWindowToday);
    EXPECT_EQ(window_.control(c(id::list)).spec.items,
              (std::vector<std::string>{"Activity", "Time", "Distance", "Duration"}));
    EXPECT_EQ(window_.text(c(id::resolve_hint)),
              "Choose an activity to apply to the Resolve effect that opened this window.");
    EXPECT_EQ(window_.text(c(id::import)), "Import");
    EXPECT_EQ(window_.text(c(id::cancel)), "Cancel");
}

TEST_F(ImportWindowTest, TheWindowFitsAndCentresInTheWorkArea) {
    // 1000 x 900 at 96 DPI in a large work area; a small one clamps both.
    EXPECT_EQ(window_.frame_changes, 1);
    FakeWindow small;
    // An 800 x 600 work area at 144 DPI: the frame fills it exactly, sits at its corner (10, 20),
    // and the minimum size shrinks to the same 800 x 600.
    small.work = ui::Rect{10, 20, 800, 600};
    small.window_dpi = 144;
    ImportWindowServices services;
    services.worker = std::make_unique<RecordingWorker>(std::make_shared<WorkerLog>());
    services.today = [] { return kWindowToday; };
    ActivityImportWindow on_small(ui_, small, "en", std::move(services));
    on_small.open();
    EXPECT_EQ(small.position.x, 10);
    EXPECT_EQ(small.position.y, 20);
    EXPECT_EQ(small.client.width + small.decoration.width, 800);
    EXPECT_EQ(small.client.height + small.decoration.height, 600);
    EXPECT_EQ(small.min_size, (ui::Size{800, 600}));
    on_small.abandon();

    FakeWindow large;
    large.work = ui::Rect{0, 0, 1920, 1040};
    ImportWindowServices more;
    more.worker = std::make_unique<RecordingWorker>(std::make_shared<WorkerLog>());
    more.today = [] { return kWindowToday; };
    ActivityImportWindow on_large(ui_, large, "en", std::move(more));
    on_large.open();
    // Centred in 1920 x 1040 gives x = (1920 - 1000) / 2 = 460 and y = (1040 - 900) / 2 = 70. The
    // minimum size at 96 DPI is 860 x 820.
    EXPECT_EQ(large.position.x, (1920 - 1000) / 2);
    EXPECT_EQ(large.position.y, (1040 - 900) / 2);
    EXPECT_EQ(large.client.width + large.decoration.width, 1000);
    EXPECT_EQ(large.min_size, (ui::Size{860, 820}));
    on_large.abandon();
}

TEST_F(ImportWindowTest, ControlStatesFollowTheProviderConnectionAndSelection) {
    // Two activities, the first with three parts and the second with one.
    start_connected({summary("Run", 3), summary("Ride", 1)});
    EXPECT_EQ(status(), "Connected");
    struct Expect {
        int control;
        bool enabled;
        bool visible;
    };
    // COROS connected, nothing selected: no import, no segments; the Garmin fields hidden.
    for (const Expect& e : std::vector<Expect>{{id::connect_coros, false, true},
                                               {id::disconnect, true, true},
                                               {id::refresh, true, true},
                                               {id::previous_page, false, true},
                                               {id::next_page, true, true},
                                               {id::import, false, true},
                                               {id::segment, false, false},
                                               {id::segment_label, true, false},
                                               {id::end_date, true, true},
                                               {id::end_date_label, true, true},
                                               {id::email, true, false},
                                               {id::password, true, false},
                                               {id::code, false, false},
                                               {id::verify, false, false},
                                               {id::region, true, false},
                                               {id::cancel, true, true}}) {
        // Next is enabled on page 0 and Previous is not. The segment label is enabled but hidden,
        // and code and verify are both disabled and hidden.
        EXPECT_EQ(enabled(e.control), e.enabled) << e.control;
        EXPECT_EQ(visible(e.control), e.visible) << e.control;
    }
    EXPECT_EQ(window_.text(c(id::provider_hint)),
              "Starts with the last 30 days up to today. Next loads older activities, up to the "
              "COROS 90-day query limit.");

    // Three parts: the segment choice shows them, the first selected.
    window_.choose(c(id::list), 0);
    EXPECT_TRUE(enabled(id::import));
    EXPECT_TRUE(visible(id::segment));
    EXPECT_TRUE(visible(id::segment_label));
    // Each label joins the part number, its distance in km with two decimals and its duration as
    // h:mm:ss. Part 2 is 10000 m and 3000 s, hence 10.00 km and 0:50:00.
    EXPECT_EQ(window_.control(c(id::segment)).items,
              (std::vector<std::string>{"Activity segment 1 · 5.00 km · 0:25:00",
                                        "Activity segment 2 · 10.00 km · 0:50:00",
                                        "Activity segment 3 · 15.00 km · 1:15:00"}));
    EXPECT_EQ(window_.selection(c(id::segment)), 0);
    // One part: no choice shown.
    window_.choose(c(id::list), 1);
    EXPECT_FALSE(visible(id::segment));
    EXPECT_TRUE(enabled(id::import));

    // Garmin, not connected: sign-in fields enabled, code only once a code is asked for.
    switch_to_garmin();
    // Switching empties the list and, with nothing connected for the second provider, shows Not
    // connected.
    EXPECT_EQ(status(), "Not connected");
    EXPECT_TRUE(window_.control(c(id::list)).rows.empty());
    for (const Expect& e : std::vector<Expect>{{id::connect_coros, false, false},
                                               {id::end_date, true, false},
                                               {id::region, true, true},
                                               {id::email, true, true},
                                               {id::password, true, true},
                                               {id::sign_in, true, true},
                                               {id::code, false, true},
                                               {id::verify, false, true},
                                               {id::disconnect, false, true},
                                               {id::refresh, false, true},
                                               {id::next_page, false, true},
                                               {id::import, false, true}}) {
        // The first provider's connect and end date are hidden. Code and verify stay visible but
        // disabled, and every list action is disabled without a connection.
        EXPECT_EQ(enabled(e.control), e.enabled) << e.control;
        EXPECT_EQ(visible(e.control), e.visible) << e.control;
    }
    // rfind from position 0 checks only that the hint starts with this text.
    EXPECT_EQ(window_.text(c(id::provider_hint)).rfind("Experimental, unofficial connection", 0),
              0u);
}

TEST_F(ImportWindowTest, CorosPagesStopAtTheNinetyDayLimitAndFollowThePickedDate) {
    start_connected({summary("Run")});
    // Page 0 ends today: the next window (today-30) is still within today-89.
    EXPECT_TRUE(enabled(id::next_page));
    EXPECT_FALSE(enabled(id::previous_page));
    window_.click(c(id::next_page));
    EXPECT_EQ(last_job().type, ImportJobType::list);
    // Next hands over a list job for page 1 with the same end day: paging counts back from the
    // picked date rather than moving it.
    EXPECT_EQ(last_job().page, 1);
    EXPECT_EQ(last_job().end_day, kWindowToday);
    finish(coros_list({summary("Older")}));
    // Next stays enabled while end_day - 30 * (page + 1) is at least today - 89. Page 2 gives
    // today - 90, one day too far.
    EXPECT_EQ(state_->page(), 1);
    EXPECT_TRUE(enabled(id::next_page)); // today - 60 >= today - 89
    EXPECT_TRUE(enabled(id::previous_page));
    window_.click(c(id::next_page));
    finish(coros_list({summary("Oldest")}));
    EXPECT_EQ(state_->page(), 2);
    EXPECT_FALSE(enabled(id::next_page)); // today - 90 < today - 89
    EXPECT_TRUE(enabled(id::previous_page));
    const std::size_t jobs = log_->jobs.size();
    window_.click(c(id::next_page));
    state_->on_command(id::next_page); // a disabled Next is dropped
    EXPECT_EQ(log_->jobs.size(), jobs);

    // Another end date: paging waits for the list of that date.
    window_.pick_date(c(id::end_date), kWindowToday - 10);
    // A new end date disables both paging buttons until Refresh lists it. That refresh asks for
    // page 0 ending on the picked day.
    EXPECT_FALSE(enabled(id::next_page));
    EXPECT_FALSE(enabled(id::previous_page));
    EXPECT_TRUE(enabled(id::refresh));
    window_.click(c(id::refresh));
    EXPECT_EQ(last_job().page, 0);
    EXPECT_EQ(last_job().end_day, kWindowToday - 10);
    finish(coros_list({summary("Run")}));
    EXPECT_TRUE(enabled(id::next_page)); // today-40 >= today-89
    // The window after next ending exactly on today-89 still counts.
    window_.pick_date(c(id::end_date), kWindowToday - 29);
    // From today - 29, page 1's next window ends at today - 29 - 60 = today - 89, the last day
    // still allowed.
    window_.click(c(id::refresh));
    finish(coros_list({summary("Run")}));
    window_.click(c(id::next_page));
    finish(coros_list({summary("Run")}));
    EXPECT_EQ(state_->page(), 1);
    EXPECT_TRUE(enabled(id::next_page)); // today-29-60 == today-89
    // A day change while the window is open leaves the picked date outside the range.
    today_ = kWindowToday + 100;
    window_.click(c(id::refresh));
    EXPECT_EQ(status(), "Choose a date within the last 90 days.");
}

TEST_F(ImportWindowTest, GarminHasANextPageOnlyAfterAFullPage) {
    // An empty outcome ends the start-up job with nothing connected.
    finish({});
    switch_to_garmin();
    // A page of 19 is taken as the last one, while a full page of 20 enables Next. The Next job
    // then asks the second provider (coros false) for page 1.
    for (const std::size_t count : {std::size_t{19}, std::size_t{20}}) {
        JobOutcome outcome;
        outcome.garmin_connected = true;
        outcome.activities.assign(count, summary("Walk"));
        window_.click(c(id::refresh));
        finish(std::move(outcome));
        EXPECT_EQ(enabled(id::next_page), count == 20) << count;
    }
    window_.click(c(id::next_page));
    EXPECT_FALSE(last_job().coros);
    EXPECT_EQ(last_job().page, 1);
}

TEST_F(ImportWindowTest, ListCellsFormatNamesTimesDistancesAndDurations) {
    // An empty name and the third name both fall back to "Activity", and a tab becomes a space.
    // Start 0 shows "Unknown time", and a negative duration is shown as 0:00:00.
    activity::ActivitySummary unnamed = summary("");
    activity::ActivitySummary tabbed = summary("Run\tA");
    tabbed.duration = -5;
    activity::ActivitySummary invalid = summary("\xC3\x28");
    start_connected({unnamed, tabbed, invalid});
    const auto& rows = window_.control(c(id::list)).rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"Activity", "Unknown time", "12.35 km", "1:02:05"}));
    EXPECT_EQ(rows[1][0], "Run A");
    EXPECT_EQ(rows[1][3], "0:00:00");
    EXPECT_EQ(rows[2][0], "Activity");
}

TEST_F(ImportWindowTest, GarminSignInTakesTheTypedSecretsOutOfTheEntriesAndAsksForTheCode) {
    finish({});
    switch_to_garmin();
    window_.choose(c(id::region), 1);
    // Region index 1 is China, which the sign-in job carries as china.
    window_.type(c(id::email), "rider@example.invalid");
    window_.type(c(id::password), "correct horse");
    window_.click(c(id::sign_in));
    EXPECT_EQ(last_job().type, ImportJobType::garmin_sign_in);
    EXPECT_EQ(last_job().email, "rider@example.invalid");
    EXPECT_EQ(last_job().password, "correct horse");
    EXPECT_TRUE(last_job().china);
    EXPECT_FALSE(last_job().coros);
    // Both secrets are cleared from the entries once the sign-in job holds them.
    EXPECT_EQ(window_.text(c(id::email)), "");
    EXPECT_EQ(window_.text(c(id::password)), "");

    // The account wants a code: the list stays empty, the code field opens.
    JobOutcome needs_code;
    needs_code.mfa_needed = true;
    needs_code.garmin_region = activity::GarminRegion::China;
    window_.choose(c(id::region), 0); // disabled while busy: nothing changes
    finish(std::move(needs_code));
    EXPECT_EQ(status(), "Verification code required");
    // The selection stays 1, matching the outcome's China region.
    EXPECT_EQ(window_.selection(c(id::region)), 1);
    EXPECT_TRUE(enabled(id::code));
    EXPECT_TRUE(enabled(id::verify));
    window_.type(c(id::code), std::string(70, '7'));
    EXPECT_EQ(window_.text(c(id::code)).size(), 64u); // the entry's limit
    // Of the 70 characters typed, the verify job carries the 64 the entry kept, and the entry is
    // emptied once the job has them.
    window_.click(c(id::verify));
    EXPECT_EQ(last_job().type, ImportJobType::garmin_verify);
    EXPECT_EQ(last_job().mfa_code, std::string(64, '7'));
    EXPECT_EQ(window_.text(c(id::code)), "");

    JobOutcome signed_in;
    signed_in.garmin_connected = true;
    signed_in.garmin_region = activity::GarminRegion::China;
    signed_in.activities = {summary("Walk")};
    finish(std::move(signed_in));
    EXPECT_EQ(status(), "Connected");
    // Once signed in, the code entry and Sign in are disabled and Disconnect is enabled.
    EXPECT_FALSE(enabled(id::code));
    EXPECT_FALSE(enabled(id::sign_in));
    EXPECT_TRUE(enabled(id::disconnect));
}

TEST_F(ImportWindowTest, AWrongCodeKeepsTheCodeFieldAndAFailureShowsItsKey) {
    finish({});
    switch_to_garmin();
    window_.type(c(id::password), "p");
    window_.click(c(id::sign_in));
    finish(code_needed());
    window_.click(c(id::verify));
    JobOutcome rejected;
    // A failure shows its localised text, then CRLF, then the key with the HTTP status and the
    // native code. A native code that was never set shows as 0.
    rejected.error_key = "garmin.mfaRejected";
    rejected.error_status = 200;
    finish(std::move(rejected));
    EXPECT_EQ(status(),
              "Garmin did not accept verification. Check the code and try again; if it still "
              "fails, sign in again.\r\n[garmin.mfaRejected; http_status=200; native_code=0]");
    // The code field stays usable so another code can be tried.
    EXPECT_TRUE(enabled(id::verify));
}

TEST_F(ImportWindowTest, AClientThatCouldNotStartShowsItsTextWheneverItsProviderIsSelected) {
    JobOutcome outcome;
    // A start-up error for the first provider is kept and shown again whenever that provider is
    // selected; meanwhile the second provider shows its own state.
    outcome.coros_startup_error = activity::Error("coros.reconnect");
    finish(std::move(outcome));
    const std::string reconnect =
        "Reconnect required\r\n[coros.reconnect; http_status=0; native_code=0]";
    EXPECT_EQ(status(), reconnect);
    switch_to_garmin();
    EXPECT_EQ(status(), "Not connected");
    window_.choose(c(id::source), 0);
    EXPECT_EQ(status(), reconnect);
}

TEST_F(ImportWindowTest, SwitchingToAConnectedProviderListsItAtOnce) {
    // With both providers connected at start, switching at once hands over a list job for page 0
    // of the second provider, the second job overall.
    JobOutcome outcome;
    outcome.coros_connected = true;
    outcome.garmin_connected = true;
    finish(std::move(outcome));
    switch_to_garmin();
    ASSERT_EQ(log_->jobs.size(), 2u);
    EXPECT_EQ(last_job().type, ImportJobType::list);
    EXPECT_FALSE(last_job().coros);
    EXPECT_EQ(last_job().page, 0);
}

TEST_F(ImportWindowTest, ImportingCarriesTheChosenSegmentAndAnswersOnce) {
    start_connected({summary("Run", 3)});
    window_.choose(c(id::list), 0);
    // Segment index 2, the third part, goes into the import job's part index.
    window_.choose(c(id::segment), 2);
    window_.click(c(id::import));
    EXPECT_EQ(last_job().type, ImportJobType::import);
    EXPECT_EQ(last_job().activity.id, "id-Run");
    EXPECT_EQ(last_job().part.index, 2);
    EXPECT_EQ(status(), "Importing FIT…");
    // On the imported outcome the path is written as the one answer, the window is destroyed, the
    // exit and quit codes are 0, and the worker is stopped.
    finish(imported("/data/ImportedActivities/{A}/activity.fit"));
    EXPECT_EQ(answers_, (std::vector<std::string>{"/data/ImportedActivities/{A}/activity.fit"}));
    EXPECT_TRUE(window_.destroyed);
    EXPECT_EQ(state_->exit_code(), 0);
    EXPECT_EQ(ui_.quit_code, 0);
    EXPECT_GE(log_->stops, 1);
}

TEST_F(ImportWindowTest, AnAnswerThatCannotBeWrittenWhole) {
    // Refused before anything was written: the window stays and says so.
    start_connected({summary("Run")});
    window_.choose(c(id::list), 0);
    // refused means nothing went out, so the window stays open with an error status and the user
    // may import again.
    answer_result_ = AnswerWrite::refused;
    window_.click(c(id::import));
    finish(imported("/x/a.fit"));
    EXPECT_FALSE(window_.destroyed);
    EXPECT_EQ(status(), "Could not save the activity securely.");
    // Part of the line went out: no second answer may follow; the mode fails.
    answer_result_ = AnswerWrite::failed;
    window_.choose(c(id::list), 0);
    window_.click(c(id::import));
    finish(imported("/x/a.fit"));
    // failed means part of the line may have gone out, so the window closes with exit and quit
    // code 2 instead of offering another answer.
    EXPECT_TRUE(window_.destroyed);
    EXPECT_EQ(state_->exit_code(), 2);
    EXPECT_EQ(ui_.quit_code, 2);
}

TEST_F(ImportWindowTest, EnterDoesNothingAndEscapeClosesAnIdleWindowWithoutAnAnswer) {
    finish({});
    // press returns true for a handled key, yet Enter starts no job and keeps the window open.
    EXPECT_TRUE(window_.press(ui::Key::enter));
    EXPECT_FALSE(window_.destroyed);
    EXPECT_EQ(log_->jobs.size(), 1u);
    // Escape on an idle window closes it with 0, writes no answer and stops the worker exactly
    // once.
    EXPECT_TRUE(window_.press(ui::Key::escape));
    EXPECT_TRUE(window_.destroyed);
    EXPECT_EQ(state_->exit_code(), 0);
    EXPECT_EQ(ui_.quit_code, 0);
    EXPECT_TRUE(answers_.empty());
    EXPECT_EQ(log_->stops, 1);
}

TEST_F(ImportWindowTest, CancelClosesAnIdleWindowWithoutAnAnswer) {
    finish({});
    // The Cancel button closes an idle window the same way Escape does.
    window_.click(c(id::cancel));
    EXPECT_TRUE(window_.destroyed);
    EXPECT_EQ(state_->exit_code(), 0);
    EXPECT_TRUE(answers_.empty());
}

TEST_F(ImportWindowTest, CancelWhileAJobRunsAbortsItAndClosesWhenItsResultArrives) {
    start_connected({summary("Run")});
    window_.type(c(id::email), "left@behind.invalid");
    window_.choose(c(id::list), 0);
    window_.click(c(id::import));
    // Cancel during the import asks the worker to cancel once, shows Cancelled., disables Cancel
    // and clears the typed email.
    window_.click(c(id::cancel));
    EXPECT_EQ(log_->cancels, 1);
    EXPECT_EQ(status(), "Cancelled.");
    EXPECT_FALSE(window_.destroyed);
    EXPECT_FALSE(enabled(id::cancel));
    EXPECT_EQ(window_.text(c(id::email)), "");
    // Further Cancel commands and a close request do not cancel again.
    state_->on_command(id::cancel);
    state_->on_close();
    EXPECT_EQ(log_->cancels, 1);
    // The cancelled download's result is not shown; the window goes.
    finish(failed("activity.cancelled"));
    // The window closes only when the cancelled job's outcome arrives, with no answer and exit
    // code 0.
    EXPECT_TRUE(window_.destroyed);
    EXPECT_TRUE(answers_.empty());
    EXPECT_EQ(state_->exit_code(), 0);
}

TEST_F(ImportWindowTest, TheBrowserWaitLeavesOnlyConnectAndCancel) {
    finish({});
    begin_browser_wait();
    EXPECT_TRUE(state_->awaiting_browser());
    EXPECT_EQ(state_->pending_state(), kState);
    EXPECT_EQ(opened_urls_.size(), 1u);
    EXPECT_EQ(status(), "Complete COROS authorization in your browser.");
    // Across source through cancel, only Connect and Cancel stay enabled during the wait, so a new
    // connect can replace it.
    for (int control_id = id::source; control_id <= id::cancel; ++control_id) {
        EXPECT_EQ(enabled(control_id), control_id == id::connect_coros || control_id == id::cancel)
            << control_id;
    }
    // A second connect replaces the wait: the first state no longer has a listener.
    window_.click(c(id::connect_coros));
    // The old wait is destroyed as soon as the new begin job is handed over, before that job's
    // outcome arrives.
    EXPECT_EQ(waits_.count(kState), 0u);
    JobOutcome again;
    again.authorization_url = "https://authorize.invalid/again";
    again.coros_state = kOtherState;
    finish(std::move(again));
    EXPECT_EQ(waits_.count(kOtherState), 1u);
    EXPECT_EQ(state_->pending_state(), kOtherState);

    // The callback of the awaited state completes the authorization.
    EXPECT_TRUE(send_callback(kOtherState));
    // Accepting the callback ends the wait and brings the window to the front once. It then hands
    // over a coros_complete job with the received URL and today's end day.
    EXPECT_FALSE(state_->awaiting_browser());
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(window_.brought_to_front, 1);
    EXPECT_EQ(last_job().type, ImportJobType::coros_complete);
    EXPECT_TRUE(last_job().coros);
    EXPECT_EQ(last_job().end_day, kWindowToday);
    EXPECT_EQ(last_job().callback_url,
              activity::coros_callback_url_with_state(kOtherState) + "&requestId=R");
    // Finishing that job with a list shows Connected.
    start_connected({summary("Run")});
    EXPECT_EQ(status(), "Connected");
}

TEST_F(ImportWindowTest, TheReceiverRefusesRecordsThatAreNotTheAwaitedCallback) {
    finish({});
    begin_browser_wait();
    // The receiver is copied out so it can be called with bad records. Each case must return false
    // and leave the wait running.
    const CallbackWait::Receive receive = waits_.at(kState);
    const std::string url = activity::coros_callback_url_with_state(kState) + "&requestId=R";
    const auto record = callback_record(url);
    // The payload is the record without its first 8 bytes, just as send_callback passes it.
    const std::vector<std::uint8_t> payload(record.begin() + 8, record.end());
    auto with = [&](auto change) {
        std::vector<std::uint8_t> bytes = payload;
        change(bytes);
        return bytes;
    };
    const std::string other = activity::coros_callback_url_with_state(kOtherState) + "&requestId=R";
    const auto other_record = callback_record(other);
    struct Case {
        const char* name;
        std::uint32_t tag;
        std::vector<std::uint8_t> bytes;
    };
    // Each case breaks one thing: a tag other than kCallbackRecordTag, an extra byte making the
    // size odd, or the last two bytes cut so no final NUL is left. Others write a NUL at byte 10,
    // send a two-byte payload, send a valid record for another state, or change the first byte so
    // the URL is no callback URL.
    const std::vector<Case> cases = {
        {"wrong tag", 0x56544344, payload},
        {"odd size", kCallbackRecordTag, with([](auto& b) { b.push_back(0); })},
        {"no final NUL", kCallbackRecordTag, with([](auto& b) { b.resize(b.size() - 2); })},
        {"embedded NUL", kCallbackRecordTag, with([](auto& b) { b[10] = 0; })},
        {"too small", kCallbackRecordTag, {0, 0}},
        {"another state", kCallbackRecordTag, {other_record.begin() + 8, other_record.end()}},
        {"not a callback URL", kCallbackRecordTag, with([](auto& b) { b[0] = 'w'; })},
    };
    for (const Case& bad : cases) {
        EXPECT_FALSE(receive(bad.tag, bad.bytes)) << bad.name;
        EXPECT_TRUE(state_->awaiting_browser()) << bad.name;
    }
    // No refused record hands over a job, so the last job is still the begin job; the untouched
    // payload is then accepted.
    EXPECT_EQ(last_job().type, ImportJobType::coros_begin);
    EXPECT_TRUE(receive(kCallbackRecordTag, payload));
}

TEST_F(ImportWindowTest, TheReceiverRefusesWhileAJobRuns) {
    finish({});
    begin_browser_wait();
    const CallbackWait::Receive receive = waits_.at(kState);
    window_.click(c(id::connect_coros)); // a new authorization begins; the old wait ends
    EXPECT_TRUE(state_->busy());
    const auto record = callback_record(activity::coros_callback_url_with_state(kState));
    // Even a record for the old state is refused while the new begin job runs, and no complete job
    // is handed over.
    EXPECT_FALSE(receive(kCallbackRecordTag, std::span<const std::uint8_t>(record).subspan(8)));
    EXPECT_EQ(last_job().type, ImportJobType::coros_begin);
}

TEST_F(ImportWindowTest, ABrowserWaitThatCannotStart) {
    finish({});
    struct Case {
        const char* name;
        std::string state;
        bool listening;
        bool browser;
        const char* status;
    };
    // Each case finishes a begin job that cannot lead to a wait: a state that is too short is
    // refused as malformed, and a failing listen or a browser that does not start gives the
    // generic failure. Afterwards no wait is open, no receiver is left and the source choice is
    // enabled again.
    for (const Case& bad : std::vector<Case>{
             {"malformed state", "short", true, true,
              "Invalid or expired authorization callback. Please connect again."},
             {"no socket", kState, false, true, "The request failed. Please try again."},
             {"no browser", kState, true, false, "The request failed. Please try again."}}) {
        listening_works_ = bad.listening;
        browser_starts_ = bad.browser;
        window_.click(c(id::connect_coros));
        JobOutcome begun;
        begun.authorization_url = "https://authorize.invalid/a";
        begun.coros_state = bad.state;
        finish(std::move(begun));
        EXPECT_EQ(status(), bad.status) << bad.name;
        EXPECT_FALSE(state_->awaiting_browser()) << bad.name;
        EXPECT_TRUE(waits_.empty()) << bad.name;
        EXPECT_TRUE(enabled(id::source)) << bad.name;
    }
}

TEST_F(ImportWindowTest, ClosingDuringTheBrowserWaitEndsIt) {
    finish({});
    begin_browser_wait();
    // Escape during the wait destroys the window, and the wait goes with it.
    window_.press(ui::Key::escape);
    EXPECT_TRUE(window_.destroyed);
    EXPECT_TRUE(waits_.empty());
}

TEST_F(ImportWindowTest, ARegionChangeClearsTheCodeButKeepsAStorageFailure) {
    finish({});
    switch_to_garmin();
    window_.type(c(id::password), "p");
    window_.click(c(id::sign_in));
    finish(code_needed());
    window_.type(c(id::password), "typed again");
    // Changing the region after a code was asked drops the code step, clears the retyped password
    // and returns to Not connected.
    window_.choose(c(id::region), 1);
    EXPECT_FALSE(enabled(id::code));
    EXPECT_EQ(window_.text(c(id::password)), "");
    EXPECT_EQ(status(), "Not connected");

    window_.click(c(id::sign_in));
    // A storage failure's status is not replaced by a later region change.
    finish(failed("garmin.storageFailed"));
    const std::string failure = status();
    window_.choose(c(id::region), 0);
    EXPECT_EQ(status(), failure);
}

TEST_F(ImportWindowTest, AResetThatFailsDropsTheJobAndShowsTheFailure) {
    finish({});
    // With reset throwing, Connect hands over no job, leaves the window idle and shows the generic
    // failure, so reset runs before the job is handed over.
    log_->reset_throws = true;
    const std::size_t jobs = log_->jobs.size();
    window_.click(c(id::connect_coros));
    EXPECT_EQ(log_->jobs.size(), jobs);
    EXPECT_FALSE(state_->busy());
    EXPECT_EQ(status(), "The request failed. Please try again.");
}

TEST_F(ImportWindowTest, TabMovesThroughTheEnabledControlsInCreationOrder) {
    start_connected({summary("Run", 3)});
    window_.choose(c(id::list), 0);
    window_.focus(c(id::source));
    std::vector<int> order;
    // Nine Tabs from source visit the eight enabled, visible controls in creation order and wrap
    // back to source. The disabled connect and previous buttons and the hidden sign-in fields are
    // skipped.
    for (int i = 0; i < 9; ++i) {
        window_.press(ui::Key::tab);
        for (int control_id = id::source; control_id <= id::segment_label; ++control_id) {
            if (window_.focused() == c(control_id)) {
                order.push_back(control_id);
            }
        }
    }
    EXPECT_EQ(order, (std::vector<int>{id::disconnect, id::end_date, id::refresh, id::next_page,
                                       id::list, id::segment, id::import, id::cancel, id::source}));
}

class ImportWindowJapaneseTest : public ImportWindowTest {
protected:
    // The same fixture, with the window opened in "ja".
    ImportWindowJapaneseTest() : ImportWindowTest("ja") {}
};

TEST_F(ImportWindowJapaneseTest, EveryTextComesFromTheWindowsLanguage) {
    EXPECT_EQ(window_.title, "Velotrace - アクティビティをインポート");
    EXPECT_EQ(status(), "処理しています…");
    // An empty list gets its own text in the window's language.
    finish(coros_list({}));
    EXPECT_EQ(status(), "この期間にアクティビティはありません。");
    // The calendar's words too, which the toolkit would take from the system's language.
    const ui::CalendarWords& calendar = window_.control(c(id::end_date)).spec.calendar;
    // months[5] is the sixth month and weekdays[0] the first weekday entry; heading is a format
    // string using %Y and %B.
    EXPECT_EQ(calendar.months[5], "6月");
    EXPECT_EQ(calendar.weekdays[0], "日");
    EXPECT_EQ(calendar.heading, "%Y年%B");
}

TEST_F(ImportWindowTest, TheLayoutStacksTheRowsAndGivesTheListTheRest) {
    finish({});
    // A client area of 984 x 861 with 20 px margins leaves 944 px of width, and rows are 10 px
    // apart.
    window_.resize_client({984, 861});
    const auto rect = [&](int control_id) { return window_.rect(c(control_id)); };
    // 20 px margins; the hint first, then the source row; the status, segment row and buttons
    // from the bottom up; the list between.
    EXPECT_EQ(rect(id::resolve_hint).x, 20);
    EXPECT_EQ(rect(id::resolve_hint).y, 20);
    EXPECT_EQ(rect(id::resolve_hint).width, 944);
    EXPECT_EQ(rect(id::source).y, rect(id::resolve_hint).bottom() + 10);
    EXPECT_EQ(rect(id::cancel).bottom(), 861 - 20);
    EXPECT_EQ(rect(id::cancel).right(), 964);
    EXPECT_EQ(rect(id::import).right(), rect(id::cancel).x - 10);
    EXPECT_EQ(rect(id::status).bottom(), rect(id::cancel).y - 10);
    EXPECT_EQ(rect(id::segment).bottom(), rect(id::status).y - 10);
    EXPECT_EQ(rect(id::list).y, rect(id::refresh).bottom() + 10);
    EXPECT_EQ(rect(id::list).bottom(), rect(id::segment).y - 10);
    // The columns take 38, 27, 17 and 18 percent of 944 with integer division, the last less 24:
    // 358, 254, 160 and 145.
    EXPECT_EQ(
        window_.control(c(id::list)).column_widths,
        (std::vector<int>{944 * 38 / 100, 944 * 27 / 100, 944 * 17 / 100, 944 * 18 / 100 - 24}));
    // Garmin's four rows push the hint and the list down.
    const int coros_list_top = rect(id::list).y;
    // Switching to the second provider shows its region, email and sign-in rows above the list, so
    // the list starts lower.
    switch_to_garmin();
    EXPECT_EQ(rect(id::email).y, rect(id::region).bottom() + 10);
    EXPECT_EQ(rect(id::sign_in).right(), 964);
    EXPECT_GT(rect(id::list).y, coros_list_top);
}

} // namespace
} // namespace vtc
