/*
 * Runs import jobs on one background thread. The window drops a job into a single-entry slot and
 * wakes the thread. worker_main waits on the condition variable, takes the job and runs it through
 * an ImportJobRunner built once for the thread's life. It stores the outcome in a single-entry
 * result slot and posts JobFinished so the window can take it. Both slots and the stop flag are
 * guarded by one mutex.
 */
#include "companion/import/worker.h"

#include "activity_import/fit/validation.h"

namespace vtc {

ThreadImportWorker::ThreadImportWorker(std::unique_ptr<activity::WindowsRuntime> runtime,
                                       std::function<ImportDay()> today)
    : runtime_(std::move(runtime)), today_(std::move(today)) {}

ThreadImportWorker::~ThreadImportWorker() {
    stop();
}

void ThreadImportWorker::start(std::shared_ptr<ui::MessageQueue> window) {
    thread_ = std::thread([this, window = std::move(window)] { worker_main(window); });
}

void ThreadImportWorker::hand_over(std::unique_ptr<ImportJob> job) {
    // The replaced job is moved out under the lock and destroyed after the lock is released.
    std::unique_ptr<ImportJob> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = std::move(job_slot_);
        job_slot_ = std::move(job);
    }
    wake_.notify_one();
}

std::unique_ptr<JobOutcome> ThreadImportWorker::take_outcome() {
    std::lock_guard lock(mutex_);
    return std::move(result_slot_);
}

void ThreadImportWorker::stop() noexcept {
    // Cancelling first makes a request in flight return early, so the join below does not wait on
    // it.
    runtime_->cancel();
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ThreadImportWorker::worker_main(std::shared_ptr<ui::MessageQueue> window) {
    const activity::WindowsRuntime& runtime = *runtime_;
    ImportJobServices services;
    services.runtime = runtime.runtime();
    // The lambda holds a reference to the owned runtime; the destructor joins the thread in stop
    // before runtime_ is destroyed.
    services.import_fit = [&runtime](const activity::Bytes& fit) {
        return runtime.import_fit(fit, activity::core_fit_validator()).string();
    };
    services.today = today_;
    ImportJobRunner runner(std::move(services));
    for (;;) {
        std::unique_ptr<ImportJob> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_requested_ || job_slot_ != nullptr; });
            // Stop wins over a waiting job, so a job handed over just before stop is never run.
            if (stop_requested_) {
                return;
            }
            job = std::move(job_slot_);
        }
        std::unique_ptr<JobOutcome> outcome;
        try {
            outcome = runner.run(*job);
        } catch (...) {
            // Only memory can run out here; the window still learns that the job ended.
            outcome = std::make_unique<JobOutcome>();
            outcome->type = job->type;
            outcome->error_key = "activity.failed";
        }
        job.reset();
        // As in hand_over, an outcome the window has not yet taken is replaced and destroyed
        // outside the lock.
        std::unique_ptr<JobOutcome> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped = std::move(result_slot_);
            result_slot_ = std::move(outcome);
        }
        window->post(std::make_unique<JobFinished>());
    }
}

} // namespace vtc
