#pragma once

// An X server (Xvfb) on the first free display, started for one test process and stopped with
// this object. display() is empty when it could not start. `screen` is Xvfb's
// <width>x<height>x<depth> of screen 0.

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

} // namespace vtc::test
