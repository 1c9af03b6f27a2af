// Events posted from worker threads while the window lives and while it goes away: every event
// is delivered in order or freed, and nothing is posted once the window is gone.

#include "companion/manager/window.h"

#include "tests/support/fake_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace vtc;

// Test double that keeps the sink the window hands it, so the test can publish through that sink
// directly; stop() only flips a flag that is_stopped() reports.
class CountingController final : public UpdateController {
public:
    explicit CountingController(std::shared_ptr<WindowsUpdateEventSink> s) : sink(std::move(s)) {}
    bool check() override { return false; }
    bool install(WindowsUpdateRelease) override { return false; }
    void cancel() override {}
    void stop() override { stopped = true; }
    // Fixed at 7, the same generation stamped on every event the workers publish.
    std::uint64_t generation() const override { return 7; }
    bool is_stopped() const override { return stopped; }
    bool is_busy() const override { return false; }

    std::shared_ptr<WindowsUpdateEventSink> sink;
    bool stopped = false;
};

TEST(ManagerWindowThreads, WorkersPostWhileTheWindowDeliversAndCloses) {
    test::FakeUiSystem system;
    test::FakeWindow window;
    CountingController* controller = nullptr;
    ManagerServices services;
    // The window owns the controller through the returned unique_ptr; the raw pointer only lets
    // the test reach the sink afterwards.
    services.make_controller = [&](std::string_view, std::shared_ptr<WindowsUpdateEventSink> s) {
        auto made = std::make_unique<CountingController>(std::move(s));
        controller = made.get();
        return std::unique_ptr<UpdateController>(std::move(made));
    };
    services.is_resolve_running = [] { return false; };
    services.launch_update_helper = [](const auto&) { return false; };
    auto state = ManagerWindow::attach(system, window, {}, services);
    ASSERT_NE(state, nullptr);
    state->create();
    // This copy keeps the sink alive after the window is destroyed, so the late publish at the end
    // can still be attempted.
    auto sink = controller->sink;

    constexpr int kWorkers = 4;
    std::atomic<int> refusals{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            // Until the window is gone.
            for (std::uint64_t i = 0;; ++i) {
                WindowsUpdateEvent event;
                event.generation = 7;
                event.is_progress = true;
                // Each worker counts from its own base, so no two workers publish the same value:
                // worker 2's fifth event (i = 4) carries 2000004 of 100000000.
                event.progress = {WindowsUpdateProgress::Downloading,
                                  static_cast<std::uint64_t>(w) * 1000000 + i, 100000000};
                // A refusal ends the worker, so each worker adds exactly one refusal.
                if (!sink->publish(std::move(event))) {
                    refusals.fetch_add(1);
                    return;
                }
            }
        });
    }
    std::size_t delivered = 0;
    // Deliver on the test thread until at least 100 events arrive, so the window is destroyed
    // while the workers are still publishing.
    while (delivered < 100) {
        delivered += window.deliver_posted();
    }
    window.destroy(); // detaches the sink, stops the controller, frees what is queued
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(refusals.load(), kWorkers);
    EXPECT_TRUE(window.fake_queue().closed());
    EXPECT_EQ(window.fake_queue().size(), 0u);
    WindowsUpdateEvent late;
    // A default event published after destruction is refused as well.
    EXPECT_FALSE(sink->publish(std::move(late)));
}

} // namespace
