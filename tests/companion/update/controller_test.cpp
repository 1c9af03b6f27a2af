// The update controller with a scripted manifest transport and a scripted prepare function:
// what each run publishes, in which order, and what cancel and stop do to runs in flight.

#include "companion/update/controller.h"
#include "companion/update/package.h"
#include "tests/net/manifest_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace vtc;
using namespace std::chrono_literals;
using Phase = WindowsUpdateProgress::Phase;

// kInstalled < kOffered < kNewer, so the offered build is an update and kNewer is a later one.
constexpr std::int32_t kInstalled = 202611281;
constexpr std::int32_t kOffered = 202612011;
constexpr std::int32_t kNewer = 202612021;

// Polls every millisecond for up to 60 seconds and returns false on timeout, so a stuck run fails
// an assertion instead of hanging the test.
template <typename Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A gate a worker waits at until the test opens it.
class Gate {
public:
    // Sets waiting_ and notifies before blocking, so reached() turns true as soon as a worker
    // arrives. If open() was called first, the wait returns at once.
    void wait() {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool reached() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool waiting_ = false;
    bool open_ = false;
};

// Manifest JSON offering version "1.2.3" at the given build.
std::string manifest_for(std::int32_t build) {
    test::ManifestMembers members = test::manifest_members("1.2.3", build);
    return test::manifest_json(members);
}

// Queued answers are used in order. Once the queue is empty, every fetch answers 200 with the
// kOffered manifest. fetch always returns true, so failures are expressed only through the HTTP
// status.
class ScriptedTransport final : public WindowsUpdateManifestTransport {
public:
    bool fetch(std::string& body, std::int32_t& http_status) override {
        std::function<void()> before;
        std::pair<std::int32_t, std::string> answer{200, manifest_for(kOffered)};
        {
            std::lock_guard lock(mutex);
            ++fetches;
            // The hook is copied under the lock and run after it is released, so a gate inside it
            // can block the worker while cancel() and reset() can still take the mutex.
            before = before_fetch;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
        }
        if (before) {
            before();
        }
        http_status = answer.first;
        body = answer.second;
        return true;
    }
    void reset() override {
        std::lock_guard lock(mutex);
        ++resets;
    }
    void cancel() override {
        std::lock_guard lock(mutex);
        ++cancels;
    }

    std::mutex mutex;
    std::deque<std::pair<std::int32_t, std::string>> answers;
    std::function<void()> before_fetch;
    int fetches = 0;
    int resets = 0;
    int cancels = 0;
};

// Accepts every event and stores it in arrival order.
class RecordingSink final : public WindowsUpdateEventSink {
public:
    bool publish(WindowsUpdateEvent event) override {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        return true;
    }
    std::vector<WindowsUpdateEvent> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    // A final event is any event whose is_progress is false.
    bool has_final() {
        std::lock_guard lock(mutex);
        for (const WindowsUpdateEvent& event : events) {
            if (!event.is_progress) {
                return true;
            }
        }
        return false;
    }

