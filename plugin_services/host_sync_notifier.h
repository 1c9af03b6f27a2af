#pragma once

// Brings the results of background work (the update-notice worker, the weather worker, the HTTPS
// client threads) onto the host's UI thread: a HostSyncNotifier carries one callback from any
// thread to the thread that created it and runs it there when that thread pumps its UI mailboxes
// (platform/ui/ui_mailbox.h: the host's GLib main loop, the OpenFX actions, the development host).
//
// At most one callback is pending: a newer post replaces an older one that has not run yet, and
// the replaced one is destroyed unrun. A post while a callback runs makes the new one run once
// after it. Nothing runs after shutdown; posts are refused from then on.
//
// Each effect instance creates its notifier in its constructor (on the UI thread). Whoever posts
// from another thread (a worker, a posted callback) holds it by std::shared_ptr, so the notifier
// outlives every use; a callback must not assume its effect instance still exists when it runs
// unless the instance shuts its notifier down before it goes.

#include "platform/ui/ui_mailbox.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vtc {

class HostSyncNotifier {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable callback_finished; // broadcast after each callback run
        std::thread::id owner_thread_id = std::this_thread::get_id();
        std::shared_ptr<platform::UiMailbox> window; // null before creation and once destroyed
        bool enabled = false;
        bool run_message_posted = false;
        bool destroy_message_posted = false;
        bool callback_running = false;
        std::function<void()> pending; // the one pending callback; empty means none
    };

    // On the thread whose pumps are to run the callbacks. Empty only when memory runs out;
    // otherwise active when its mailbox could be made (see is_active). Never throws.
    static std::shared_ptr<HostSyncNotifier> create() noexcept;
    // The same with a mailbox of the caller's making (tests).
    static std::shared_ptr<HostSyncNotifier>
    create(const platform::UiMailboxFactory& make_mailbox) noexcept;

    ~HostSyncNotifier();
    HostSyncNotifier(const HostSyncNotifier&) = delete;
    HostSyncNotifier& operator=(const HostSyncNotifier&) = delete;

    // Any thread. True when the callback is now pending and will run; false for an empty
    // callback (a pending one is left alone), after shutdown, without a mailbox, or when the run
    // message cannot be posted (then nothing is left pending). Never runs the callback itself,
    // also on the owner thread. Never throws.
    bool post(std::function<void()> callback) noexcept;

    // Any thread, any number of times: afterwards nothing new runs and a pending callback is
    // destroyed unrun. On the owner thread the mailbox goes at once (also from inside a
    // callback, whose rest still runs); on another thread it returns only once no callback is
    // running, and the owner thread removes the mailbox when it next pumps.
    void shutdown() noexcept;

    // Any thread: enabled with a mailbox.
    bool is_active() const noexcept;

    // Message ids on the mailbox.
    static constexpr std::uint32_t kRunMessage = 0x8052;
    static constexpr std::uint32_t kDestroyMessage = 0x8053;

private:
    HostSyncNotifier() = default;

    std::shared_ptr<State> state_;
};

} // namespace vtc
