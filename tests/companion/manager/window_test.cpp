// The main window through the fake UI port, with a controller the test drives: which texts,
// which controls, when it asks, installs, starts the helper or closes.

#include "companion/manager/window.h"

#include "tests/support/fake_ui.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc;
using test::FakeControl;
using test::FakeUiSystem;
using test::FakeWindow;
using row = vtc::ManagerText;

// The build number that offered_release() carries; open() can pass it as the attempted build, and
// the status texts below show it as "(Build 202612011)".
constexpr std::int32_t kOfferedBuild = 202612011;

// A scripted controller. Each accepted start() and the first stop() raise current_generation, and
// finish() and progress() stamp every event with the current value, so an event stamped lower than
// the window's view of generation() counts as stale. Tests flip refuse and running directly to
// force refusals.
class FakeController final : public UpdateController {
public:
    explicit FakeController(std::shared_ptr<WindowsUpdateEventSink> s) : sink(std::move(s)) {}

    // Every call is counted, refused ones included, so checks tells how often the window asked
    // rather than how often a run began.
    bool check() override {
        ++checks;
        return start();
    }
    // The release is recorded before start() decides, so installs grows even when the start is
    // refused.
    bool install(WindowsUpdateRelease release) override {
        installs.push_back(release);
        return start();
    }
    void cancel() override { ++cancels; }
    // stop() raises the generation only on its first call. Repeated stops change nothing, and
    // nothing can start afterwards, because start() refuses once stopped is set.
    void stop() override {
        if (!stopped) {
            stopped = true;
            ++current_generation;
        }
    }
    std::uint64_t generation() const override { return current_generation; }
    bool is_stopped() const override { return stopped; }
    bool is_busy() const override { return running; }

    // Publishes as a worker would: the final event ends the run.
    bool finish(WindowsUpdateEvent event) {
        // running is cleared before publishing. When the window handles this final event, the
        // controller is already idle, so an install begun from the question it raises can start.
        running = false;
        event.generation = current_generation;
        return sink->publish(std::move(event));
    }
    bool progress(WindowsUpdateEvent event) {
        // progress() leaves running set: only finish() ends a run.
        event.is_progress = true;
        event.generation = current_generation;
        return sink->publish(std::move(event));
    }

    // The window's end of the event queue. publish() returns false once the window has closed it,
    // as ClosingDuringARun checks.
    std::shared_ptr<WindowsUpdateEventSink> sink;
    // When set, start() fails without touching running or the generation.
    bool refuse = false;
    bool running = false;
    bool stopped = false;
    std::uint64_t current_generation = 0;
    int checks = 0;
    int cancels = 0;
    std::vector<WindowsUpdateRelease> installs;

private:
    // A start is refused while refused, busy or stopped. Otherwise it marks the run and advances
    // the generation: the quiet check at open takes it from 0 to 1, and a later manual check takes
    // it to 2.
    bool start() {
        if (refuse || running || stopped) {
            return false;
        }
        running = true;
        ++current_generation;
        return true;
    }
};

// Size 30,000,000 bytes matches the 30.0 MB total in the download text. Passing empty notes gives
// an offer with nothing to ask about, as ManualCheckShowsEachStatus relies on.
WindowsUpdateRelease offered_release(std::string notes = "Faster maps.") {
    WindowsUpdateRelease release;
    release.version = "1.2.3";
    release.build = kOfferedBuild;
    release.package_size = 30'000'000;
    release.release_notes = std::move(notes);
    return release;
}

// The release defaults to empty for statuses that carry none.
WindowsUpdateEvent check_result(WindowsUpdateCheckStatus status,
                                WindowsUpdateRelease release = {}) {
    WindowsUpdateEvent event;
    event.status = status;
    event.release = std::move(release);
    return event;
}

// install_attempt marks the end of an install run rather than a check. A staged result has a
// non-null prepared, which the helper launcher in open() expects. An unstaged one leaves it empty,
// and the window shows install_failed.
WindowsUpdateEvent install_result(WindowsUpdateCheckStatus status, WindowsUpdateRelease release,
                                  bool staged) {
    WindowsUpdateEvent event = check_result(status, std::move(release));
    event.install_attempt = true;
    if (staged) {
        // The window only hands the staged installation on; its contents are not its concern.
        static int staged_stand_in = 0;
        // Aliasing constructor: the control block owns the new int while the stored pointer is the
        // address of the static. The window only passes it to the launcher, which checks it
        // against null.
        event.prepared = std::shared_ptr<WindowsPreparedUpdate>(
            std::make_shared<int>(0), reinterpret_cast<WindowsPreparedUpdate*>(&staged_stand_in));
    }
    return event;
}

// In the tests, a zero total with the Checking or Verifying phase turns the bar into a marquee,
// while Downloading with a total gives a percentage.
WindowsUpdateEvent progress_event(std::int32_t phase, std::uint64_t done, std::uint64_t total) {
    WindowsUpdateEvent event;
    event.progress = {phase, done, total};
    return event;
}

class ManagerWindowTest : public testing::Test {
protected:
    FakeUiSystem system;
    FakeWindow window;
    // Set inside make_controller. The ManagerWindow in state owns the object, so this raw pointer
    // is valid only while state lives.
    FakeController* controller = nullptr;
    std::string language_tag;
    // Read on every call of is_resolve_running, so a test can change it between steps.
    bool resolve_running = false;
    // The launcher's answer. False means the helper did not start, and the window stays open.
    bool helper_starts = true;
    int helper_launches = 0;
    std::unique_ptr<ManagerWindow> state;

