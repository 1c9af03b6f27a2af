#include "platform/gtk/gtk_setup.h"

#include "platform/gtk/gtk_functions.h"

#include <thread>

namespace vtc::platform {
namespace {

struct GtkSetup {
    std::thread::id thread;
    bool ready = false;
};

GtkSetup set_up_gtk() {
    GtkSetup setup;
    setup.thread = std::this_thread::get_id();
    const GtkFunctions* gtk = gtk_functions();
    if (gtk == nullptr) {
        return setup; // no GTK on this machine: as without a display
    }
    // A GTK host has its display open already; GTK may only be told about the locale before it
    // starts.
    if (gtk->gdk_display_get_default() != nullptr) {
        setup.ready = true;
        return setup;
    }
    gtk->gtk_disable_setlocale();
    setup.ready = gtk->gtk_init_check(nullptr, nullptr) != FALSE;
    return setup;
}

} // namespace

bool gtk_ready() noexcept {
    try {
        static const GtkSetup setup = set_up_gtk();
        return setup.ready && std::this_thread::get_id() == setup.thread;
    } catch (...) {
        return false;
    }
}

} // namespace vtc::platform
