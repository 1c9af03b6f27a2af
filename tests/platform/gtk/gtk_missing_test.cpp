// On a machine without GTK the backend answers every dialog as a cancel, as without a display,
// even with a display to show them on. This program does not link GTK: the backend opens it.

#include "platform/gtk/dialogs.h"
#include "platform/gtk/gtk_setup.h"
#include "tests/platform/gtk/every_dialog_cancels.h"
#include "tests/support/virtual_display.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

namespace vtc::platform {
namespace {

TEST(GtkMissing, EveryDialogIsACancel) {
    const test::VirtualDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb (package xvfb) could not start";
    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    set_gtk_library_for_testing("libvtc-no-such-gtk-3.so.0");
    ASSERT_FALSE(gtk_ready());
    expect_every_dialog_cancels(system_dialog_backend());
    // Nothing loaded GTK behind the backend's back.
    EXPECT_EQ(dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace
} // namespace vtc::platform