    // create() is what builds the controls and starts the quiet check. After open() returns,
    // controller points at a running check, and ids() is valid.
    void open(UiLanguage language = kUiEnglish, std::int32_t attempted_build = 0) {
        ManagerServices services;
        services.make_controller = [this](std::string_view tag,
                                          std::shared_ptr<WindowsUpdateEventSink> sink) {
            language_tag = std::string(tag);
            auto made = std::make_unique<FakeController>(std::move(sink));
            controller = made.get();
            return std::unique_ptr<UpdateController>(std::move(made));
        };
        services.is_resolve_running = [this] { return resolve_running; };
        services.launch_update_helper = [this](const std::shared_ptr<WindowsPreparedUpdate>& p) {
            EXPECT_NE(p, nullptr);
            ++helper_launches;
            return helper_starts;
        };
        // The second argument is the language and the build just attempted. Zero means none.
        state = ManagerWindow::attach(system, window, {language, attempted_build}, services);
        ASSERT_NE(state, nullptr);
        state->create();
    }

    const ManagerWindow::Controls& ids() const { return state->controls(); }
    FakeControl& status() { return window.control(ids().status_label); }
    FakeControl& check_button() { return window.control(ids().check_button); }
    FakeControl& cancel_button() { return window.control(ids().cancel_button); }
    FakeControl& close_button() { return window.control(ids().close_button); }
    FakeControl& bar() { return window.control(ids().progress_bar); }
    // Always the English table, so only tests that open in English (the default) compare against
    // it.
    std::string text(ManagerText r) const {
        return std::string(manager_window_strings(kUiEnglish)[r]);
    }

    // The quiet check that the window starts when it opens, ended with this result.
    void finish_first_check(WindowsUpdateEvent event) {
        ASSERT_TRUE(controller->running);
        controller->finish(std::move(event));
        window.deliver_posted();
    }
    // A check (the first quiet one, or a manual one), a Yes to the question, the install run.
    void start_install() {
        if (!controller->running) {
            window.click(ids().check_button);
        }
        const std::size_t before = controller->installs.size();
        window.answers.push_back(true);
        controller->finish(
            check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
        window.deliver_posted();
        ASSERT_EQ(controller->installs.size(), before + 1);
    }
};

// The language tag "ja" reaches make_controller. The build label joins the localized prefix with
// the running build. The pixel sizes match the 145 %, 118 % and 100 % steps of create_ui_font for
// a 12 px message font.
TEST_F(ManagerWindowTest, OpensWithItsControlsTimerAndAQuietCheck) {
    open(kUiJapanese);
    EXPECT_EQ(window.title, std::string(manager_window_strings(kUiJapanese)[row::title]));
    EXPECT_EQ(language_tag, "ja");
    EXPECT_EQ(window.control(ids().product_label).text, "Velotrace");
    EXPECT_EQ(window.control(ids().build_label).text,
              std::string(manager_window_strings(kUiJapanese)[row::build_prefix]) + "202611281");
    EXPECT_EQ(window.control(ids().build_label).spec.text_colour, ui::ColourRole::gray_text);
    EXPECT_EQ(window.control(ids().status_label).spec.background, ui::ColourRole::button_face);
    EXPECT_EQ(status().spec.wrap, ui::WrapPolicy::words_and_ideographs);
    EXPECT_FALSE(bar().visible);
    EXPECT_FALSE(cancel_button().visible);
    EXPECT_EQ(cancel_button().spec.command, kCancelCommand);
    EXPECT_EQ(check_button().spec.command, kCheckCommand);
    EXPECT_EQ(close_button().spec.command, kCloseCommand);
    // The quiet check repeats on a 24-hour timer kept under kQuietCheckTimer.
    EXPECT_EQ(window.timers.at(kQuietCheckTimer), std::chrono::hours(24));
    EXPECT_EQ(controller->checks, 1);
    EXPECT_FALSE(check_button().enabled);       // while the quiet check runs
    EXPECT_EQ(window.focus_id, ui::kNoControl); // see TheFocusWaitsForTheFirstEnabledAction
    // Title 16 pt, heading 11 pt, the rest 9 pt, from the 12 px message font at 96 DPI.
    EXPECT_EQ(window.control(ids().product_label).font.pixel_size, 17);
    EXPECT_EQ(window.control(ids().updates_heading).font.pixel_size, 14);
    EXPECT_EQ(close_button().font.pixel_size, 12);
    // The minimum size scales with DPI: 360 at 96, 540 at 144 and 720 at 192 in later tests.
    EXPECT_EQ(window.min_size, (ui::Size{360, 360}));
}

// While the quiet check keeps "Check updates" disabled no control holds the focus, so that Enter
// right after opening does nothing (the toolkit would otherwise give the focus to "Close"); the
// check's end gives it to "Check updates", unless the user has put it somewhere meanwhile.
TEST_F(ManagerWindowTest, TheFocusWaitsForTheFirstEnabledAction) {
    open();
    EXPECT_EQ(window.focus_id, ui::kNoControl);
    // press() returns whether the window consumed the key. With no focus, Enter is not consumed
    // and does not close.
    EXPECT_FALSE(window.press(ui::Key::enter));
    EXPECT_FALSE(state->destroyed());
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpToDate));
    EXPECT_EQ(window.focus_id, ids().check_button);
    // Enter on the focused "Check updates" starts a manual check; the controller then reports a
    // run, and the button is disabled again.
    EXPECT_TRUE(window.press(ui::Key::enter)); // a manual check, not the end
    EXPECT_FALSE(state->destroyed());
    EXPECT_TRUE(controller->running);
    EXPECT_FALSE(check_button().enabled);
}

