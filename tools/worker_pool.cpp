/*
 * Runs indexed tasks on a fixed set of threads fed by one queue of jobs that live on the callers'
 * stacks. run queues its Job and blocks until every index has finished. A worker takes the front
 * job's next index under the mutex, unqueues the job once its last index is handed out, runs the
 * task unlocked, then counts it done.
 */
#include "tools/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace vtc::devhost {

WorkerPool::WorkerPool(unsigned int workers, const std::function<void()>& on_start) {
    try {
        for (unsigned int i = 0; i < std::max(1U, workers); ++i) {
            threads_.emplace_back([this, on_start] {
                on_start();
                work();
            });
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void WorkerPool::run(unsigned int n, const std::function<void(unsigned int)>& task) {
    if (n == 0) {
        return;
    }
    Job job;
    job.task = &task;
    job.count = n;
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_all();
    finished_.wait(lock, [&job] { return job.done == job.count; });
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return; // stopping, with every job handed out
        }
        Job* job = jobs_.front();
        const unsigned int index = job->next++;
        if (job->next == job->count) {
            jobs_.pop_front();
        }
        lock.unlock();
        (*job->task)(index);
        lock.lock();
        if (++job->done == job->count) {
            finished_.notify_all();
        }
    }
}

} // namespace vtc::devhost