    std::mutex mutex;
    std::vector<WindowsUpdateEvent> events;
};

// Arguments of one prepare call, in the order the runs made them.
struct PrepareCall {
    WindowsUpdateRelease release;
    int installed_build = 0;
};

// One scripted answer of the prepare function.
struct PrepareStep {
    std::vector<WindowsUpdateProgress> progress; // reported in order
    int http_status = 0;
    bool staged = false;
    Gate* gate = nullptr; // waited at after the progress
    bool throws = false;
    std::vector<WindowsUpdateProgress> late_progress; // reported after the gate
};

PrepareStep prepare_step(int http_status, bool staged, Gate* gate = nullptr) {
    PrepareStep step;
    step.http_status = http_status;
    step.staged = staged;
    step.gate = gate;
    return step;
}

class ControllerTest : public ::testing::Test {
protected:
    // The prepare lambda records the call and its wait, then takes the next scripted step; with
    // none left it reports nothing, gives status 0 and stages nothing. It reports progress, waits
    // at the gate, reports late progress, may throw, and only then sets the status and returns a
    // staged object or null.
    std::unique_ptr<WindowsUpdateController> make(std::int32_t installed = kInstalled) {
        return std::make_unique<WindowsUpdateController>(
            transport, installed, sink,
            [this](const WindowsUpdateRelease& release, int installed_build,
                   windows_http::CancellableWait& wait, const WindowsUpdateProgressCallback& report,
                   int* http_status) -> std::shared_ptr<WindowsPreparedUpdate> {
                PrepareStep step;
                {
                    std::lock_guard lock(mutex);
                    calls.push_back({release, installed_build});
                    waits.push_back(&wait);
                    if (!steps.empty()) {
                        step = steps.front();
                        steps.pop_front();
                    }
                }
                *http_status = 0;
                for (const WindowsUpdateProgress& progress : step.progress) {
                    report(progress);
                }
                if (step.gate != nullptr) {
                    step.gate->wait();
                }
                for (const WindowsUpdateProgress& progress : step.late_progress) {
                    report(progress);
                }
                if (step.throws) {
                    throw std::runtime_error("prepare");
                }
                *http_status = step.http_status;
                return step.staged ? std::make_shared<WindowsPreparedUpdate>() : nullptr;
            });
    }

    std::vector<PrepareCall> prepare_calls() {
        std::lock_guard lock(mutex);
        return calls;
    }

    // Waits for the first event that is not progress and returns it. On timeout it returns an
    // empty event after the EXPECT has already failed.
    WindowsUpdateEvent final_event() {
        EXPECT_TRUE(eventually([&] { return sink->has_final(); }));
        for (const WindowsUpdateEvent& event : sink->snapshot()) {
            if (!event.is_progress) {
                return event;
            }
        }
        return {};
    }

    // A release above kInstalled, with a 64-character digest and package size 123456, which the
    // install test expects as the download's total.
    static WindowsUpdateRelease offered_release() {
        WindowsUpdateRelease release;
        release.version = "1.2.3";
        release.build = kOffered;
        release.package_url = test::package_url("1.2.3", kOffered);
        release.package_sha256 = std::string(64, 'a');
        release.package_size = 123456;
        return release;
    }

    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::mutex mutex;
    std::deque<PrepareStep> steps;
    std::vector<PrepareCall> calls;
    std::vector<windows_http::CancellableWait*> waits;
};

TEST(UpdateProgress, PercentIsTruncatedAndBounded) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        int percent;
    };
    // The percentage is truncated: 12345678 / 30000000 = 41.15 gives 41. A total of 0 gives 0, and
    // done above total is capped at 100.
    const Case cases[] = {
        {0, 0, 0},
        {5, 0, 0},
        {0, 100, 0},
        {1, 3, 33},
        {2, 3, 66},
        {12345678, 30000000, 41},
        {99, 100, 99},
        {100, 100, 100},
        {101, 100, 100},
        // In double precision both are 2^64.
        {~0ULL - 1, ~0ULL, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((WindowsUpdateProgress{Phase::Downloading, c.done, c.total}.percent()), c.percent)
            << c.done << " / " << c.total;
    }
}

// A check publishes no progress, only one final event, as generation 1. It resets the transport
// once and never calls prepare.
TEST_F(ControllerTest, ACheckRunPublishesOnlyItsFinalEvent) {
    auto controller = make();
    ASSERT_TRUE(controller->check());
    const WindowsUpdateEvent event = final_event();
    ASSERT_TRUE(eventually([&] { return !controller->is_busy(); }));
    EXPECT_EQ(sink->snapshot().size(), 1u);
    EXPECT_EQ(event.generation, 1u);
    EXPECT_EQ(event.status, WindowsUpdateCheckStatus::UpdateAvailable);
    EXPECT_EQ(event.http_status, 200);
    EXPECT_EQ(event.release.build, kOffered);
    EXPECT_FALSE(event.install_attempt);
    EXPECT_FALSE(event.cancelled);
    EXPECT_FALSE(event.prepared);
    EXPECT_EQ(transport->resets, 1);
    EXPECT_TRUE(prepare_calls().empty());
}