TEST_F(ManagerWindowTest, AFocusTheUserChoseDuringTheQuietCheckStays) {
    open();
    // Tab with no focus and "Check updates" disabled lands on Close, the only enabled button.
    EXPECT_TRUE(window.press(ui::Key::tab));
    EXPECT_EQ(window.focus_id, ids().close_button);
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpToDate));
    EXPECT_EQ(window.focus_id, ids().close_button);
}

// A TransportFailed result from the quiet check changes neither the status line nor its
// announcement count.
TEST_F(ManagerWindowTest, OfflineStartKeepsTheQuietLineAndAsksNothing) {
    open();
    finish_first_check(check_result(WindowsUpdateCheckStatus::TransportFailed));
    EXPECT_EQ(status().text, text(row::quiet_checks));
    EXPECT_EQ(status().announcements, 0);
    EXPECT_TRUE(window.questions.empty());
    EXPECT_TRUE(check_button().enabled);
}

// Each case starts from an idle controller, because finish() clears running. The version holding a
// byte that is not valid text falls back to the generic line. Status 7 lies outside the named
// values and gets the transport failure text.
TEST_F(ManagerWindowTest, ManualCheckShowsEachStatus) {
    WindowsUpdateRelease bad_version = offered_release("");
    bad_version.version = "1.\xFF.3";
    const struct {
        WindowsUpdateCheckStatus status;
        WindowsUpdateRelease release;
        std::string shown;
    } cases[] = {
        {WindowsUpdateCheckStatus::UpToDate, {}, "Velotrace is up to date."},
        {WindowsUpdateCheckStatus::UpdateAvailable, offered_release(""),
         "Update available: version 1.2.3 (Build 202612011). Download and install it "
         "from this manager."},
        {WindowsUpdateCheckStatus::UpdateAvailable, bad_version, "An update is available."},
        {WindowsUpdateCheckStatus::NotPublished, {}, "The update feed is not published yet."},
        {WindowsUpdateCheckStatus::ManifestOlder,
         {},
         "The update feed is older than this installation; it was ignored."},
        {WindowsUpdateCheckStatus::InvalidManifest, {}, "Update metadata failed validation."},
        {WindowsUpdateCheckStatus::TransportFailed, {}, "Could not check for updates right now."},
        {static_cast<WindowsUpdateCheckStatus>(7), {}, "Could not check for updates right now."},
    };
    open();
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpToDate));
    for (const auto& c : cases) {
        const int announced = status().announcements;
        window.click(ids().check_button);
        EXPECT_EQ(status().text, "Checking for updates...");
        EXPECT_FALSE(check_button().enabled);
        controller->finish(check_result(c.status, c.release));
        window.deliver_posted();
        EXPECT_EQ(status().text, c.shown);
        // Two announcements per check: one for "Checking for updates..." and one for the result.
        EXPECT_EQ(status().announcements, announced + 2);
        EXPECT_TRUE(check_button().enabled);
        EXPECT_EQ(check_button().text, "Check updates"); // a check never sets a known release
    }
    EXPECT_TRUE(window.questions.empty()); // no notes, no question
}

// With refuse set, a click finds the controller idle and says the check is unavailable. With
// running set, the same refusal is put down to a run in progress, and the status is left alone.
TEST_F(ManagerWindowTest, RefusedManualCheckSaysSoOnlyWhenTheControllerIsIdle) {
    open();
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpToDate));
    controller->refuse = true;
    window.click(ids().check_button);
    EXPECT_EQ(status().text, "The update check is unavailable.");
    window.control(ids().status_label).text = "unchanged";
    controller->running = true; // busy: no text
    window.click(ids().check_button);
    EXPECT_EQ(status().text, "unchanged");
}

