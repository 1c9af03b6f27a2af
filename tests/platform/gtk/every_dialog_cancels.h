#pragma once

// What a GTK backend that cannot show anything answers: every dialog a cancel, at once.

#include "platform/gtk/dialogs.h"

#include <gtest/gtest.h>

namespace vtc::platform {

inline void expect_every_dialog_cancels(DialogBackend& backend) {
    ASSERT_FALSE(backend.can_show()); // the rest would wait for a user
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

} // namespace vtc::platform
