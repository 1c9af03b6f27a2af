// The notifier's rules, driven by explicit pumps of the owner thread: one pending callback,
// replacement, posts during a callback, shutdown on either thread, and callbacks that outlive
// whoever posted them.

#include "plugin_services/host_sync_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace vtc {
namespace {

using namespace std::chrono_literals;
using platform::pump_ui_thread;

// Counts how often it was destroyed without running, and whether it ran.
struct Probe {
    std::atomic<int> ran{0};
    std::atomic<int> destroyed_unrun{0};
};

class Tracked {
public:
    Tracked(Probe& probe, std::function<void()> body = {})
        : probe_(&probe), body_(std::move(body)) {}
    Tracked(const Tracked& other) : probe_(other.probe_), body_(other.body_) {}
    Tracked(Tracked&& other) noexcept
        : probe_(std::exchange(other.probe_, nullptr)), body_(std::move(other.body_)),
          ran_(other.ran_) {}
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() {
        if (probe_ != nullptr && !ran_) {
            ++probe_->destroyed_unrun;
        }
    }
    void operator()() {
        ran_ = true;
        ++probe_->ran;
        if (body_) {
            body_();
        }
    }

private:
    Probe* probe_;
    std::function<void()> body_;
    bool ran_ = false;
};

// A real mailbox that counts posts by message id and can be told to refuse them.
class CountingMailbox final : public platform::UiMailbox {
public:
    explicit CountingMailbox(std::shared_ptr<platform::UiMailbox> inner)
        : inner_(std::move(inner)) {}
    bool post(const platform::UiMessage& message) noexcept override {
        if (refuse_posts) {
            return false;
        }
        ++posts[message.id == HostSyncNotifier::kRunMessage ? 0 : 1];
        return inner_->post(message);
    }
    bool destroy() noexcept override { return inner_->destroy(); }

    std::atomic<bool> refuse_posts{false};
    std::atomic<int> posts[2] = {0, 0}; // run, destroy

