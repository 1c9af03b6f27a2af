// A worker's result reaches the effect on the host's UI thread through each of the pumps: the
// host's main loop, and the OpenFX actions the host sends on that thread.

#include "tools/dev_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vtc {
namespace {

using namespace std::chrono_literals;

// Loads the notifier bundle into a development host and creates one instance. If the plug-in id is
// missing, instance_ stays null and each test stops at its first assertion.
class NotifierHostTest : public ::testing::Test {
protected:
    NotifierHostTest() {
        plugin_ = binary_.find("org.velotrace.test.Notifier");
        if (plugin_ != nullptr) {
            instance_ = plugin_->create_instance();
        }
    }

    // Declared before binary_, which takes it in its initializer, so the host is built first and
    // destroyed last.
    devhost::Host host_;
    devhost::Binary binary_{host_, VTC_NOTIFIER_BUNDLE};
    devhost::Plugin* plugin_ = nullptr;
    std::unique_ptr<devhost::Instance> instance_;
};

TEST_F(NotifierHostTest, TheHostsMainLoopDeliversOnItsThread) {
    ASSERT_NE(instance_, nullptr);
    // Pressing the button starts a worker that posts its result after about 20 ms; "ui 1" means
    // the callback ran once, on this thread.
    ASSERT_EQ(instance_->press("work"), kOfxStatOK);
    EXPECT_TRUE(host_.pump_until([&] { return instance_->string_value("status") == "ui 1"; }, 60s))
        << instance_->string_value("status");
}

TEST_F(NotifierHostTest, AnActionOnTheUiThreadDeliversWithoutTheMainLoop) {
    ASSERT_NE(instance_, nullptr);
    ASSERT_EQ(instance_->press("work"), kOfxStatOK);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (instance_->string_value("status") != "ui 1" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        // Only these actions, sent on this thread, reach the plug-in here; the host's main loop is
        // never pumped.
        instance_->begin_edit();
        instance_->end_edit();
    }
    EXPECT_EQ(instance_->string_value("status"), "ui 1");
}

TEST_F(NotifierHostTest, RendersDeliverNothing) {
    ASSERT_NE(instance_, nullptr);
    ASSERT_EQ(instance_->press("work"), kOfxStatOK);
    // The pause lets the worker post before the renders. Renders do not deliver the result, which
    // arrives only once the main loop is pumped.
    std::this_thread::sleep_for(200ms);
    devhost::RenderRequest request;
    request.window = {0, 0, 16, 16};
    for (int i = 0; i < 3; ++i) {
        instance_->render(request);
    }
    EXPECT_EQ(instance_->string_value("status"), "");
    EXPECT_TRUE(host_.pump_until([&] { return instance_->string_value("status") == "ui 1"; }, 60s));
}

} // namespace
} // namespace vtc
