/*
 * Gives each thread one shared message queue, created lazily, which all mailboxes made on that
 * thread post into. Any thread may post; messages are delivered later on the owner thread, either
 * by the main-loop wakeup or by an explicit pump. Each queued entry holds a strong reference to
 * its mailbox, so the mailbox lives until it is delivered or dropped. A thread-local holder ties
 * the queue to the thread's lifetime and destroys the remaining mailboxes when the thread ends.
 */
#include "platform/ui/ui_mailbox.h"

#include "platform/ui/ui_wakeup.h"

#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vtc::platform {
namespace {

class Mailbox;

// The messages of one owner thread.
struct ThreadQueue {
    // Set when the queue is made, which always happens on the thread that first calls
    // this_thread_queue().
    std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    // Guarded by `mutex`.
    std::deque<std::pair<std::shared_ptr<Mailbox>, UiMessage>> messages;
    std::unique_ptr<internal::UiWakeup> wakeup;
    // Owner thread only.
    std::vector<std::weak_ptr<Mailbox>> mailboxes;
};

// Counts the deliveries running on this thread, including nested ones, so that
// UiPumpMode::outside_delivery can refuse to pump inside a callback.
thread_local int t_delivery_depth = 0;

class Mailbox final : public UiMailbox, public std::enable_shared_from_this<Mailbox> {
public:
    Mailbox(std::shared_ptr<ThreadQueue> queue, std::shared_ptr<UiMailboxReceiver> receiver)
        : queue_(std::move(queue)), receiver_(std::move(receiver)) {}

    bool post(const UiMessage& message) noexcept override {
        try {
            std::lock_guard lock(queue_->mutex);
            if (destroyed_) {
                return false;
            }
            // The queue keeps the mailbox alive until this entry is delivered or dropped by
            // destroy().
            queue_->messages.emplace_back(shared_from_this(), message);
            if (queue_->wakeup) {
                queue_->wakeup->signal();
            }
            return true;
        } catch (...) {
            return false;
        }
    }

    bool destroy() noexcept override {
        if (std::this_thread::get_id() != queue_->owner) {
            return false;
        }
        // The removed entries' references are released only after the lock is dropped, so no
        // Mailbox is freed while the queue's mutex is held.
        std::vector<std::shared_ptr<Mailbox>> dropped;
        {
            std::lock_guard lock(queue_->mutex);
            if (destroyed_) {
                return false;
            }
            destroyed_ = true;
            auto& messages = queue_->messages;
            for (auto it = messages.begin(); it != messages.end();) {
                if (it->first.get() == this) {
                    try {
                        dropped.push_back(std::move(it->first));
                    } catch (...) {
                        it->first.reset();
                    }
                    it = messages.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Once receiver_ is moved out, a later deliver() finds it null. on_destroyed() runs
        // outside the lock.
        std::shared_ptr<UiMailboxReceiver> receiver = std::move(receiver_);
        if (receiver) {
            receiver->on_destroyed();
        }
        return true;
    }

    // Owner thread only, with the queue unlocked.
    void deliver(const UiMessage& message) {
        {
            // post() reads destroyed_ from other threads, so it is read here under the same mutex.
            std::lock_guard lock(queue_->mutex);
            if (destroyed_) {
                return;
            }
        }
        // The delivery's own reference: the receiver outlives a destroy() from inside it.
        const std::shared_ptr<UiMailboxReceiver> receiver = receiver_;
        if (receiver) {
            receiver->on_message(message);
        }
    }

private:
    std::shared_ptr<ThreadQueue> queue_;
    std::shared_ptr<UiMailboxReceiver> receiver_; // owner thread only
    bool destroyed_ = false;                      // guarded by the queue's mutex
};

std::size_t pump_queue(ThreadQueue& queue) noexcept {
    // The budget is taken once, up front: with 3 queued and 2 more posted during delivery, this
    // pump delivers 3 and leaves 2.
    std::size_t budget = 0;
    {
        std::lock_guard lock(queue.mutex);
        budget = queue.messages.size();
    }
    std::size_t delivered = 0;
    for (; budget > 0; --budget) {
        std::shared_ptr<Mailbox> mailbox;
        UiMessage message;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.messages.empty()) {
                break; // a nested pump took the rest
            }
            mailbox = std::move(queue.messages.front().first);
            message = queue.messages.front().second;
            queue.messages.pop_front();
        }
        // The depth is raised around each delivery, so a pump_ui_thread(outside_delivery) made
        // from inside on_message() returns 0.
        ++t_delivery_depth;
        try {
            mailbox->deliver(message);
        } catch (...) {
        }
        --t_delivery_depth;
        ++delivered;
    }
    return delivered;
}

// Destroys the thread's mailboxes when the thread ends.
struct ThreadQueueHolder {
    std::shared_ptr<ThreadQueue> queue;

    ~ThreadQueueHolder() {
        if (!queue) {
            return;
        }
        // Runs on the ending owner thread, so destroy()'s owner check passes and each live
        // receiver gets on_destroyed().
        for (const auto& weak : queue->mailboxes) {
            if (auto mailbox = weak.lock()) {
                mailbox->destroy();
            }
        }
        // The leftover messages and the wakeup are moved out under the lock and destroyed after it
        // is released, when these locals go out of scope.
        decltype(queue->messages) left;
        std::unique_ptr<internal::UiWakeup> wakeup;
        {
            std::lock_guard lock(queue->mutex);
            left.swap(queue->messages);
            wakeup = std::move(queue->wakeup);
        }
    }
};

thread_local ThreadQueueHolder t_holder;

std::shared_ptr<ThreadQueue> this_thread_queue() {
    if (!t_holder.queue) {
        auto queue = std::make_shared<ThreadQueue>();
        std::weak_ptr<ThreadQueue> weak = queue;
        std::unique_ptr<internal::UiWakeup> wakeup;
        try {
            // Capturing a weak pointer keeps the wakeup from holding the queue alive. After the
            // queue is gone, a late wakeup does nothing.
            wakeup = internal::create_ui_wakeup([weak] {
                if (auto owned = weak.lock()) {
                    pump_queue(*owned);
                }
            });
        } catch (...) {
            // Without a main-loop hook the explicit pumps still deliver.
        }
        {
            // post() reads wakeup from any thread under this mutex.
            std::lock_guard lock(queue->mutex);
            queue->wakeup = std::move(wakeup);
        }
        t_holder.queue = std::move(queue);
    }
    return t_holder.queue;
}

} // namespace

std::shared_ptr<UiMailbox> create_ui_mailbox(std::shared_ptr<UiMailboxReceiver> receiver) noexcept {
    try {
        if (!receiver) {
            return nullptr;
        }
        std::shared_ptr<ThreadQueue> queue = this_thread_queue();
        auto mailbox = std::make_shared<Mailbox>(queue, std::move(receiver));
        auto& list = queue->mailboxes;
        // Expired entries are pruned on each creation, so the list grows only with mailboxes that
        // are still alive.
        std::erase_if(list, [](const std::weak_ptr<Mailbox>& weak) { return weak.expired(); });
        list.push_back(mailbox);
        return mailbox;
    } catch (...) {
        return nullptr;
    }
}

std::size_t pump_ui_thread(UiPumpMode mode) noexcept {
    // A thread that never made a mailbox has no queue, so there is nothing to deliver.
    if (!t_holder.queue) {
        return 0;
    }
    if (mode == UiPumpMode::outside_delivery && t_delivery_depth > 0) {
        return 0;
    }
    return pump_queue(*t_holder.queue);
}

} // namespace vtc::platform
