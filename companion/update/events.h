#pragma once

// What the main window and its update controller exchange: the controller's events, the sink
// that carries them to the window, and the controller as the window drives it. Events reach the
// window only as posted messages; the window owns each one from then on.

#include "net/update_manifest.h"

#include <cstdint>
#include <memory>

namespace vtc {

// The staged installation: the verified package and the program copy that installs it, with
// their open descriptors. Made by the update pipeline; the window only hands it on.
struct WindowsPreparedUpdate;

struct WindowsUpdateProgress {
    enum Phase : std::int32_t { Checking = 0, Downloading = 1, Verifying = 2 };
    std::int32_t phase = Checking;
    std::uint64_t done = 0;  // bytes
    std::uint64_t total = 0; // bytes

    // 0 when total is 0, 100 once done reaches total, else done * 100 / total truncated.
    int percent() const noexcept;
};

// One report of the controller: a progress event while an install run advances, or the one
// final event of a run.
struct WindowsUpdateEvent {
    std::uint64_t generation = 0; // of the run that produced it
    // Of the run's last manifest check; any value, including ones outside the enumeration.
    WindowsUpdateCheckStatus status = WindowsUpdateCheckStatus::TransportFailed;
    std::int32_t http_status = 0;
    WindowsUpdateRelease release;
    bool install_attempt = false; // final events of install runs
    bool cancelled = false;       // final events of install runs
    WindowsUpdateProgress progress;
    bool is_progress = false;
    // Final event of an install run that staged an installation and was not cancelled.
    std::shared_ptr<WindowsPreparedUpdate> prepared;
};

class WindowsUpdateEventSink {
public:
    virtual ~WindowsUpdateEventSink() = default;
    // Called on worker threads; true when the event was handed on.
    virtual bool publish(WindowsUpdateEvent event) = 0;
};

// The update controller as the main window drives it, on the window's thread. A run (check or
// install) reports through the sink it was made with; at most one run at a time.
class UpdateController {
public:
    virtual ~UpdateController() = default;
    // Start a run; false when refused (busy, stopped, not configured).
    virtual bool check() = 0;
    virtual bool install(WindowsUpdateRelease release) = 0;
    // Asks the install run in progress to stop; nothing for a check run.
    virtual void cancel() = 0;
    // For good: later events are dropped and every later run is refused.
    virtual void stop() = 0;
    // The newest run's number (also bumped by stop); events of other generations are stale.
    virtual std::uint64_t generation() const = 0;
    virtual bool is_stopped() const = 0;
    virtual bool is_busy() const = 0;
};

// The controller of a build without an update service: every run is refused, so a manual check
// says that checking is unavailable and a quiet one shows nothing.
std::unique_ptr<UpdateController> make_unconfigured_update_controller();

} // namespace vtc
