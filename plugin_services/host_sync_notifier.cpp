/*
 * Moves a callback from any thread to the thread that created the notifier, through a UI mailbox.
 * A State shared by the notifier and the mailbox's NotifierWindow holds the one pending callback
 * and its flags under one mutex. post stores the callback and posts a run message unless one is
 * already out or a callback is running; the owner's pump delivers that message to on_message, and
 * run_step takes the callback and runs it without the lock. shutdown disables the State, then
 * either destroys the mailbox at once on the owner thread or posts a destroy message and waits;
 * on_destroyed finally clears the State.
 */
#include "plugin_services/host_sync_notifier.h"

#include <utility>

namespace vtc {
namespace {

using State = HostSyncNotifier::State;

// Sets the slot to null explicitly, because a moved-from std::function is left in a valid but
// unspecified state and callers rely on the slot being empty afterwards.
std::function<void()> take(std::function<void()>& slot) {
    std::function<void()> taken = std::move(slot);
    slot = nullptr;
    return taken;
}

// Called with the mutex held. False without a mailbox or when the mailbox refuses the post.
bool post_run_message(State& state) {
    return state.window && state.window->post({HostSyncNotifier::kRunMessage, 0, 0});
}

// Runs the newest pending callback; on the owner thread, for a run message.
void run_step(State& state) {
    std::function<void()> callback;
    {
        std::lock_guard lock(state.mutex);
        // A nested pump inside a callback, or a message nobody posted.
        if (state.callback_running || !state.run_message_posted) {
            return;
        }
        // Cleared before the checks below, so the next post sends a fresh run message whatever
        // happens next.
        state.run_message_posted = false;
        // A run message pumped on a thread other than the owner runs nothing. The callback stays
        // pending until a later post sends a new message.
        if (!state.enabled || std::this_thread::get_id() != state.owner_thread_id) {
            return;
        }
        callback = take(state.pending);
        if (!callback) {
            return;
        }
        // While this is set, post only replaces the pending callback and a nested pump does
        // nothing. A shutdown on another thread waits for it to clear.
        state.callback_running = true;
    }
    try {
        // Runs outside the lock, so the callback may post or shut down without a deadlock; its
        // exceptions are swallowed.
        callback();
    } catch (...) {
    }
    std::function<void()> discarded;
    {
        std::lock_guard lock(state.mutex);
        state.callback_running = false;
        // A post that arrived during the call needs a run message of its own.
        if (state.enabled && state.pending && !state.run_message_posted) {
            if (post_run_message(state)) {
                state.run_message_posted = true;
            } else {
                // If that post fails, the late callback is dropped, keeping post's rule that
                // nothing stays pending without a run message.
                discarded = take(state.pending);
            }
        }
    }
    // Wakes shutdown callers on other threads that wait for callback_running to clear; sent after
    // the lock is released.
    state.callback_finished.notify_all();
}

// What the mailbox delivers to. It holds the mailbox's own reference to the state from creation
// until the mailbox is destroyed.
class NotifierWindow final : public platform::UiMailboxReceiver {
public:
    explicit NotifierWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void on_message(const platform::UiMessage& message) override {
        // Held for the whole message: a shutdown inside the callback leaves the state alive.
        const std::shared_ptr<State> state = state_;
        // This file always posts both parameters as zero, so a message with anything else is
        // ignored.
        if (!state || message.wparam != 0 || message.lparam != 0) {
            return;
        }
        if (message.id == HostSyncNotifier::kRunMessage) {
            run_step(*state);
        } else if (message.id == HostSyncNotifier::kDestroyMessage) {
            std::shared_ptr<platform::UiMailbox> window;
            {
                std::lock_guard lock(state->mutex);
                // Acts only once shutdown has disabled the State. Destroying the mailbox here, on
                // its own thread, releases the shared State.
                if (!state->enabled) {
                    window = state->window;
                }
            }
            if (window) {
                window->destroy();
            }
        }
    }