// The first quiet offer asks. The timer's quiet check for the same build only updates the status
// line. A manual check asks again, bringing the count to 2.
TEST_F(ManagerWindowTest, AsksOncePerBuildQuietlyAndAgainWhenAsked) {
    open();
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
    ASSERT_EQ(window.questions.size(), 1u);
    const auto& question = window.questions[0];
    EXPECT_EQ(question.caption, "What's New");
    EXPECT_TRUE(question.default_no);
    EXPECT_EQ(question.text, "Update available: version 1.2.3 (Build 202612011). Download "
                             "and install it from this manager.\n\nFaster maps.\n\n" +
                                 text(row::install_question));
    EXPECT_TRUE(controller->installs.empty()); // answered No

    // The controller is idle after the answered check, so the timer's quiet check is accepted.
    window.fire_timer(kQuietCheckTimer); // 24 hours later, the same build
    controller->finish(check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
    window.deliver_posted();
    EXPECT_EQ(window.questions.size(), 1u);
    EXPECT_EQ(status().text, "Update available: version 1.2.3 (Build 202612011). Download "
                             "and install it from this manager.");

    window.click(ids().check_button);
    controller->finish(check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
    window.deliver_posted();
    EXPECT_EQ(window.questions.size(), 2u);
}

// The question's buttons are the window's words too, not the toolkit's.
TEST_F(ManagerWindowTest, TheQuestionSpeaksTheWindowsLanguage) {
    // Caption, Yes and No all come from the German string table.
    open(kUiGerman);
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
    ASSERT_EQ(window.questions.size(), 1u);
    EXPECT_EQ(window.questions[0].caption, "Neuigkeiten");
    EXPECT_EQ(window.questions[0].yes, "Ja");
    EXPECT_EQ(window.questions[0].no, "Nein");
}

// With the attempted build equal to the offered one, the quiet check shows the offer without a
// question.
TEST_F(ManagerWindowTest, TheBuildJustAttemptedIsNotAskedAboutQuietly) {
    open(kUiEnglish, kOfferedBuild);
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
    EXPECT_TRUE(window.questions.empty());
}

// Notes that fail the window's text check suppress the question even on the quiet path, where a
// question would otherwise follow.
TEST_F(ManagerWindowTest, NotesThatAreNotTextAreNeverAsked) {
    open();
    finish_first_check(
        check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release("caf\xE9")));
    EXPECT_TRUE(window.questions.empty());
}

// After the Yes, the run starts with the bar at 0 and Cancel replacing "Check updates".
// Downloading 12,345,678 of 30,000,000 bytes is 41.15 %, shown as 41 % and as 12.3 / 30.0 MB in
// decimal megabytes. The staged final event launches the helper, then destroys the window, stops
// the controller, closes the queue and quits with code 0.
TEST_F(ManagerWindowTest, InstallShowsProgressAndStartsTheHelper) {
    open();
    start_install();
    EXPECT_EQ(controller->installs[0].build, kOfferedBuild);
    EXPECT_TRUE(bar().visible);
    EXPECT_TRUE(cancel_button().visible);
    EXPECT_TRUE(cancel_button().enabled);
    EXPECT_FALSE(check_button().visible);
    EXPECT_FALSE(check_button().enabled);
    EXPECT_EQ(bar().progress, 0);
    EXPECT_FALSE(bar().marquee);
    EXPECT_EQ(bar().text, text(row::checking));
    EXPECT_EQ(status().text, text(row::checking));

    // A zero total in the Checking phase gives a marquee stepping every 30 ms.
    controller->progress(progress_event(WindowsUpdateProgress::Checking, 0, 0));
    window.deliver_posted();
    EXPECT_TRUE(bar().marquee);
    EXPECT_EQ(bar().marquee_period, std::chrono::milliseconds(30));

    const int announced = status().announcements;
    auto downloading = progress_event(WindowsUpdateProgress::Downloading, 12'345'678, 30'000'000);
    downloading.status = WindowsUpdateCheckStatus::UpdateAvailable;
    downloading.release = offered_release();
    controller->progress(downloading);
    window.deliver_posted();
    EXPECT_EQ(status().text,
              "1.2.3 (Build 202612011)\nDownloading update\u2026\n41%  \u00B7  12.3 / 30.0 MB");
    EXPECT_EQ(status().announcements, announced); // not every percent is announced
    EXPECT_EQ(bar().progress, 41);
    EXPECT_FALSE(bar().marquee);

    // Verifying has no measurable total either, so the bar returns to a marquee with the verifying
    // text.
    controller->progress(progress_event(WindowsUpdateProgress::Verifying, 0, 0));
    window.deliver_posted();
    EXPECT_EQ(status().text, text(row::verifying));
    EXPECT_EQ(bar().text, text(row::verifying));
    EXPECT_TRUE(bar().marquee);

    controller->finish(
        install_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release(), true));
    window.deliver_posted();
    EXPECT_EQ(helper_launches, 1);
    EXPECT_TRUE(window.destroyed);
    EXPECT_TRUE(controller->stopped);
    EXPECT_TRUE(window.fake_queue().closed());
    EXPECT_EQ(system.quit_code, 0);
}

// One click cancels once and disables Cancel at once. Progress delivered afterwards changes
// neither the text nor the bar. Even a staged final result after the cancel launches nothing; it
// restores the idle controls, with the release kept for a retry.
TEST_F(ManagerWindowTest, CancelDisablesAtOnceIgnoresProgressAndStartsNoHelper) {
    open();
    start_install();
    window.click(ids().cancel_button);
    EXPECT_EQ(controller->cancels, 1);
    EXPECT_FALSE(cancel_button().enabled);
    EXPECT_EQ(status().text, "Cancelling download\u2026");
    controller->progress(progress_event(WindowsUpdateProgress::Downloading, 5, 10));
    window.deliver_posted();
    EXPECT_EQ(status().text, "Cancelling download\u2026");
    EXPECT_EQ(bar().progress, 0);

    // Staging had finished: still no helper.
    controller->finish(
        install_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release(), true));
    window.deliver_posted();
    EXPECT_EQ(helper_launches, 0);
    EXPECT_FALSE(window.destroyed);
    EXPECT_EQ(status().text, "Update cancelled. Your current version is still installed.");
    EXPECT_FALSE(bar().visible);
    EXPECT_FALSE(cancel_button().visible);
    EXPECT_TRUE(check_button().visible);
    EXPECT_TRUE(check_button().enabled);
    EXPECT_EQ(check_button().text, "Retry update");
}

