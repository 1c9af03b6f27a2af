// Callbacks a plug-in posts to the host's main thread run there when the host pumps.

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <thread>

#include "tools/dev_host.h"

namespace {

struct Posted {
    std::thread::id ran_on;
    // Atomic because pump_until's predicate polls the flag while another thread may post the
    // callback.
    std::atomic<bool> ran{false};
};

gboolean run_once(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    posted->ran_on = std::this_thread::get_id();
    posted->ran = true;
    // Removing the source after one run is why the second pump finds nothing to run and returns 0.
    return G_SOURCE_REMOVE;
}

TEST(HostPump, RunsPostedCallbacksOnTheMainThread) {
    vtc::devhost::Host host;
    Posted posted;
    // Adding the idle source from another thread only queues it. Nothing runs until the test
    // thread pumps.
    std::thread worker([&] { g_idle_add(run_once, &posted); });
    worker.join();
    EXPECT_FALSE(posted.ran);
    // pump returns the number of callbacks it ran.
    EXPECT_EQ(host.pump(), 1);
    EXPECT_TRUE(posted.ran);
    EXPECT_EQ(posted.ran_on, std::this_thread::get_id());
    EXPECT_EQ(host.pump(), 0);

    Posted later;
    std::thread slow([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g_idle_add(run_once, &later);
    });
    // Keeps pumping until the predicate holds, about 20 ms in. The 60 s limit only guards against
    // a hang.
    EXPECT_TRUE(host.pump_until([&] { return later.ran.load(); }, std::chrono::seconds(60)));
    slow.join();
    // A predicate that never holds makes pump_until give up after the timeout and return false.
    EXPECT_FALSE(host.pump_until([] { return false; }, std::chrono::milliseconds(10)));
}

} // namespace
