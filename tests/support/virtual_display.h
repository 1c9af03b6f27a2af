#pragma once

// An X server (Xvfb) on the first free display, started for one test process and stopped with
// this object. display() is empty when it could not start. `screen` is Xvfb's
// <width>x<height>x<depth> of screen 0. Without a window manager windows have no frame.

#include <string>
#include <sys/types.h>

namespace vtc::test {

class VirtualDisplay {
public:
    explicit VirtualDisplay(const char* screen = "1280x1024x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":<number>", or empty.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A window manager (evilwm) on a display, started for one test and stopped with this object. It
// frames every window with a border of `border` pixels on each side, publishes the frame's
// extents and the work area, and places a window where the window asks to be. ready() is false
// when it could not start.
class WindowManager {
public:
    WindowManager(const std::string& display, int border);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // The manager runs and has announced itself on the display.
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace vtc::test
