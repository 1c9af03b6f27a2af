#pragma once

// The update controller: check runs (one manifest check) and install runs (a fresh check, then
// the prepare function, at most two attempts), each on a detached worker thread of its own, at
// most one at a time. A run reports progress events and exactly one final event through the
// sink, unless the controller was stopped meanwhile. Every event is published with the
// controller's mutex held, so a sink's own lock is always taken second.

#include "companion/update/events.h"
#include "net/cancellable_wait.h"
#include "net/update_transport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vtc {

using WindowsUpdateProgressCallback = std::function<void(WindowsUpdateProgress)>;

// Stages an installation (vtc::prepare_windows_update, or a stand-in in tests). `http_status`
// receives the HTTP status of the final package download when it completed; may be null.
using WindowsUpdatePrepare = std::function<std::shared_ptr<WindowsPreparedUpdate>(
    const WindowsUpdateRelease& release, int installed_build, windows_http::CancellableWait& wait,
    const WindowsUpdateProgressCallback& progress, int* http_status)>;

class WindowsUpdateController final : public UpdateController {
public:
    // Shared by the controller and its workers; a worker keeps it alive after the controller.
    struct State {
        std::shared_ptr<WindowsUpdateManifestTransport> transport;
        std::int32_t installed_build = 0;
        std::shared_ptr<WindowsUpdateEventSink> sink;
        WindowsUpdatePrepare prepare;
        std::mutex mutex;                                    // guards everything below
        std::shared_ptr<windows_http::CancellableWait> wait; // the install run's; else empty
        bool cancel_requested = false;
        bool busy = false;
        bool stopped = false;
        std::uint64_t generation = 0;        // the newest run; also bumped by stop
        std::uint64_t progress_sequence = 0; // the newest install attempt
    };

    // Never throws; without memory for its state the controller refuses every run.
    WindowsUpdateController(std::shared_ptr<WindowsUpdateManifestTransport> transport,
                            std::int32_t installed_build,
                            std::shared_ptr<WindowsUpdateEventSink> sink,
                            WindowsUpdatePrepare prepare) noexcept;
    // Stops the controller; workers still running finish without publishing.
    ~WindowsUpdateController() override;
    WindowsUpdateController(const WindowsUpdateController&) = delete;
    WindowsUpdateController& operator=(const WindowsUpdateController&) = delete;

    bool check() override;
    bool install(WindowsUpdateRelease release) override;
    void cancel() override;
    void stop() override;
    std::uint64_t generation() const override;
    bool is_stopped() const override;
    bool is_busy() const override;

    // The body of a worker thread.
    static void run(std::shared_ptr<State> state, unsigned long long generation,
                    std::optional<WindowsUpdateRelease> release);

private:
    bool start(std::optional<WindowsUpdateRelease> release);

    std::shared_ptr<State> state_;
};

} // namespace vtc
