/*
 * Runs an update check or an install on a detached worker thread that shares a mutex-guarded State
 * with the controller and reports to the sink. Each start bumps the generation and sets busy, so
 * only one run exists at a time, and its events are published only while that generation is still
 * current and the controller is not stopped. cancel reaches only install runs, through their
 * CancellableWait and the transport; stop marks the state stopped and bumps the generation, so a
 * worker still running afterwards publishes nothing more. Every sink call is made with the mutex
 * held.
 */
#include "companion/update/controller.h"

#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace vtc {

namespace {

// An install tries at most twice; the second try happens only when the first package was refused
// with 404 or 410 and a fresh check offers a different build.
constexpr int kAttempts = 2;

using State = WindowsUpdateController::State;

// Publishes with the state's mutex held by the caller; a sink that throws loses the event.
void publish_locked(State& state, WindowsUpdateEvent event) {
    try {
        state.sink->publish(std::move(event));
    } catch (...) {
    }
}

// start cannot bump the generation while a run is busy, so in practice only stop makes a run
// stale.
bool is_current(const State& state, std::uint64_t generation) {
    return !state.stopped && state.generation == generation;
}

// The progress callback of one install attempt: only the newest attempt of the current run,
// not cancelled, publishes, and downloads only once per whole percent.
WindowsUpdateProgressCallback progress_callback(std::shared_ptr<State> state,
                                                std::uint64_t generation, std::uint64_t sequence) {
    // Shared by every copy of the callback; it starts at 0 because the downloading event already
    // published 0%, so a first Downloading report at 0% is dropped.
    auto last_percent = std::make_shared<int>(0);
    return [state = std::move(state), generation, sequence,
            last_percent](WindowsUpdateProgress progress) {
        std::lock_guard lock(state->mutex);
        // The sequence test silences the callback of an earlier attempt that still reports after a
        // retry has begun.
        if (state->stopped || !state->busy || state->cancel_requested ||
            state->generation != generation || state->progress_sequence != sequence) {
            return;
        }
        const int percent = progress.percent();
        // Only Downloading is throttled; other phases publish on every report.
        if (progress.phase == WindowsUpdateProgress::Downloading && percent == *last_percent) {
            return;
        }
        *last_percent = percent;
        WindowsUpdateEvent event;
        event.generation = generation;
        event.progress = progress;
        event.is_progress = true;
        publish_locked(*state, std::move(event));
    };
}

void run_install_attempts(const std::shared_ptr<State>& state, std::uint64_t generation,
                          const WindowsUpdateRelease& requested, WindowsUpdateEvent& final_event) {
    std::shared_ptr<windows_http::CancellableWait> wait;
    {
        std::lock_guard lock(state->mutex);
        wait = state->wait;
    }
    // The requested release only has to be installable; each attempt installs what a fresh
    // check offers.
    if (!is_installable_release(requested) || !wait) {
        return;
    }
    // The build whose package was gone; if the next check offers that build again, the loop ends
    // instead of retrying it.
    std::int32_t last_failed_build = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::uint64_t sequence = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopped || state->cancel_requested) {
                return;
            }
            // A new sequence per attempt, so only this attempt's progress callback can publish
            // from now on.
            sequence = ++state->progress_sequence;
            if (is_current(*state, generation)) {
                WindowsUpdateEvent checking;
                checking.generation = generation;
                checking.progress = {WindowsUpdateProgress::Checking, 0, 0};
                checking.is_progress = true;
                publish_locked(*state, std::move(checking));
            }
        }

        // The check runs without the lock; final_event takes each check's result, so the last
        // check is what gets reported.
        WindowsUpdateCheckResult result =
            check_windows_update(*state->transport, state->installed_build);
        final_event.status = result.status;
        final_event.http_status = result.http_status;
        final_event.release = result.release;
        if (result.status != WindowsUpdateCheckStatus::UpdateAvailable ||
            result.release.build == last_failed_build) {
            return;
        }

        const WindowsUpdateRelease offered = result.release;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopped || state->cancel_requested) {
                return;
            }
            if (is_current(*state, generation)) {
                WindowsUpdateEvent downloading;
                downloading.generation = generation;
                downloading.status = result.status;
                downloading.http_status = result.http_status;
                downloading.release = offered;
                downloading.progress = {WindowsUpdateProgress::Downloading, 0,
                                        offered.package_size};
                downloading.is_progress = true;
                publish_locked(*state, std::move(downloading));
            }
        }

        // Example: attempt 0 gets 404 for build 120, so last_failed_build becomes 120; if attempt
        // 1's check offers 120 again it returns, if it offers 121 that build is prepared. Success
        // or any other code ends the loop.
        int code = 0;
        final_event.prepared =
            state->prepare(offered, state->installed_build, *wait,
                           progress_callback(state, generation, sequence), &code);
        if (final_event.prepared || (code != 404 && code != 410)) {
            return;
        }
        last_failed_build = offered.build;
    }
}

} // namespace