// install still returns true; the release is refused inside the run, which fails with
// TransportFailed before any fetch or prepare.
TEST_F(ControllerTest, AnUninstallableReleaseEndsTheInstallRunAtOnce) {
    auto controller = make();
    WindowsUpdateRelease release = offered_release();
    release.build = 29; // not above 29
    ASSERT_TRUE(controller->install(release));
    const WindowsUpdateEvent event = final_event();
    ASSERT_TRUE(eventually([&] { return !controller->is_busy(); }));
    EXPECT_EQ(sink->snapshot().size(), 1u);
    EXPECT_TRUE(event.install_attempt);
    EXPECT_EQ(event.status, WindowsUpdateCheckStatus::TransportFailed);
    EXPECT_EQ(event.http_status, 0);
    EXPECT_TRUE(event.release.version.empty());
    EXPECT_FALSE(event.prepared);
    EXPECT_EQ(transport->fetches, 0);
    EXPECT_TRUE(prepare_calls().empty());
}

// Consecutive repeats of the same Downloading value are dropped: the first 0 repeats the
// controller's own start event, and the second 1 repeats the first. Both Verifying reports pass.
// That gives six progress events and the final one, all in generation 1.
TEST_F(ControllerTest, AnInstallRunReportsEachWholePercentOnceThenStages) {
    PrepareStep step = prepare_step(200, true);
    step.progress = {{Phase::Downloading, 0, 100}, {Phase::Downloading, 0, 100},
                     {Phase::Downloading, 1, 100}, {Phase::Downloading, 1, 100},
                     {Phase::Downloading, 2, 100}, {Phase::Verifying, 100, 100},
                     {Phase::Verifying, 100, 100}};
    steps.push_back(step);
    auto controller = make();
    ASSERT_TRUE(controller->install(offered_release()));
    const WindowsUpdateEvent last = final_event();

    const std::vector<WindowsUpdateEvent> events = sink->snapshot();
    struct Seen {
        int phase;
        std::uint64_t done;
    };
    // Checking, the download's start (from the controller), 1 %, 2 %, then every other report.
    const std::vector<std::pair<int, std::uint64_t>> expected = {
        {Phase::Checking, 0},    {Phase::Downloading, 0}, {Phase::Downloading, 1},
        {Phase::Downloading, 2}, {Phase::Verifying, 100}, {Phase::Verifying, 100}};
    ASSERT_EQ(events.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(events[i].is_progress);
        EXPECT_EQ(events[i].progress.phase, expected[i].first) << i;
        EXPECT_EQ(events[i].progress.done, expected[i].second) << i;
        EXPECT_EQ(events[i].generation, 1u);
    }
    // The download's start carries the offered release and its size.
    EXPECT_EQ(events[1].release.build, kOffered);
    EXPECT_EQ(events[1].progress.total, 123456u);
    EXPECT_TRUE(last.install_attempt);
    EXPECT_FALSE(last.cancelled);
    EXPECT_TRUE(last.prepared);
    EXPECT_EQ(last.status, WindowsUpdateCheckStatus::UpdateAvailable);
    ASSERT_EQ(prepare_calls().size(), 1u);
    EXPECT_EQ(prepare_calls()[0].installed_build, kInstalled);
}