// Without a staged result the install fails, but the release stays known, so the button reads
// "Retry update". Enter on it starts a second install with no new question. When the retry ends
// UpToDate, the known release is dropped and the label returns to "Check updates".
TEST_F(ManagerWindowTest, FailedInstallOffersARetryWithoutAskingAgain) {
    open();
    start_install();
    controller->finish(
        install_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release(), false));
    window.deliver_posted();
    EXPECT_EQ(status().text, text(row::install_failed));
    EXPECT_EQ(check_button().text, "Retry update");
    ASSERT_TRUE(state->known_release());

    window.focus(ids().check_button);
    EXPECT_TRUE(window.press(ui::Key::enter));
    EXPECT_EQ(controller->installs.size(), 2u);
    EXPECT_EQ(window.questions.size(), 1u);
    // The pressed button is hidden now: the focus goes to Cancel, where Enter works at once.
    EXPECT_FALSE(check_button().visible);
    EXPECT_EQ(window.focus_id, ids().cancel_button);

    // The manifest no longer offers it: the known release is dropped.
    controller->finish(install_result(WindowsUpdateCheckStatus::UpToDate, {}, false));
    window.deliver_posted();
    EXPECT_EQ(status().text, "Velotrace is up to date.");
    EXPECT_EQ(check_button().text, "Check updates");
    EXPECT_FALSE(state->known_release());
}

// While resolve runs, a Yes starts no install and the quit_resolve text is shown. Once it stops, a
// manual check asks again (two questions), and the refused install start shows install_failed.
TEST_F(ManagerWindowTest, ResolveRunningOrARefusedInstall) {
    open();
    resolve_running = true;
    window.answers.push_back(true);
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
    EXPECT_TRUE(controller->installs.empty());
    EXPECT_EQ(status().text, text(row::quit_resolve));
    EXPECT_TRUE(check_button().visible);

    resolve_running = false;
    window.click(ids().check_button);
    window.answers.push_back(true);
    controller->refuse = true; // the install start will be refused
    controller->finish(check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
    window.deliver_posted();
    EXPECT_EQ(window.questions.size(), 2u);
    EXPECT_EQ(status().text, text(row::install_failed));
}

// The launcher returns false, so the window survives. The text tells the user to quit Resolve
// because is_resolve_running is true at that moment.
TEST_F(ManagerWindowTest, AHelperThatCannotStartKeepsTheWindowOpen) {
    open();
    start_install();
    helper_starts = false;
    resolve_running = true; // Resolve was started meanwhile
    controller->finish(
        install_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release(), true));
    window.deliver_posted();
    EXPECT_EQ(helper_launches, 1);
    EXPECT_FALSE(window.destroyed);
    EXPECT_EQ(status().text, text(row::quit_resolve));
}

// An event stamped one generation below the current one is dropped. The quiet check still counts
// as running, and "Check updates" stays disabled.
TEST_F(ManagerWindowTest, StaleEventsAreFreedUnread) {
    open();
    WindowsUpdateEvent old = check_result(WindowsUpdateCheckStatus::UpToDate);
    old.generation = controller->current_generation - 1;
    controller->sink->publish(old);
    window.deliver_posted();
    EXPECT_TRUE(controller->running);
    EXPECT_FALSE(check_button().enabled);
}

// Two progress events sit undelivered in the queue. Escape only posts a close; delivering it
// destroys the window, stops the controller, empties the queue, kills the timers and makes further
// publishes fail.
TEST_F(ManagerWindowTest, ClosingDuringARunStopsTheControllerAndFreesQueuedEvents) {
    open();
    start_install();
    controller->progress(progress_event(WindowsUpdateProgress::Downloading, 1, 10));
    controller->progress(progress_event(WindowsUpdateProgress::Downloading, 2, 10));
    EXPECT_EQ(window.fake_queue().size(), 2u);
    EXPECT_TRUE(window.press(ui::Key::escape)); // Escape closes, even during a run
    EXPECT_FALSE(window.destroyed);             // through a posted close
    window.deliver_closes();
    EXPECT_TRUE(window.destroyed);
    EXPECT_TRUE(controller->stopped);
    EXPECT_EQ(window.fake_queue().size(), 0u);
    EXPECT_FALSE(controller->progress(progress_event(WindowsUpdateProgress::Downloading, 3, 10)));
    EXPECT_TRUE(window.timers.empty());
    EXPECT_EQ(system.quit_code, 0);
}

// Tab and Shift+Tab cycle only visible, enabled buttons. Shift+Tab from no focus takes the last
// one. Enter on a disabled or hidden button is left to normal processing. During an install the
// cycle is Cancel and Close. Enter on Close destroys the window, and keys are not consumed after
// that.
TEST_F(ManagerWindowTest, KeysOfTheMessageLoop) {
    open();
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpToDate));
    window.focus(ids().close_button);
    EXPECT_TRUE(window.press(ui::Key::tab));
    EXPECT_EQ(window.focus_id, ids().check_button);
    EXPECT_TRUE(window.press(ui::Key::tab, true));
    EXPECT_EQ(window.focus_id, ids().close_button);

    window.focus_id = ui::kNoControl; // outside the cycle: Shift+Tab takes the last one
    EXPECT_TRUE(window.press(ui::Key::tab, true));
    EXPECT_EQ(window.focus_id, ids().close_button);

    window.control(ids().check_button).enabled = false;
    window.focus(ids().check_button);
    EXPECT_FALSE(window.press(ui::Key::enter)); // disabled: goes through normal processing
    window.control(ids().check_button).enabled = true;
    window.control(ids().check_button).visible = false;
    EXPECT_FALSE(window.press(ui::Key::enter));
    window.control(ids().check_button).visible = true;

    start_install();
    window.focus(ids().cancel_button);
    EXPECT_TRUE(window.press(ui::Key::tab));
    EXPECT_EQ(window.focus_id, ids().close_button);
    EXPECT_TRUE(window.press(ui::Key::tab));
    EXPECT_EQ(window.focus_id, ids().cancel_button); // Check is hidden: Cancel and Close

    window.focus(ids().close_button);
    EXPECT_TRUE(window.press(ui::Key::enter));
    EXPECT_TRUE(window.destroyed);
    EXPECT_FALSE(window.press(ui::Key::escape)); // no state, no keys
}

