// The main-loop hook of the UI mailboxes on Linux: one source per owner thread on the GLib
// default main context, woken through an eventfd. Whichever thread iterates that context
// dispatches the source; it pumps only when that thread is the owner, and otherwise just clears
// the wake-up, leaving the messages to the owner's other pumps.

#include "platform/ui/ui_wakeup.h"

#include <glib.h>

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vtc::platform::internal {
namespace {

struct WakeContext {
    int fd;
    std::thread::id owner;
    std::function<void()> pump;
};

struct WakeSource {
    GSource source; // first: GLib allocates and frees the whole record
    WakeContext* context;
};

void clear_wakeups(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

gboolean dispatch_wake(GSource* source, GSourceFunc, gpointer) {
    WakeContext& wake = *reinterpret_cast<WakeSource*>(source)->context;
    clear_wakeups(wake.fd);
    if (std::this_thread::get_id() == wake.owner) {
        try {
            wake.pump();
        } catch (...) {
        }
    }
    return G_SOURCE_CONTINUE;
}

// Runs when the last reference goes, which may be on a thread that was dispatching.
void finalize_wake(GSource* source) {
    WakeContext* wake = reinterpret_cast<WakeSource*>(source)->context;
    ::close(wake->fd);
    delete wake;
}

GSourceFuncs wake_funcs = {nullptr, nullptr, dispatch_wake, finalize_wake, nullptr, nullptr};

class GlibWakeup final : public UiWakeup {
public:
    GlibWakeup(GSource* source, int fd) : source_(source), fd_(fd) {}
    ~GlibWakeup() override {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    GlibWakeup(const GlibWakeup&) = delete;
    GlibWakeup& operator=(const GlibWakeup&) = delete;

    void signal() noexcept override {
        const std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

private:
    GSource* source_;
    int fd_; // owned by the source
};

} // namespace

std::unique_ptr<UiWakeup> create_ui_wakeup(std::function<void()> pump) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    WakeContext* context = nullptr;
    try {
        context = new WakeContext{fd, std::this_thread::get_id(), std::move(pump)};
    } catch (...) {
        ::close(fd);
        throw;
    }
    GSource* source = g_source_new(&wake_funcs, sizeof(WakeSource));
    reinterpret_cast<WakeSource*>(source)->context = context; // the source owns it from here
    g_source_set_name(source, "vtc-ui-mailbox");
    g_source_add_unix_fd(source, fd, G_IO_IN);
    std::unique_ptr<UiWakeup> wakeup;
    try {
        wakeup = std::make_unique<GlibWakeup>(source, fd);
    } catch (...) {
        g_source_unref(source);
        throw;
    }
    g_source_attach(source, g_main_context_default());
    return wakeup;
}

} // namespace vtc::platform::internal
