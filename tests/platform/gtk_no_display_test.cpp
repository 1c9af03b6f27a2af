// Without a display the GTK backend answers every dialog as a cancel, at once.

#include "platform/dialogs.h"
#include "platform/gtk_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vtc::platform {
namespace {

TEST(GtkWithoutDisplay, EveryDialogIsACancel) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(gtk_ready());
    DialogBackend& backend = system_dialog_backend();
    EXPECT_FALSE(backend.can_show());
    FileDialogRequest file;
    file.title = "Choose";
    EXPECT_EQ(backend.choose_file(file), std::nullopt);
    EXPECT_FALSE(backend.confirm_overwrite("/tmp/x"));
    MessageBoxRequest message;
    message.buttons = MessageBoxButtons::yes_no;
    EXPECT_EQ(backend.message_box(message), DialogAnswer::cancel);
    const TipDialogResult tip = backend.tip_dialog({});
    EXPECT_FALSE(tip.ok);
    int ticks = 0;
    EXPECT_EQ(backend.wait_dialog({},
                                  [&] {
                                      ++ticks;
                                      return WaitTick::finished;
                                  }),
              WaitDialogOutcome::cancelled);
    EXPECT_EQ(ticks, 0);
}

} // namespace
} // namespace vtc::platform