// The timer fires inside the question's loop and is accepted, because finish() had already cleared
// running. The later Yes finds a run in progress, so no install starts.
TEST_F(ManagerWindowTest, AYesAfterATimerStartedACheckDoesNothing) {
    open();
    window.answers.push_back(true);
    // Inside the question's nested loop the 24-hour timer fires and a quiet check starts.
    window.while_asking = [&] { window.fire_timer(kQuietCheckTimer); };
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
    EXPECT_EQ(controller->checks, 2);
    EXPECT_TRUE(controller->installs.empty());
    EXPECT_FALSE(check_button().enabled);
}

// The window is destroyed while the question is open, and the Yes that follows starts nothing.
TEST_F(ManagerWindowTest, TheWindowMayGoWhileItAsks) {
    open();
    window.answers.push_back(true);
    window.while_asking = [&] { window.destroy(); };
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release()));
    EXPECT_TRUE(window.destroyed);
    EXPECT_TRUE(controller->installs.empty());
}

// ---- geometry ----------------------------------------------------------------------------------

class RecordingPainter final : public ui::Painter {
public:
    // One rounded_panel call as the window issued it.
    struct Panel {
        ui::Rect rect;
        int radius;
        ui::ColourRole fill;
        ui::ColourRole outline;
    };
    std::vector<Panel> panels;
    void rounded_panel(ui::Rect rect, int radius, ui::ColourRole fill,
                       ui::ColourRole outline) override {
        panels.push_back({rect, radius, fill, outline});
    }
};

// Worked by hand from the fake's metrics (body 12 px: 6 px a character, 15 px a line; every
// text fits one line at this width) and the window's lengths at 96 DPI:
//   header 30 + 20 + 16 = 66; panel 24 + 20 + 2 * 14 + 32 + 10 = 114; hint 28;
//   content 66 + 2 * 20 + 2 * 10 + 114 + 32 + 28 = 300.
TEST_F(ManagerWindowTest, LayoutAt100Percent) {
    open();
    EXPECT_EQ(window.control(ids().product_label).rect, (ui::Rect{20, 20, 644, 28}));
    EXPECT_EQ(window.control(ids().build_label).rect, (ui::Rect{20, 50, 644, 20}));
    EXPECT_EQ(state->updates_panel(), (ui::Rect{20, 86, 644, 114}));
    EXPECT_EQ(window.control(ids().updates_heading).rect, (ui::Rect{34, 100, 616, 20}));
    EXPECT_EQ(status().rect, (ui::Rect{34, 120, 616, 24}));
    EXPECT_EQ(bar().rect, (ui::Rect{34, 124, 616, 16}));
    EXPECT_EQ(check_button().rect, (ui::Rect{34, 154, 154, 32}));
    EXPECT_EQ(cancel_button().rect, (ui::Rect{532, 154, 118, 32}));
    EXPECT_EQ(close_button().rect, (ui::Rect{546, 210, 118, 32}));
    EXPECT_EQ(window.control(ids().restart_hint).rect, (ui::Rect{20, 252, 644, 28}));
    EXPECT_EQ(state->layout_metrics(684).content_height, 300);
    EXPECT_EQ(window.scroll.maximum, 299);
    EXPECT_EQ(window.scroll.page, 600);
    EXPECT_FALSE(window.scroll.visible);

    RecordingPainter painter;
    state->on_paint(painter);
    ASSERT_EQ(painter.panels.size(), 1u);
    EXPECT_EQ(painter.panels[0].rect, (ui::Rect{20, 86, 644, 114}));
    EXPECT_EQ(painter.panels[0].radius, 5);
    EXPECT_EQ(painter.panels[0].fill, ui::ColourRole::button_face);
    EXPECT_EQ(painter.panels[0].outline, ui::ColourRole::button_shadow);
}

// Each length is its 96 DPI value times 1.5: margin 20, gap 10, inset 14, button 32 high, 118 wide
// and a wide button of 154.
TEST_F(ManagerWindowTest, MetricsAt144Dpi) {
    window.window_dpi = 144;
    open();
    const auto m = state->layout_metrics(1000);
    EXPECT_EQ(m.margin, 30);
    EXPECT_EQ(m.gap, 15);
    EXPECT_EQ(m.inset, 21);
    EXPECT_EQ(m.button_height, 48);
    EXPECT_EQ(m.button_width, 177);
    EXPECT_EQ(m.wide_button_width, 231);
    EXPECT_EQ(window.min_size, (ui::Size{540, 540}));
    EXPECT_EQ(window.control(ids().product_label).font.pixel_size, 26); // 18 px * 145 %
}

