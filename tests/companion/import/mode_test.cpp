// The import mode's start and end around the window (the fake UI), and the answer line's write.

#include "companion/import/mode.h"

#include "tests/support/fake_ui.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace vtc {
namespace {

// Every job ends (cancelled) as soon as its end is delivered.
class CancelledWorker final : public ImportWorker {
public:
    // Every hook ignores its input, and take_outcome hands back a fresh outcome keyed
    // "activity.cancelled" on every call. So whichever job the window started ends as cancelled
    // once its JobFinished is delivered.
    void start(std::shared_ptr<ui::MessageQueue>) override {}
    void reset() override {}
    void cancel() noexcept override {}
    void hand_over(std::unique_ptr<ImportJob>) override {}
    std::unique_ptr<JobOutcome> take_outcome() override {
        auto outcome = std::make_unique<JobOutcome>();
        outcome->error_key = "activity.cancelled";
        return outcome;
    }
    void stop() noexcept override {}
};

// The user presses Escape; the running job's end arrives; the title is kept.
void close_at_once(test::FakeWindow& window, std::vector<std::string>& titles) {
    // The title is read before closing, so the caller's list gets one entry per run that reached
    // the window, in run order.
    titles.push_back(window.title);
    // Escape during the running start-up job only cancels it. The window waits for that job's end,
    // which the next two lines post and deliver.
    window.press(ui::Key::escape);
    window.fake_queue().post(std::make_unique<JobFinished>());
    window.deliver_posted();
}

// Each run gets a fresh environment from environment(). The fields below are what its hooks read
// and count, so a test can change them between runs.
class ImportModeTest : public ::testing::Test {
protected:
    ImportModeEnvironment environment() {
        ImportModeEnvironment e;
        e.ui = &ui_;
        // Reads env_ the way getenv would: nullptr for a name that is not in the map, else a
        // pointer into the stored string.
        e.lookup = [this](const char* name) -> const char* {
            const auto it = env_.find(name);
            return it == env_.end() ? nullptr : it->second.c_str();
        };
        e.output_is_pipe = [this] { return pipe_; };
        // Each call counts itself and builds a new CancelledWorker, so every run of the mode gets
        // its own worker and the same fixed day.
        e.make_services = [this] {
            ++services_made_;
            ImportWindowServices services;
            services.worker = std::make_unique<CancelledWorker>();
            services.today = [] { return day_number(2024, 6, 15); };
            return services;
        };
        return e;
    }

    test::FakeUiSystem ui_;
    std::map<std::string, std::string> env_;
    // True by default so the mode gets past its pipe check; RunsOnlyWithAPipeToAnswerInto sets it
    // false.
    bool pipe_ = true;
    int services_made_ = 0;
    std::vector<std::string> titles_;
};

TEST_F(ImportModeTest, RunsOnlyWithAPipeToAnswerInto) {
    // Without a pipe the mode returns 2 before it initialises the UI system or creates a window.
    pipe_ = false;
    EXPECT_EQ(run_import_mode("en", environment()), 2);
    EXPECT_FALSE(ui_.initialised);
    EXPECT_TRUE(ui_.windows.empty());
}

TEST_F(ImportModeTest, TheWindowClosedIsSuccessAndEveryStartFailureIsTwo) {
    // The first run reaches the window and ends with 0. Each later run breaks one start step in
    // turn (initialisation, window creation with error 12, the message loop, building the
    // services) and expects 2.
    ui_.during_run = [this](test::FakeWindow& window) { close_at_once(window, titles_); };
    EXPECT_EQ(run_import_mode("de", environment()), 0);
    EXPECT_EQ(titles_.size(), 1u);
    EXPECT_EQ(ui_.quit_code, 0);
    ui_.windows.clear();

    // The quit code from the first run is cleared so it cannot carry into the failure runs.
    ui_.quit_code.reset();
    ui_.can_initialise = false;
    EXPECT_EQ(run_import_mode("en", environment()), 2);
    ui_.can_initialise = true;
    ui_.create_error = 12;
    EXPECT_EQ(run_import_mode("en", environment()), 2);
    ui_.create_error = 0;
    ui_.loop_fails = true;
    ui_.windows.clear();
    EXPECT_EQ(run_import_mode("en", environment()), 2);
    ui_.loop_fails = false;
    ImportModeEnvironment broken = environment();
    // A throw from make_services is also caught by the mode and turned into 2.
    broken.make_services = []() -> ImportWindowServices { throw std::runtime_error("no folder"); };
    EXPECT_EQ(run_import_mode("en", broken), 2);
}

TEST_F(ImportModeTest, TheLanguageComesFromTheArgumentElseFromTheUsersEnvironment) {
    ui_.during_run = [this](test::FakeWindow& window) {
        close_at_once(window, titles_);
        ui_.windows.clear(); // the mode destroys the window when the loop ends
    };
    // The first run's "DE-de" argument gives the German title. The second run's empty argument
    // falls back to LANGUAGE, whose first entry picks the second title in the expected list.
    env_["LANGUAGE"] = "zh_TW:en";
    EXPECT_EQ(run_import_mode("DE-de", environment()), 0);
    EXPECT_EQ(run_import_mode("", environment()), 0);
    EXPECT_EQ(titles_, (std::vector<std::string>{"Velotrace - Aktivität importieren",
                                                 "Velotrace - 匯入活動"}));
}

} // namespace
} // namespace vtc
