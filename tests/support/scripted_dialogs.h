#pragma once

// A dialog backend for tests: answers come from queues filled beforehand (an empty queue answers
// as a cancel), and every request is recorded for the test to look at.

#include "platform/gtk/dialogs.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vtc::test {

class ScriptedDialogs final : public platform::DialogBackend {
public:
    // Answers, taken front first.
    std::deque<std::optional<std::string>> file_answers;
    std::deque<bool> overwrite_answers;
    std::deque<platform::DialogAnswer> message_answers;
    std::deque<platform::TipDialogResult> tip_answers;

    // The wait dialog ticks (sleeping tick_sleep before each tick) until the tick ends it, or
    // cancels once cancel_wait says so (asked before each tick with the number of ticks so far),
    // or gives up as failed after max_ticks. before_tick runs before each tick.
    std::function<bool(int ticks)> cancel_wait;
    std::function<void()> before_tick;
    std::chrono::milliseconds tick_sleep{2};
    int max_ticks = 30000;

    // What was shown, in order.
    std::vector<platform::FileDialogRequest> file_requests;
    std::vector<std::string> overwrite_requests;
    std::vector<platform::MessageBoxRequest> message_requests;
    std::vector<platform::TipDialogRequest> tip_requests;
    std::vector<platform::WaitDialogRequest> wait_requests;
    int ticks = 0;

    // What can_show answers.
    bool showable = true;
    bool can_show() noexcept override { return showable; }
    std::optional<std::string> choose_file(const platform::FileDialogRequest& request) override;
    bool confirm_overwrite(const std::string& path) override;
    platform::DialogAnswer message_box(const platform::MessageBoxRequest& request) override;
    platform::TipDialogResult tip_dialog(const platform::TipDialogRequest& request) override;
    platform::WaitDialogOutcome
    wait_dialog(const platform::WaitDialogRequest& request,
                const std::function<platform::WaitTick()>& tick) override;
};

} // namespace vtc::test