// At 340 px the panel's inside is 340 - 40 - 28 = 272, less than the 282 px that Cancel, the gap
// and the wide "Check updates" need side by side, so the buttons stack. The panel height adds the
// 10 px between them and the second 32 px button.
TEST_F(ManagerWindowTest, NarrowWindowsStackCancelUnderCheck) {
    open();
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpToDate));
    window.resize_client({340, 600}); // inside the panel 272 < 10 + 118 + 154
    const auto m = state->layout_metrics(340);
    ASSERT_TRUE(m.stacked);
    // The quiet line wraps once at 272 px (45 characters): two lines, 30 px.
    EXPECT_EQ(m.status_height, 30);
    EXPECT_EQ(m.panel_height, 30 + 20 + 28 + 32 + 10 + 10 + 32);
    EXPECT_EQ(cancel_button().rect.x, check_button().rect.x);
    EXPECT_EQ(cancel_button().rect.y, check_button().rect.y + 32 + 10);
    EXPECT_EQ(cancel_button().rect.bottom() + 14, state->updates_panel().bottom());
}

// The status ends at 120 + 24 = 144, so the bar takes y 154, where the buttons stood while idle.
// The panel grows by 30 px.
TEST_F(ManagerWindowTest, InstallingMakesRoomForTheProgressBar) {
    open();
    start_install(); // the status line is one line of "Checking for updates..."
    EXPECT_EQ(state->updates_panel().height, 114 + 20 + 10);
    EXPECT_EQ(bar().rect.y, status().rect.bottom() + 10);
    EXPECT_EQ(bar().rect, (ui::Rect{34, 154, 616, 16}));
}

// At 500 px the panel's inside is 432 px, 72 characters of 6 px. The 101-character offer therefore
// wraps to two 15 px lines, and the panel grows in the same layout pass.
TEST_F(ManagerWindowTest, AStatusThatWrapsGetsItsRoomAtOnce) {
    open();
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpToDate));
    window.resize_client({500, 600});
    EXPECT_EQ(status().rect.height, 24);
    window.click(ids().check_button);
    controller->finish(
        check_result(WindowsUpdateCheckStatus::UpdateAvailable, offered_release("")));
    window.deliver_posted();
    // 101 characters at 432 px (72 a line) are two lines.
    EXPECT_EQ(status().rect.height, 30);
    EXPECT_EQ(state->updates_panel().height, 30 + 20 + 28 + 32 + 10);
}

// The scroll limit is 299 - 200 + 1 = 100. A line step is 28 px, and a page clamps at the limit.
// The table expects thumb_position, top, bottom and end_scroll to leave the offset where
// thumb_track put it. Controls move up by the offset.
TEST_F(ManagerWindowTest, ScrollingStaysInsideTheContent) {
    open();
    window.resize_client({684, 200}); // content 300
    EXPECT_TRUE(window.scroll.visible);
    EXPECT_EQ(window.scroll.maximum, 299);
    EXPECT_EQ(window.scroll.page, 200);
    const struct {
        ui::ScrollRequest request;
        int track;
        int offset;
    } steps[] = {
        {ui::ScrollRequest::line_down, 0, 28},
        {ui::ScrollRequest::page_down, 0, 100}, // limit 299 - 200 + 1
        {ui::ScrollRequest::line_down, 0, 100},
        {ui::ScrollRequest::thumb_track, 50, 50},
        {ui::ScrollRequest::thumb_position, 80, 50},
        {ui::ScrollRequest::top, 0, 50},
        {ui::ScrollRequest::bottom, 0, 50},
        {ui::ScrollRequest::end_scroll, 0, 50},
        {ui::ScrollRequest::line_up, 0, 22},
        {ui::ScrollRequest::page_up, 0, 0},
        {ui::ScrollRequest::page_down, 0, 100},
    };
    for (const auto& step : steps) {
        state->on_scroll(step.request, step.track);
        EXPECT_EQ(state->scroll_offset(), step.offset) << static_cast<int>(step.request);
        EXPECT_EQ(window.scroll.position, step.offset);
        EXPECT_EQ(window.control(ids().product_label).rect.y, 20 - step.offset);
    }
    // A taller window: the offset is clamped before the controls are placed.
    window.resize_client({684, 250});
    EXPECT_EQ(state->scroll_offset(), 50);
    EXPECT_EQ(window.control(ids().product_label).rect.y, 20 - 50);
    window.resize_client({684, 600});
    EXPECT_EQ(state->scroll_offset(), 0);
    EXPECT_EQ(window.control(ids().product_label).rect.y, 20);
    EXPECT_FALSE(window.scroll.visible);
}

// Close at 210..242 in a 200 px client needs an offset of 42 to end at 200. A button already in
// view keeps the offset. At 100 px high the limit is 200; "Check updates" at -46 brings the offset
// to 154, which puts its top at 0.
TEST_F(ManagerWindowTest, TabScrollsTheFocusedButtonIntoView) {
    open();
    finish_first_check(check_result(WindowsUpdateCheckStatus::UpToDate));
    window.resize_client({684, 200});
    window.focus(ids().check_button);
    EXPECT_TRUE(window.press(ui::Key::tab)); // Cancel is hidden: Close, at 210..242
    EXPECT_EQ(window.focus_id, ids().close_button);
    EXPECT_EQ(state->scroll_offset(), 42);
    EXPECT_EQ(close_button().rect.bottom(), 200);
    EXPECT_TRUE(window.press(ui::Key::tab, true));
    EXPECT_EQ(window.focus_id, ids().check_button);
    EXPECT_EQ(state->scroll_offset(), 42); // at 112..144, in view
    state->on_scroll(ui::ScrollRequest::thumb_track, 100);
    window.focus(ids().close_button);
    EXPECT_TRUE(window.press(ui::Key::tab)); // Check at 154 - 100 = 54: in view
    EXPECT_EQ(state->scroll_offset(), 100);
    window.resize_client({684, 100}); // limit 200
    state->on_scroll(ui::ScrollRequest::thumb_track, 200);
    window.focus(ids().close_button);
    EXPECT_TRUE(window.press(ui::Key::tab)); // Check at 154 - 200 = -46: above the client area
    EXPECT_EQ(state->scroll_offset(), 154);
    EXPECT_EQ(check_button().rect.y, 0);
}

