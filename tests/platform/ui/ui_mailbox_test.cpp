// UI mailboxes: delivery only on the owner thread, in order, through each of the pumps; destroy
// and thread end; nested pumps.

#include "platform/ui/ui_mailbox.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace vtc::platform {
namespace {

// Shared log that a Recorder writes into. It is kept outside the receiver so a test can still read
// it after the mailbox has released the receiver.
struct Record {
    std::vector<std::uint32_t> ids;
    std::vector<std::thread::id> threads;
    int destroyed = 0;
};

// Receiver that logs each delivered id and the thread that delivered it, counts on_destroyed
// calls, and then runs the optional extra callback. That callback lets a test post, pump or
// destroy from inside a delivery.
class Recorder final : public UiMailboxReceiver {
public:
    explicit Recorder(Record& record, std::function<void(const UiMessage&)> also = {})
        : record_(record), also_(std::move(also)) {}
    void on_message(const UiMessage& message) override {
        record_.ids.push_back(message.id);
        record_.threads.push_back(std::this_thread::get_id());
        if (also_) {
            also_(message);
        }
    }
    void on_destroyed() noexcept override { ++record_.destroyed; }

private:
    // Held by reference, so the Record must outlive every delivery and the on_destroyed call.
    Record& record_;
    std::function<void(const UiMessage&)> also_;
};

TEST(UiMailbox, DeliversOnTheOwnerThreadInOrderWhenPumped) {
    Record record;
    auto mailbox = create_ui_mailbox(std::make_shared<Recorder>(record));
    ASSERT_TRUE(mailbox);
    std::thread poster([&] {
        for (std::uint32_t id = 1; id <= 3; ++id) {
            EXPECT_TRUE(mailbox->post({id, 0, 0}));
        }
        EXPECT_EQ(pump_ui_thread(), 0u);  // another thread's pump delivers nothing of ours
        EXPECT_FALSE(mailbox->destroy()); // nor may it destroy the mailbox
    });
    poster.join();
    // The poster has finished, yet nothing has arrived, because no pump has run on the owner
    // thread.
    EXPECT_TRUE(record.ids.empty());
    // One pump delivers all three queued messages in posting order and returns how many it
    // delivered.
    EXPECT_EQ(pump_ui_thread(), 3u);
    EXPECT_EQ(record.ids, (std::vector<std::uint32_t>{1, 2, 3}));
    for (const auto& id : record.threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    EXPECT_EQ(pump_ui_thread(), 0u);
    EXPECT_TRUE(mailbox->destroy());
}

TEST(UiMailbox, DestroyDropsQueuedMessagesAndRefusesLaterPosts) {
    Record record;
    auto mailbox = create_ui_mailbox(std::make_shared<Recorder>(record));
    ASSERT_TRUE(mailbox->post({7, 0, 0}));
    // Message 7 is still queued. Destroy drops it and calls on_destroyed exactly once.
    EXPECT_TRUE(mailbox->destroy());
    EXPECT_EQ(record.destroyed, 1);
    EXPECT_FALSE(mailbox->post({8, 0, 0}));
    EXPECT_FALSE(mailbox->destroy());
    // This pump shows that the dropped message is never delivered later, and on_destroyed stays at
    // one call.
    pump_ui_thread();
    EXPECT_TRUE(record.ids.empty());
    EXPECT_EQ(record.destroyed, 1);
}

TEST(UiMailbox, MessagesPostedDuringAPumpWaitForTheNextOne) {
    Record record;
    std::shared_ptr<UiMailbox> mailbox;
    mailbox = create_ui_mailbox(std::make_shared<Recorder>(record, [&](const UiMessage& m) {
        if (m.id < 3) {
            mailbox->post({m.id + 1, 0, 0});
        }
    }));
    mailbox->post({1, 0, 0});
    // Each delivery posts the next id, up to 3. Because every pump delivers one message here, the
    // chain takes one pump per message, and the fourth pump finds nothing.
    EXPECT_EQ(pump_ui_thread(), 1u);
    EXPECT_EQ(pump_ui_thread(), 1u);
    EXPECT_EQ(pump_ui_thread(), 1u);
    EXPECT_EQ(pump_ui_thread(), 0u);
    EXPECT_EQ(record.ids, (std::vector<std::uint32_t>{1, 2, 3}));
    mailbox->destroy();
}

TEST(UiMailbox, TheActionPumpWaitsWhileACallbackRuns) {
    Record record;
    std::shared_ptr<UiMailbox> mailbox;
    // 99 marks that the nested pumps never ran, so a callback that was skipped cannot pass for a
    // zero count.
    std::size_t nested_action = 99;
    std::size_t nested_loop = 99;
    mailbox = create_ui_mailbox(std::make_shared<Recorder>(record, [&](const UiMessage& m) {
        if (m.id == 1) {
            mailbox->post({2, 0, 0});
            // Inside message 1's callback, the outside_delivery pump delivers nothing. The always
            // pump then delivers message 2 before that callback returns.
            nested_action = pump_ui_thread(UiPumpMode::outside_delivery);
            nested_loop = pump_ui_thread(UiPumpMode::always);
        }
    }));
    mailbox->post({1, 0, 0});
    pump_ui_thread(UiPumpMode::outside_delivery);
    EXPECT_EQ(nested_action, 0u);
    EXPECT_EQ(nested_loop, 1u); // a modal loop inside a callback still delivers
    EXPECT_EQ(record.ids, (std::vector<std::uint32_t>{1, 2}));
    mailbox->destroy();
}

TEST(UiMailbox, DestroyInsideADeliveryKeepsTheReceiverUntilItReturns) {
    Record record;
    std::shared_ptr<UiMailbox> mailbox;
    // Destroys the mailbox and drops the test's last reference to it from inside the first
    // delivery. on_destroyed has already run by the time destroy returns.
    auto receiver = std::make_shared<Recorder>(record, [&](const UiMessage&) {
        EXPECT_TRUE(mailbox->destroy());
        mailbox.reset();
        EXPECT_EQ(record.destroyed, 1);
    });
    // The test gives up its own strong reference by moving it in, so the weak pointer shows when
    // the mailbox lets go of the receiver.
    std::weak_ptr<Recorder> weak = receiver;
    mailbox = create_ui_mailbox(std::move(receiver));
    mailbox->post({1, 0, 0});
    mailbox->post({2, 0, 0});
    // Message 2 was queued before the destroy, so it is dropped and only one delivery counts.
    EXPECT_EQ(pump_ui_thread(), 1u);
    EXPECT_EQ(record.ids, (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(weak.expired());
}

TEST(UiMailbox, TheGlibMainLoopPumpsOnTheOwnerThreadOnly) {
    Record record;
    std::atomic<bool> posted{false};
    auto mailbox = create_ui_mailbox(std::make_shared<Recorder>(record));
    // A foreign thread iterating the default context takes the wake-up but delivers nothing.
    std::thread foreign([&] {
        GMainContext* context = g_main_context_default();
        // Only the thread that owns a GLib main context may iterate it, so the foreign thread
        // acquires the default context first.
        ASSERT_TRUE(g_main_context_acquire(context));
        mailbox->post({5, 0, 0});
        // Iterates without blocking until no source is ready, which consumes the wake-up that post
        // 5 caused.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_release(context);
        posted = true;
    });
    foreign.join();
    EXPECT_TRUE(record.ids.empty());
    // The owner's main loop delivers it after the next wake-up.
    mailbox->post({6, 0, 0});
    // Bounded to 100 non-blocking iterations so that a missing wake-up fails the test instead of
    // hanging it. Message 5, left over from the foreign thread, arrives together with 6.
    for (int i = 0; i < 100 && record.ids.size() < 2; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(record.ids, (std::vector<std::uint32_t>{5, 6}));
    mailbox->destroy();
}

TEST(UiMailbox, ThreadEndDestroysItsMailboxes) {
    Record record;
    std::shared_ptr<UiMailbox> mailbox;
    std::thread owner([&] {
        // The owner thread ends without ever pumping, so queued message 1 is never delivered, and
        // the thread's end destroys the mailbox.
        mailbox = create_ui_mailbox(std::make_shared<Recorder>(record));
        mailbox->post({1, 0, 0});
    });
    owner.join();
    EXPECT_EQ(record.destroyed, 1);
    EXPECT_TRUE(record.ids.empty());
    // The shared_ptr outlives the thread, but the mailbox refuses posts after that destroy.
    EXPECT_FALSE(mailbox->post({2, 0, 0}));
}

TEST(UiMailbox, ConcurrentPostersAllArrive) {
    Record record;
    auto mailbox = create_ui_mailbox(std::make_shared<Recorder>(record));
    constexpr int kThreads = 4;
    constexpr int kPosts = 250;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                mailbox->post({static_cast<std::uint32_t>(t), 0, 0});
            }
        });
    }
    std::size_t delivered = 0;
    // The owner pumps while the posters are still running, yielding between pumps, until all 1000
    // (4 × 250) messages have arrived.
    while (delivered < kThreads * kPosts) {
        delivered += pump_ui_thread();
        std::this_thread::yield();
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // A final pump after the joins must find nothing more, so no message was delivered twice.
    EXPECT_EQ(delivered + pump_ui_thread(), static_cast<std::size_t>(kThreads * kPosts));
    mailbox->destroy();
}

} // namespace
} // namespace vtc::platform
