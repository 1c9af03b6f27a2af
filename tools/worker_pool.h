#pragma once

// The development host's render threads: started once and kept, as a real host keeps its
// threads, so that what plug-ins hold per thread (fonts, text, scratch memory) lives on from
// one render to the next.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vtc::devhost {

class WorkerPool {
public:
    // Starts `workers` threads (at least one); each runs `on_start` first. Throws
    // std::system_error when a thread cannot be started.
    WorkerPool(unsigned int workers, const std::function<void()>& on_start);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned int size() const noexcept { return static_cast<unsigned int>(threads_.size()); }

    // Runs task(i) for every i below n on the workers and returns once all have returned.
    // Several threads may run jobs at once; their tasks share the workers.
    void run(unsigned int n, const std::function<void(unsigned int)>& task);

private:
    struct Job {
        const std::function<void(unsigned int)>* task = nullptr;
        unsigned int count = 0;
        unsigned int next = 0; // the next index to hand out
        unsigned int done = 0;
    };

    void work();

    std::mutex mutex_;
    std::condition_variable wake_;     // a job arrived, or the pool is stopping
    std::condition_variable finished_; // a job's last task returned
    std::deque<Job*> jobs_;            // jobs with indices still to hand out
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace vtc::devhost
