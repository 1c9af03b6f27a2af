#pragma once

// The import window's worker: one thread that runs every provider, network and storage call.
// The window and the thread share a job slot, a result slot and a stop flag under one mutex;
// each result is announced to the window by posting JobFinished to its queue, and the window
// takes the outcome from the slot on its own thread.

#include "activity_import/runtime/runtime.h"
#include "companion/import/jobs.h"
#include "companion/ui/ui_port.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vtc {

// Posted when an outcome waits in the result slot.
struct JobFinished final : ui::Posted {};

// What the window asks of its worker. Everything but cancel runs on the window's thread.
class ImportWorker {
public:
    virtual ~ImportWorker() = default;
    // Starts the thread, which announces outcomes to `window`. Throws when it cannot start.
    virtual void start(std::shared_ptr<ui::MessageQueue> window) = 0;
    // Clears the cancellation before a job; throws Error("activity.failed") while a request of
    // the previous job is still in flight.
    virtual void reset() = 0;
    // Aborts the request in flight; any thread.
    virtual void cancel() noexcept = 0;
    // Puts the job into the slot (a job still waiting there is dropped) and wakes the thread.
    virtual void hand_over(std::unique_ptr<ImportJob> job) = 0;
    // The outcome waiting in the slot, or null.
    virtual std::unique_ptr<JobOutcome> take_outcome() = 0;
    // Cancels, tells the thread to end and joins it. A job still waiting is not run.
    virtual void stop() noexcept = 0;
};

// The product's worker over the provider runtime, which it owns.
class ThreadImportWorker final : public ImportWorker {
public:
    ThreadImportWorker(std::unique_ptr<activity::WindowsRuntime> runtime,
                       std::function<ImportDay()> today);
    // Stops the thread first.
    ~ThreadImportWorker() override;

    void start(std::shared_ptr<ui::MessageQueue> window) override;
    void reset() override { runtime_->reset(); }
    void cancel() noexcept override { runtime_->cancel(); }
    void hand_over(std::unique_ptr<ImportJob> job) override;
    std::unique_ptr<JobOutcome> take_outcome() override;
    void stop() noexcept override;

private:
    void worker_main(std::shared_ptr<ui::MessageQueue> window);

    std::unique_ptr<activity::WindowsRuntime> runtime_;
    std::function<ImportDay()> today_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::unique_ptr<ImportJob> job_slot_;
    std::unique_ptr<JobOutcome> result_slot_;
    bool stop_requested_ = false;
    std::thread thread_;
};

} // namespace vtc
