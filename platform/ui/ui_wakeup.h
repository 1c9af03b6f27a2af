#pragma once

// How a thread's main loop learns that its mailboxes have messages (platform/ui/ui_mailbox.h).
// One implementation per platform, chosen by CMake: ui_wakeup_glib.cpp.

#include <functional>
#include <memory>
#include <thread>

namespace vtc::platform::internal {

class UiWakeup {
public:
    virtual ~UiWakeup() = default;
    // Any thread; cheap and never blocks.
    virtual void signal() noexcept = 0;
};

// Made on the owner thread; after signal(), `pump` runs on that thread when its main loop
// iterates (never on another thread). Destroy it on the owner thread. Null when the platform's
// main loop cannot be hooked; the other pumps still work then.
std::unique_ptr<UiWakeup> create_ui_wakeup(std::function<void()> pump);

} // namespace vtc::platform::internal
