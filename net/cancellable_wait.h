#pragma once

// One blocking call for one request on a Client, which another thread can end early. A
// one-way switch: once cancelled, every later perform answers Cancelled at once; owners that
// want to make requests again replace the object. Serves one request at a time.

#include "net/http_client.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vtc::windows_http {

class CancellableWait {
public:
    struct Pending {
        std::mutex mutex;
        std::condition_variable cv;
        Operation operation;
        Result result{ResultKind::TransportError, 0, 0, {}};
        bool cancel_requested = false;
        bool done = false;
    };

    CancellableWait() = default;
    CancellableWait(const CancellableWait&) = delete;
    CancellableWait& operator=(const CancellableWait&) = delete;

    // Starts the request (always consumed) and blocks until its Result arrives; the request's
    // own deadline bounds the wait. Answers Cancelled after cancel(), InternalError while
    // another perform runs, InvalidRequest / ClientStopped / InternalError for a refused start.
    // Never throws.
    Result perform(Client& client, Request request) noexcept;

    // Ends the wait in progress and refuses every later one. Any thread, any number of times.
    void cancel() noexcept;

private:
    std::mutex mutex_;
    std::weak_ptr<Pending> pending_;
    bool cancelled_ = false;
};

} // namespace vtc::windows_http