    // Sends a message straight to the inner mailbox, as a stray one would arrive.
    bool post_raw(const platform::UiMessage& message) { return inner_->post(message); }

private:
    std::shared_ptr<platform::UiMailbox> inner_;
};

struct Counted {
    std::shared_ptr<HostSyncNotifier> notifier;
    std::shared_ptr<CountingMailbox> mailbox;
};

Counted counted_notifier() {
    Counted c;
    c.notifier = HostSyncNotifier::create([&c](std::shared_ptr<platform::UiMailboxReceiver> r) {
        c.mailbox = std::make_shared<CountingMailbox>(platform::create_ui_mailbox(std::move(r)));
        return c.mailbox;
    });
    return c;
}

TEST(HostSyncNotifier, RunsAPostOnlyWhenTheOwnerThreadPumps) {
    auto notifier = HostSyncNotifier::create();
    ASSERT_TRUE(notifier);
    EXPECT_TRUE(notifier->is_active());
    Probe probe;
    std::thread::id ran_on;
    EXPECT_TRUE(notifier->post(Tracked(probe, [&] { ran_on = std::this_thread::get_id(); })));
    EXPECT_EQ(probe.ran, 0);
    std::thread([&] { pump_ui_thread(); }).join();
    EXPECT_EQ(probe.ran, 0);
    pump_ui_thread();
    EXPECT_EQ(probe.ran, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    // From a worker: the same, on the owner thread.
    Probe from_worker;
    std::thread([&] { EXPECT_TRUE(notifier->post(Tracked(from_worker))); }).join();
    pump_ui_thread();
    EXPECT_EQ(from_worker.ran, 1);
}

TEST(HostSyncNotifier, AnEmptyCallbackIsRefusedAndLeavesThePendingOne) {
    auto c = counted_notifier();
    Probe probe;
    ASSERT_TRUE(c.notifier->post(Tracked(probe)));
    EXPECT_FALSE(c.notifier->post(std::function<void()>()));
    pump_ui_thread();
    EXPECT_EQ(probe.ran, 1);
    EXPECT_EQ(c.mailbox->posts[0], 1);
}

TEST(HostSyncNotifier, ANewerPostReplacesTheOlderOneWithOneRunMessage) {
    auto c = counted_notifier();
    Probe first;
    Probe second;
    EXPECT_TRUE(c.notifier->post(Tracked(first)));
    EXPECT_TRUE(c.notifier->post(Tracked(second)));
    EXPECT_EQ(first.destroyed_unrun, 1);
    EXPECT_EQ(c.mailbox->posts[0], 1);
    pump_ui_thread();
    EXPECT_EQ(first.ran, 0);
    EXPECT_EQ(second.ran, 1);
}

TEST(HostSyncNotifier, APostDuringACallbackRunsOnceAfterIt) {
    auto c = counted_notifier();
    Probe inner;
    bool inner_ran_inside = false;
    Probe outer;
    ASSERT_TRUE(c.notifier->post(Tracked(outer, [&] {
        EXPECT_TRUE(c.notifier->post(Tracked(inner)));
        pump_ui_thread(); // a nested loop inside the callback runs nothing
        inner_ran_inside = inner.ran > 0;
    })));
    EXPECT_EQ(pump_ui_thread(), 1u);
    EXPECT_FALSE(inner_ran_inside);
    EXPECT_EQ(inner.ran, 0);
    EXPECT_EQ(c.mailbox->posts[0], 2); // the first post and the one re-post after the callback
    pump_ui_thread();
    EXPECT_EQ(inner.ran, 1);
    EXPECT_EQ(c.mailbox->posts[0], 2);
}

TEST(HostSyncNotifier, ShutdownInsideACallbackEndsEverythingAtOnce) {
    auto c = counted_notifier();
    Probe later;
    bool rest_ran = false;
    Probe probe;
    ASSERT_TRUE(c.notifier->post(Tracked(probe, [&] {
        c.notifier->post(Tracked(later));
        c.notifier->shutdown();
        EXPECT_FALSE(c.notifier->is_active());
        rest_ran = true;
    })));
    pump_ui_thread();
    EXPECT_TRUE(rest_ran);
    EXPECT_EQ(later.ran, 0);
    EXPECT_EQ(later.destroyed_unrun, 1);
    EXPECT_FALSE(c.notifier->post(Tracked(later)));
    EXPECT_FALSE(c.mailbox->post_raw({HostSyncNotifier::kRunMessage, 0, 0})); // mailbox gone
    c.notifier->shutdown();                                                   // twice is once
    EXPECT_FALSE(c.notifier->is_active());
}

TEST(HostSyncNotifier, ShutdownFromAnotherThreadWaitsForTheRunningCallback) {
    auto notifier = HostSyncNotifier::create();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callback_done{false};
    ASSERT_TRUE(notifier->post([&] {
        entered.set_value();
        released.wait();
        std::this_thread::sleep_for(20ms);
        callback_done = true;
    }));
    Probe pending;
    std::atomic<bool> shutdown_returned{false};
    std::thread other([&] {
        entered.get_future().wait();
        EXPECT_TRUE(notifier->post(Tracked(pending))); // pending behind the running callback
        release.set_value();
        notifier->shutdown();
        shutdown_returned = true;
        EXPECT_TRUE(callback_done);
        EXPECT_FALSE(notifier->post(Tracked(pending)));
    });
    pump_ui_thread();
    other.join();
    EXPECT_TRUE(shutdown_returned);
    EXPECT_EQ(pending.ran, 0);
    EXPECT_EQ(pending.destroyed_unrun, 2);
    // The owner removes the disabled mailbox when it next pumps.
    pump_ui_thread();
    EXPECT_FALSE(notifier->is_active());
}

TEST(HostSyncNotifier, DestroyedOnAnotherThreadWhileACallbackRuns) {
    auto notifier = HostSyncNotifier::create();
    std::promise<void> entered;
    std::atomic<bool> callback_done{false};
    std::atomic<bool> destructor_returned{false};
    ASSERT_TRUE(notifier->post([&] {
        entered.set_value();
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(destructor_returned);
        callback_done = true;
    }));
    std::thread other([&, owned = std::move(notifier)]() mutable {
        entered.get_future().wait();
        owned.reset(); // the last reference: the destructor shuts down
        destructor_returned = true;
        EXPECT_TRUE(callback_done);
    });
    pump_ui_thread();
    other.join();
    pump_ui_thread();
}

// An effect instance that owns a notifier; a worker keeps posting to it.
struct Instance {
    std::shared_ptr<HostSyncNotifier> notifier = HostSyncNotifier::create();
    std::vector<int> applied;
    ~Instance() { notifier->shutdown(); }
};

TEST(HostSyncNotifier, CallbacksOutliveTheirInstance) {
    // A result posted for an instance that is destroyed before the pump is never applied.
    auto instance = std::make_unique<Instance>();
    std::shared_ptr<HostSyncNotifier> held_by_worker = instance->notifier;
    Instance* raw = instance.get();
    ASSERT_TRUE(held_by_worker->post([raw] { raw->applied.push_back(1); }));
    instance.reset();
    pump_ui_thread();
    std::thread([&] {
        EXPECT_FALSE(held_by_worker->post([raw] { raw->applied.push_back(2); }));
    }).join();
    pump_ui_thread();
    held_by_worker.reset();

    // A callback that destroys its own instance (and with it the last notifier reference) runs
    // to its end on a state that is still alive.
    auto doomed = std::make_shared<Instance>();
    std::weak_ptr<Instance> weak = doomed;
    auto* notifier = doomed->notifier.get();
    ASSERT_TRUE(notifier->post([&doomed] {
        doomed.reset();
        std::vector<int> after(16, 1); // allocate over whatever was freed
        EXPECT_EQ(after.size(), 16u);
    }));
    pump_ui_thread();
    EXPECT_TRUE(weak.expired());
    pump_ui_thread();
}

TEST(HostSyncNotifier, WithoutAMailboxItIsInactive) {
    auto notifier = HostSyncNotifier::create([](auto) { return nullptr; });
    ASSERT_TRUE(notifier);
    EXPECT_FALSE(notifier->is_active());
    Probe probe;
    EXPECT_FALSE(notifier->post(Tracked(probe)));
    EXPECT_EQ(probe.destroyed_unrun, 1);
}

TEST(HostSyncNotifier, ARunMessageThatCannotBePostedLeavesNothingPending) {
    auto c = counted_notifier();
    c.mailbox->refuse_posts = true;
    Probe refused;
    EXPECT_FALSE(c.notifier->post(Tracked(refused)));
    EXPECT_EQ(refused.destroyed_unrun, 1);
    c.mailbox->refuse_posts = false;
    pump_ui_thread();
    EXPECT_EQ(refused.ran, 0);

    // The re-post after a callback fails: the callback that arrived meanwhile is dropped.
    Probe meanwhile;
    ASSERT_TRUE(c.notifier->post([&] {
        c.notifier->post(Tracked(meanwhile));
        c.mailbox->refuse_posts = true;
    }));
    pump_ui_thread();
    EXPECT_EQ(meanwhile.destroyed_unrun, 1);
    c.mailbox->refuse_posts = false;
    pump_ui_thread();
    EXPECT_EQ(meanwhile.ran, 0);
    EXPECT_TRUE(c.notifier->is_active());
}

TEST(HostSyncNotifier, StrayMessagesDoNothing) {
    auto c = counted_notifier();
    Probe probe;
    // Parameters other than zero, a run nobody posted, a destroy while enabled.
    ASSERT_TRUE(c.notifier->post(Tracked(probe)));
    c.mailbox->post_raw({HostSyncNotifier::kRunMessage, 1, 0});
    c.mailbox->post_raw({HostSyncNotifier::kDestroyMessage, 0, 0});
    pump_ui_thread();
    EXPECT_EQ(probe.ran, 1);
    EXPECT_TRUE(c.notifier->is_active());
    Probe unposted;
    c.mailbox->post_raw({HostSyncNotifier::kRunMessage, 0, 0});
    pump_ui_thread();
    EXPECT_EQ(unposted.ran, 0);
    EXPECT_TRUE(c.notifier->is_active());
}

TEST(HostSyncNotifier, AThrowingCallbackLeavesTheNotifierWorking) {
    auto notifier = HostSyncNotifier::create();
    ASSERT_TRUE(notifier->post([] { throw std::runtime_error("callback"); }));
    pump_ui_thread();
    Probe probe;
    ASSERT_TRUE(notifier->post(Tracked(probe)));
    pump_ui_thread();
    EXPECT_EQ(probe.ran, 1);
}

} // namespace
} // namespace vtc
