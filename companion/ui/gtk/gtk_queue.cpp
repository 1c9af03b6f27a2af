/*
 * Implements GtkMessageQueue. post appends under the mutex and arms a single idle source when none
 * is pending. dispatch pops one message per idle turn, re-arms while messages remain, and hands
 * the message to the receiver outside the lock. close drops everything and detaches the receiver.
 * Each idle source holds its own heap shared_ptr to the queue, freed by release, so the queue
 * outlives every pending source.
 */
#include "companion/ui/gtk/gtk_queue.h"

#include <glib.h>

namespace vtc::ui::gtk {

bool GtkMessageQueue::post(std::unique_ptr<Posted> message) noexcept {
    std::lock_guard lock(mutex_);
    // A closed queue or a null message is refused. The message is then destroyed with the
    // parameter when the function returns.
    if (closed_ || !message) {
        return false;
    }
    try {
        queue_.push_back(std::move(message));
        if (!scheduled_) {
            schedule();
        }
        return true;
    } catch (...) {
        return false;
    }
}

void GtkMessageQueue::close() noexcept {
    std::deque<std::unique_ptr<Posted>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Swapping moves the messages out, so they are destroyed after the lock is released.
        dropped.swap(queue_);
    }
    deliver_ = nullptr;
}

// One message per turn of the loop, so that a nested loop (a modal question) delivers the ones
// behind it, in order, as a message loop would.
int GtkMessageQueue::dispatch(void* data) {
    // A local copy keeps the queue alive through delivery, even if the source's own pointer is
    // released meanwhile.
    auto self = *static_cast<std::shared_ptr<GtkMessageQueue>*>(data);
    std::unique_ptr<Posted> message;
    {
        std::lock_guard lock(self->mutex_);
        // Cleared under the lock, so a post after this point schedules afresh when nothing is left
        // to re-arm.
        self->scheduled_ = false;
        if (self->queue_.empty()) {
            return G_SOURCE_REMOVE;
        }
        message = std::move(self->queue_.front());
        self->queue_.pop_front();
        if (!self->queue_.empty()) {
            self->schedule();
        }
    }
    if (self->deliver_) {
        self->deliver_(std::move(message));
    }
    return G_SOURCE_REMOVE;
}

void GtkMessageQueue::release(void* data) {
    delete static_cast<std::shared_ptr<GtkMessageQueue>*>(data);
}

void GtkMessageQueue::schedule() {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, dispatch,
                    new std::shared_ptr<GtkMessageQueue>(shared_from_this()), release);
}

} // namespace vtc::ui::gtk
