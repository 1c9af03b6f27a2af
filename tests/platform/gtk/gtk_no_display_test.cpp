// Without a display the GTK backend answers every dialog as a cancel, at once.

#include "platform/gtk/dialogs.h"
#include "platform/gtk/gtk_setup.h"
#include "tests/platform/gtk/every_dialog_cancels.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vtc::platform {
namespace {

TEST(GtkWithoutDisplay, EveryDialogIsACancel) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_FALSE(gtk_ready());
    expect_every_dialog_cancels(system_dialog_backend());
}

} // namespace
} // namespace vtc::platform