// client is the size before the fit, position carries only the frame's x and y, and content is the
// expected layout height at the client's width.
struct FitCase {
    int dpi;
    ui::Size client;
    ui::Rect work;
    ui::Rect position;
    int content;
    ui::Rect fitted_frame; // the frame after the fit
};

// At 96 DPI the frame adds 16 px to the width and 39 to the height: 684 + 16 = 700 and 300 + 39 =
// 339. Moved inside the work area: 1280 - 16 - 700 = 564 and 800 - 16 - 339 = 445. The short work
// area gets the 260 px minimum, a 299 px frame.
TEST_F(ManagerWindowTest, FitsTheContentInsideTheWorkAreaAtEveryScale) {
    const FitCase cases[] = {
        // 100 %: content 300; the window keeps its place.
        {96, {684, 600}, {0, 0, 1280, 800}, {100, 80, 0, 0}, 300, {100, 80, 700, 339}},
        // Off the work area's right and bottom edges: moved 16 px inside.
        {96, {684, 600}, {0, 0, 1280, 800}, {1500, 900, 0, 0}, 300, {564, 445, 700, 339}},
        // A short work area: 300 > 300 - 39 - 32, but never below 260.
        {96, {684, 600}, {0, 0, 1280, 300}, {100, 80, 0, 0}, 300, {100, 16, 700, 299}},
        // 150 %: body 18 px; content 99 + 60 + 30 + 171 + 48 + 42 = 450.
        {144, {1000, 700}, {0, 0, 1920, 1080}, {100, 80, 0, 0}, 450, {100, 80, 1016, 489}},
        // 150 %, work area 500 high: 500 - 39 - 48 = 413 over 390, 24 px from the top.
        {144, {1000, 700}, {0, 0, 1920, 500}, {100, 80, 0, 0}, 450, {100, 24, 1016, 452}},
        // 200 %: body 24 px; content 132 + 80 + 40 + 228 + 64 + 56 = 600.
        {192, {1400, 900}, {0, 0, 2560, 1440}, {100, 80, 0, 0}, 600, {100, 80, 1416, 639}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi at " << c.position.x);
        FakeUiSystem fit_system;
        FakeWindow fit_window;
        fit_window.window_dpi = c.dpi;
        fit_window.client = c.client;
        fit_window.work = c.work;
        fit_window.position = c.position;
        ManagerServices services;
        services.make_controller = [](std::string_view, std::shared_ptr<WindowsUpdateEventSink> s) {
            return std::unique_ptr<UpdateController>(new FakeController(std::move(s)));
        };
        services.is_resolve_running = [] { return false; };
        services.launch_update_helper = [](const auto&) { return false; };
        auto fit_state = ManagerWindow::attach(fit_system, fit_window, {}, services);
        ASSERT_NE(fit_state, nullptr);
        fit_state->create();
        EXPECT_EQ(fit_state->layout_metrics(c.client.width).content_height, c.content);
        fit_state->on_resize_end();
        EXPECT_EQ(fit_window.frame(), c.fitted_frame);
        // The bar shows exactly when the content is taller than the fitted client.
        EXPECT_EQ(fit_window.scroll.visible, c.content > fit_window.client.height);
        EXPECT_EQ(fit_window.scroll.page, fit_window.client.height);
        // Each case's window is destroyed before the next case builds its own.
        fit_window.destroy();
    }
}

// An unreadable frame changes nothing. With no work area, the client takes the 300 px content
// height in place, and a second call finds it fitting and makes no change.
TEST_F(ManagerWindowTest, NothingMovesWithoutAFrameOrWhenItAlreadyFits) {
    open();
    window.frame_readable = false;
    state->on_resize_end();
    EXPECT_EQ(window.frame_changes, 0);
    window.frame_readable = true;
    window.work.reset(); // no work area: the content height, in place
    state->on_resize_end();
    EXPECT_EQ(window.frame_changes, 1);
    EXPECT_EQ(window.client, (ui::Size{684, 300}));
    state->on_resize_end();
    EXPECT_EQ(window.frame_changes, 1);
}

// At 192 DPI the 12 px body font doubles to 24, and the margin to 40. The client keeps its 684 px
// width, so the product label spans 684 - 80 = 604, with its 28 px height doubled to 56.
TEST_F(ManagerWindowTest, ANewDpiMakesNewFontsAndGeometry) {
    open();
    state->on_dpi_changed(192);
    EXPECT_EQ(close_button().font.pixel_size, 24);
    EXPECT_EQ(window.min_size, (ui::Size{720, 720}));
    EXPECT_EQ(window.control(ids().product_label).rect, (ui::Rect{40, 40, 604, 56}));
}

} // namespace