    void on_destroyed() noexcept override {
        // Moving state_ out makes a second on_destroyed a no-op and gives up the mailbox's
        // reference to the State.
        const std::shared_ptr<State> state = std::move(state_);
        if (!state) {
            return;
        }
        std::function<void()> dropped;
        std::shared_ptr<platform::UiMailbox> window;
        {
            std::lock_guard lock(state->mutex);
            window = std::move(state->window);
            state->window = nullptr;
            state->enabled = false;
            state->run_message_posted = false;
            state->destroy_message_posted = false;
            // `window` and `dropped` outlive the lock, so the mailbox pointer and any pending
            // callback are released with the mutex free.
            dropped = take(state->pending);
        }
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace

std::shared_ptr<HostSyncNotifier> HostSyncNotifier::create() noexcept {
    return create(platform::create_ui_mailbox);
}

std::shared_ptr<HostSyncNotifier>
HostSyncNotifier::create(const platform::UiMailboxFactory& make_mailbox) noexcept {
    std::shared_ptr<HostSyncNotifier> notifier;
    try {
        notifier.reset(new HostSyncNotifier());
    } catch (...) {
        return nullptr;
    }
    try {
        // owner_thread_id is set here on the calling thread, so create must run on the thread
        // whose pumps deliver the messages.
        auto state = std::make_shared<State>();
        notifier->state_ = state;
        std::shared_ptr<platform::UiMailbox> window =
            make_mailbox ? make_mailbox(std::make_shared<NotifierWindow>(state)) : nullptr;
        std::lock_guard lock(state->mutex);
        state->window = std::move(window);
        // enabled becomes true only together with a mailbox, under the lock.
        state->enabled = state->window != nullptr;
    } catch (...) {
        // An inactive notifier: whatever was made so far stays.
    }
    return notifier;
}

HostSyncNotifier::~HostSyncNotifier() {
    shutdown();
}

bool HostSyncNotifier::post(std::function<void()> callback) noexcept {
    const std::shared_ptr<State> state = state_;
    if (!state || !callback) {
        return false;
    }
    // Destroyed after the lock is released, never run.
    std::function<void()> replaced;
    std::function<void()> refused;
    try {
        std::lock_guard lock(state->mutex);
        if (!state->enabled || !state->window) {
            refused = std::move(callback);
            return false;
        }
        // Example: post A, then post B before the owner pumps. B replaces A, no second run message
        // is sent, and A is destroyed unrun.
        replaced = take(state->pending);
        state->pending = std::move(callback);
        if (state->run_message_posted || state->callback_running) {
            return true;
        }
        if (post_run_message(*state)) {
            state->run_message_posted = true;
            return true;
        }
        // The new callback is taken back out, so after a failed post nothing is pending, not even
        // the one it replaced.
        refused = take(state->pending);
        return false;
    } catch (...) {
        return false;
    }
}

void HostSyncNotifier::shutdown() noexcept {
    const std::shared_ptr<State> state = state_;
    if (!state) {
        return;
    }
    std::function<void()> dropped; // destroyed after the lock, never run
    try {
        std::unique_lock lock(state->mutex);
        // Set first, so post and run_step refuse from here on; repeated shutdowns only repeat
        // these steps.
        state->enabled = false;
        dropped = take(state->pending);
        if (std::this_thread::get_id() == state->owner_thread_id) {
            const std::shared_ptr<platform::UiMailbox> window = state->window;
            // Unlocked before destroying the mailbox, because on_destroyed takes the same mutex.
            lock.unlock();
            if (window) {
                window->destroy();
            }
            return;
        }
        if (state->window && !state->destroy_message_posted) {
            // Posted once. If the post fails, the flag stays false and a later shutdown tries
            // again.
            state->destroy_message_posted = state->window->post({kDestroyMessage, 0, 0});
        }
        // Returns only when no callback is running, so after a shutdown from a worker none of this
        // notifier's callbacks is still executing.
        state->callback_finished.wait(lock, [&] { return !state->callback_running; });
    } catch (...) {
    }
}

bool HostSyncNotifier::is_active() const noexcept {
    const std::shared_ptr<State> state = state_;
    if (!state) {
        return false;
    }
    try {
        std::lock_guard lock(state->mutex);
        return state->enabled && state->window != nullptr;
    } catch (...) {
        return false;
    }
}

} // namespace vtc