// A second attempt needs a 404 or 410 and a refetched manifest with a different build. A
// same-build 404 refetches without preparing again. 403, 500 and an unstaged 200 do not refetch.
// No case reaches the third queued answer.
TEST_F(ControllerTest, ASecondAttemptFollowsOnlyAMissingPackageAndADifferentBuild) {
    struct Case {
        const char* name;
        int first_status;
        std::int32_t second_manifest_build;
        std::vector<std::int32_t> prepared_builds;
        int fetches;
        std::int32_t final_build; // the last check's release
    };
    const Case cases[] = {
        {"404, newer build", 404, kNewer, {kOffered, kNewer}, 2, kNewer},
        {"410, newer build", 410, kNewer, {kOffered, kNewer}, 2, kNewer},
        {"404, same build", 404, kOffered, {kOffered}, 2, kOffered},
        {"403", 403, kNewer, {kOffered}, 1, kOffered},
        {"500", 500, kNewer, {kOffered}, 1, kOffered},
        {"200 but not staged", 200, kNewer, {kOffered}, 1, kOffered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The transport and sink are replaced before make(), so each case's controller sees fresh
        // counters and events.
        transport = std::make_shared<ScriptedTransport>();
        sink = std::make_shared<RecordingSink>();
        calls.clear();
        steps.clear();
        // A third answer that would show a third attempt.
        transport->answers = {{200, manifest_for(kOffered)},
                              {200, manifest_for(c.second_manifest_build)},
                              {200, manifest_for(kNewer + 10)}};
        steps = {prepare_step(c.first_status, false), prepare_step(404, false),
                 prepare_step(404, false)};
        auto controller = make();
        ASSERT_TRUE(controller->install(offered_release()));
        const WindowsUpdateEvent event = final_event();
        ASSERT_TRUE(eventually([&] { return !controller->is_busy(); }));
        std::vector<std::int32_t> builds;
        for (const PrepareCall& call : prepare_calls()) {
            builds.push_back(call.release.build);
        }
        EXPECT_EQ(builds, c.prepared_builds);
        EXPECT_EQ(transport->fetches, c.fetches);
        EXPECT_FALSE(event.prepared);
        EXPECT_EQ(event.release.build, c.final_build);
    }
}

// The run is held at the gate after publishing its 10 % progress. Cancelling it must cancel the
// transport once, make its wait refuse, drop the late progress and clear prepared, even though the
// step stages an update.
TEST_F(ControllerTest, CancelDuringAnInstallDropsTheStagedUpdateAndLaterProgress) {
    Gate gate;
    PrepareStep step = prepare_step(200, true, &gate);
    step.progress = {{Phase::Downloading, 10, 100}};
    step.late_progress = {{Phase::Downloading, 50, 100}, {Phase::Verifying, 100, 100}};
    steps.push_back(step);
    auto controller = make();
    ASSERT_TRUE(controller->install(offered_release()));
    ASSERT_TRUE(eventually([&] { return gate.reached(); }));
    const std::size_t before = sink->snapshot().size();
    controller->cancel();
    EXPECT_EQ(transport->cancels, 1);
    // The run's wait refuses from now on, as a download in flight would see.
    windows_http::Client no_client(nullptr);
    // perform on the cancelled wait reports Cancelled, here given a client made from nullptr.
    EXPECT_EQ(waits.front()->perform(no_client, {}).kind, windows_http::ResultKind::Cancelled);
    gate.open();
    const WindowsUpdateEvent event = final_event();
    EXPECT_TRUE(event.install_attempt);
    EXPECT_TRUE(event.cancelled);
    EXPECT_FALSE(event.prepared);
    // Only the final event came after the cancel.
    EXPECT_EQ(sink->snapshot().size(), before + 1);
}

// Cancel only affects install runs: the check finishes normally and the transport is never
// cancelled.
TEST_F(ControllerTest, CancelDuringACheckChangesNothing) {
    Gate gate;
    transport->before_fetch = [&gate] { gate.wait(); };
    auto controller = make();
    ASSERT_TRUE(controller->check());
    ASSERT_TRUE(eventually([&] { return gate.reached(); }));
    controller->cancel();
    gate.open();
    const WindowsUpdateEvent event = final_event();
    EXPECT_FALSE(event.cancelled);
    EXPECT_EQ(event.status, WindowsUpdateCheckStatus::UpdateAvailable);
    EXPECT_EQ(transport->cancels, 0);
}

// stop raises the generation by one, cancels the transport and refuses later runs. The run held at
// the gate still finishes but publishes nothing more.
TEST_F(ControllerTest, AfterStopNothingIsPublishedAndNoRunStarts) {
    Gate gate;
    steps.push_back(prepare_step(200, true, &gate));
    auto controller = make();
    ASSERT_TRUE(controller->install(offered_release()));
    ASSERT_TRUE(eventually([&] { return gate.reached(); }));
    const std::size_t before = sink->snapshot().size();
    const std::uint64_t generation = controller->generation();
    controller->stop();
    EXPECT_TRUE(controller->is_stopped());
    EXPECT_EQ(controller->generation(), generation + 1);
    EXPECT_EQ(transport->cancels, 1);
    EXPECT_FALSE(controller->check());
    gate.open();
    ASSERT_TRUE(eventually([&] { return !controller->is_busy(); }));
    EXPECT_EQ(sink->snapshot().size(), before);
}

// Refused starts return false and publish nothing: installed build 0, a null transport, a null
// prepare function, and a controller that is already busy. Only the two completed checks publish,
// and the second run is generation 2, so refused starts never raise the generation.
TEST_F(ControllerTest, RefusedStartsPublishNothing) {
    {
        auto controller = make(0);
        EXPECT_FALSE(controller->check());
        EXPECT_FALSE(controller->install(offered_release()));
    }
    {
        WindowsUpdateController controller(nullptr, kInstalled, sink, [](auto&&...) {
            return std::shared_ptr<WindowsPreparedUpdate>();
        });
        EXPECT_FALSE(controller.check());
    }
    {
        WindowsUpdateController controller(transport, kInstalled, sink, nullptr);
        EXPECT_FALSE(controller.check());
    }
    {
        Gate gate;
        transport->before_fetch = [&gate] { gate.wait(); };
        auto controller = make();
        ASSERT_TRUE(controller->check());
        EXPECT_TRUE(controller->is_busy());
        EXPECT_FALSE(controller->check());
        EXPECT_FALSE(controller->install(offered_release()));
        ASSERT_TRUE(eventually([&] { return gate.reached(); }));
        gate.open();
        ASSERT_TRUE(eventually([&] { return !controller->is_busy(); }));
        transport->before_fetch = nullptr;
        // Idle again: the next run starts with a new generation.
        EXPECT_TRUE(controller->check());
        EXPECT_EQ(controller->generation(), 2u);
        ASSERT_TRUE(eventually([&] { return !controller->is_busy(); }));
    }
    EXPECT_EQ(sink->snapshot().size(), 2u);
}

// A throwing prepare still ends the run with a TransportFailed final event carrying status 0 and
// an empty release, and the controller accepts a new run afterwards.
TEST_F(ControllerTest, AFailingRunStillEndsWithAFinalEvent) {
    PrepareStep step = prepare_step(0, false);
    step.throws = true;
    steps.push_back(step);
    auto controller = make();
    ASSERT_TRUE(controller->install(offered_release()));
    const WindowsUpdateEvent event = final_event();
    ASSERT_TRUE(eventually([&] { return !controller->is_busy(); }));
    EXPECT_TRUE(event.install_attempt);
    EXPECT_EQ(event.status, WindowsUpdateCheckStatus::TransportFailed);
    EXPECT_EQ(event.http_status, 0);
    EXPECT_TRUE(event.release.version.empty());
    EXPECT_FALSE(event.prepared);
    // The controller takes runs again.
    EXPECT_TRUE(controller->check());
    ASSERT_TRUE(eventually([&] { return !controller->is_busy(); }));
}

} // namespace
