#pragma once

// A window's queue of posted messages over GLib: any thread posts, the window's loop delivers
// them one per turn in the order posted, woken with g_idle_add.

#include "companion/ui/ui_port.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vtc::ui::gtk {

class GtkMessageQueue final : public MessageQueue,
                              public std::enable_shared_from_this<GtkMessageQueue> {
public:
    using Deliver = std::function<void(std::unique_ptr<Posted>)>;

    // UI thread, before anything is posted.
    void set_receiver(Deliver deliver) { deliver_ = std::move(deliver); }

    bool post(std::unique_ptr<Posted> message) noexcept override;
    void close() noexcept override;

private:
    static int dispatch(void* data);
    static void release(void* data);
    // The mutex is held.
    void schedule();

    std::mutex mutex_;
    std::deque<std::unique_ptr<Posted>> queue_;
    bool closed_ = false;
    bool scheduled_ = false;
    Deliver deliver_; // UI thread only
};

} // namespace vtc::ui::gtk
