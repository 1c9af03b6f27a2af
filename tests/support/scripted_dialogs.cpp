/*
 * Implements the scripted dialog backend: each dialog call first records its request, then takes
 * the next queued answer. When that queue is empty it falls back to a fixed default: no file, no
 * overwrite, cancel, or a default-built tip result. wait_dialog instead drives the caller's tick
 * function in a timed loop until the tick finishes, the tick fails, the cancel hook fires or
 * max_ticks runs out.
 */
#include "tests/support/scripted_dialogs.h"

#include <thread>

namespace vtc::test {
namespace {

// Moves the front element out before popping it, so one call both reads and consumes an answer; an
// empty queue gives nullopt instead of touching front().
template <typename T>
std::optional<T> take_front(std::deque<T>& queue) {
    if (queue.empty()) {
        return std::nullopt;
    }
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}

} // namespace

std::optional<std::string>
ScriptedDialogs::choose_file(const platform::FileDialogRequest& request) {
    file_requests.push_back(request);
    auto answer = take_front(file_answers);
    return answer ? *answer : std::nullopt;
}

bool ScriptedDialogs::confirm_overwrite(const std::string& path) {
    overwrite_requests.push_back(path);
    return take_front(overwrite_answers).value_or(false);
}

platform::DialogAnswer ScriptedDialogs::message_box(const platform::MessageBoxRequest& request) {
    message_requests.push_back(request);
    return take_front(message_answers).value_or(platform::DialogAnswer::cancel);
}

platform::TipDialogResult ScriptedDialogs::tip_dialog(const platform::TipDialogRequest& request) {
    tip_requests.push_back(request);
    return take_front(tip_answers).value_or(platform::TipDialogResult{});
}

platform::WaitDialogOutcome
ScriptedDialogs::wait_dialog(const platform::WaitDialogRequest& request,
                             const std::function<platform::WaitTick()>& tick) {
    wait_requests.push_back(request);
    // The cancel hook is asked before sleeping, so cancel_wait(0) returning true ends the wait
    // before any tick runs. ticks keeps counting across calls.
    for (int done = 0; done < max_ticks; ++done) {
        if (cancel_wait && cancel_wait(done)) {
            return platform::WaitDialogOutcome::cancelled;
        }
        std::this_thread::sleep_for(tick_sleep);
        if (before_tick) {
            before_tick();
        }
        ++ticks;
        platform::WaitTick result = platform::WaitTick::failed;
        // A tick that throws counts as failed, so the loop ends with a failed outcome instead of
        // propagating the exception.
        try {
            result = tick();
        } catch (...) {
        }
        if (result == platform::WaitTick::finished) {
            return platform::WaitDialogOutcome::finished;
        }
        if (result == platform::WaitTick::failed) {
            return platform::WaitDialogOutcome::failed;
        }
    }
    return platform::WaitDialogOutcome::failed;
}

} // namespace vtc::test
