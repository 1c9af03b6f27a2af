#include "tests/support/virtual_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vtc::test {

VirtualDisplay::VirtualDisplay(const char* screen) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return;
    }
    // Xvfb writes the display number it took to descriptor 3 once it accepts clients.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                          screen, "-nolisten",  "tcp", nullptr};
    const int spawned =
        posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
        pid_ = -1;
        ::close(ready[0]);
        return;
    }
    std::string number;
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(ready[0]);
    if (!number.empty()) {
        display_ = ":" + number;
    }
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

namespace {

// Whether the root window names a window manager (_NET_SUPPORTING_WM_CHECK).
bool manager_announced(Display* x, Window root, Atom check) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(x, root, check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &left, &data);
    const bool set = status == Success && type == XA_WINDOW && count == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return set;
}

} // namespace

WindowManager::WindowManager(const std::string& display, int border) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return;
    }
    const Window root = DefaultRootWindow(x);
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    // Watched before the manager starts, so that its announcement cannot be missed.
    XSelectInput(x, root, PropertyChangeMask);
    XSync(x, False);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string width = std::to_string(border);
    // "fixed" is built into the X server; evilwm's default font may not be installed.
    const char* argv[] = {"evilwm",      "-display", display.c_str(), "-bw",
                          width.c_str(), "-fn",      "fixed",         nullptr};
    const int spawned =
        posix_spawnp(&pid_, "evilwm", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        XCloseDisplay(x);
        return;
    }
    // A manager that has not announced itself within this long is taken as failed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(ready_ = manager_announced(x, root, check))) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            break;
        }
        // Sleeps until the root window's properties change (unless a change is queued already).
        if (XPending(x) == 0) {
            pollfd connection{ConnectionNumber(x), POLLIN, 0};
            ::poll(&connection, 1, static_cast<int>(left.count()));
        }
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
        }
    }
    XCloseDisplay(x);
}

WindowManager::~WindowManager() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

} // namespace vtc::test