WindowsUpdateController::WindowsUpdateController(
    std::shared_ptr<WindowsUpdateManifestTransport> transport, std::int32_t installed_build,
    std::shared_ptr<WindowsUpdateEventSink> sink, WindowsUpdatePrepare prepare) noexcept {
    // Any throw leaves state_ null; start then refuses, cancel and stop do nothing, and is_stopped
    // reports true.
    try {
        auto state = std::make_shared<State>();
        state->transport = std::move(transport);
        state->installed_build = installed_build;
        state->sink = std::move(sink);
        state->prepare = std::move(prepare);
        state_ = std::move(state);
    } catch (...) {
        state_.reset();
    }
}

WindowsUpdateController::~WindowsUpdateController() {
    // The worker holds its own reference to the State and may outlive the controller; stopping
    // keeps it from publishing afterwards.
    stop();
}

bool WindowsUpdateController::check() {
    return start(std::nullopt);
}

bool WindowsUpdateController::install(WindowsUpdateRelease release) {
    try {
        return start(std::optional<WindowsUpdateRelease>(std::move(release)));
    } catch (...) {
        return false;
    }
}

bool WindowsUpdateController::start(std::optional<WindowsUpdateRelease> release) {
    // A run needs all its parts and a positive installed build.
    if (!state_ || !state_->transport || !state_->sink || !state_->prepare ||
        state_->installed_build <= 0) {
        return false;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped || state_->busy) {
            return false;
        }
        std::shared_ptr<windows_http::CancellableWait> wait;
        // Only install runs get a CancellableWait; if it cannot be allocated, the install is
        // refused.
        if (release) {
            wait = std::shared_ptr<windows_http::CancellableWait>(
                new (std::nothrow) windows_http::CancellableWait());
            if (!wait) {
                return false;
            }
        }
        state_->wait = std::move(wait);
        state_->cancel_requested = false;
        state_->transport->reset();
        generation = ++state_->generation;
        state_->busy = true;
    }
    try {
        // The thread gets its own shared_ptr to the State, so detaching is fine even if the
        // controller goes first.
        std::thread(&WindowsUpdateController::run, state_, generation, std::move(release)).detach();
        return true;
    } catch (...) {
        std::lock_guard lock(state_->mutex);
        // busy is undone only when no stop has bumped the generation in the meantime.
        if (state_->generation == generation) {
            state_->busy = false;
            state_->wait.reset();
        }
        return false;
    }
}

void WindowsUpdateController::run(std::shared_ptr<State> state, unsigned long long generation,
                                  std::optional<WindowsUpdateRelease> release) {
    const bool install_run = release.has_value();
    try {
        WindowsUpdateEvent final_event;
        final_event.generation = generation;
        if (install_run) {
            final_event.install_attempt = true;
            run_install_attempts(state, generation, *release, final_event);
        } else {
            WindowsUpdateCheckResult result =
                check_windows_update(*state->transport, state->installed_build);
            final_event.status = result.status;
            final_event.http_status = result.http_status;
            final_event.release = std::move(result.release);
        }

        // busy is cleared and the final event published under one lock, so a start made from the
        // sink or another thread waits until this run's event is out.
        std::unique_lock lock(state->mutex);
        state->busy = false;
        final_event.cancelled = state->cancel_requested;
        if (final_event.cancelled) {
            // A cancelled run stages nothing: the staged files are let go at once.
            final_event.prepared.reset();
        }
        state->wait.reset();
        if (is_current(*state, generation)) {
            publish_locked(*state, std::move(final_event));
        }
    } catch (...) {
        // A throw still clears busy and reports a bare event with no status or release, keeping
        // the install and cancelled flags.
        std::lock_guard lock(state->mutex);
        state->busy = false;
        state->wait.reset();
        if (is_current(*state, generation)) {
            try {
                WindowsUpdateEvent failed;
                failed.generation = generation;
                failed.install_attempt = install_run;
                failed.cancelled = state->cancel_requested;
                publish_locked(*state, std::move(failed));
            } catch (...) {
            }
        }
    }
}

void WindowsUpdateController::cancel() {
    if (!state_) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    // Without a wait, which is the case for check runs, cancel does nothing; only stop cancels the
    // transport of a check.
    if (!state_->busy || !state_->wait) {
        return;
    }
    state_->cancel_requested = true;
    state_->wait->cancel();
    state_->transport->cancel();
}

void WindowsUpdateController::stop() {
    if (!state_) {
        return;
    }
    std::shared_ptr<WindowsUpdateManifestTransport> transport;
    std::shared_ptr<windows_http::CancellableWait> wait;
    {
        // stop runs at most once; later calls return here.
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) {
            return;
        }
        state_->stopped = true;
        // Makes every event of the run in flight non-current.
        ++state_->generation;
        transport = state_->transport;
        wait = state_->wait;
    }
    // The cancels run after the lock is released, on copies that keep the transport and wait alive
    // even if the worker resets state->wait in the meantime.
    if (transport) {
        transport->cancel();
    }
    if (wait) {
        wait->cancel();
    }
}

std::uint64_t WindowsUpdateController::generation() const {
    if (!state_) {
        return 0;
    }
    std::lock_guard lock(state_->mutex);
    return state_->generation;
}

bool WindowsUpdateController::is_stopped() const {
    if (!state_) {
        return true;
    }
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
}

bool WindowsUpdateController::is_busy() const {
    if (!state_) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return state_->busy;
}

} // namespace vtc
