/*
 * Turns the callback-based Client::start into one blocking call that another thread can end.
 * perform publishes a shared Pending through the weak pending_ slot under the object's mutex. It
 * then starts the request with a lambda that fills that Pending and signals its condition
 * variable, and waits for done. cancel sets the one-way cancelled_ flag and, if a Pending is live,
 * marks cancel_requested and cancels its operation. The object's mutex guards cancelled_ and
 * pending_, and each Pending's own mutex guards its fields; the two locks are never held together.
 */
#include "net/cancellable_wait.h"

namespace vtc::windows_http {
namespace {

// Only the kind is set; every other field keeps the default of Result.
Result made_result(ResultKind kind) {
    Result result;
    result.kind = kind;
    return result;
}

} // namespace

Result CancellableWait::perform(Client& client, Request request) noexcept {
    try {
        // The completion lambda keeps its own reference, so a late call still writes into live
        // memory; the done check then ignores it.
        auto pending = std::make_shared<Pending>();
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) {
                return made_result(ResultKind::Cancelled);
            }
            // A live weak reference means another perform has not yet reached its final reset, so
            // the second caller answers at once instead of waiting.
            if (!pending_.expired()) {
                return made_result(ResultKind::InternalError);
            }
            pending_ = pending;
        }
        StartResult started = client.start(std::move(request), [pending](Result result) {
            std::lock_guard lock(pending->mutex);
            if (!pending->done) {
                pending->result = std::move(result);
                pending->done = true;
                pending->cv.notify_all();
            }
        });
        // A refused start is finished here under the same done guard that the lambda uses.
        if (started.status != StartStatus::Started) {
            ResultKind kind = ResultKind::InternalError;
            if (started.status == StartStatus::InvalidRequest) {
                kind = ResultKind::InvalidRequest;
            } else if (started.status == StartStatus::NotRunning) {
                kind = ResultKind::ClientStopped;
            }
            std::lock_guard lock(pending->mutex);
            pending->result = made_result(kind);
            pending->done = true;
            pending->cv.notify_all();
        } else {
            std::lock_guard lock(pending->mutex);
            pending->operation = std::move(started.operation);
            // A cancel() that arrived after pending_ was published but before the operation was
            // stored here acted on an empty operation, so the flag replays it now.
            if (pending->cancel_requested) {
                pending->operation.cancel();
            }
        }
        Result result;
        {
            std::unique_lock lock(pending->mutex);
            // There is no timeout of its own; the wait ends when the lambda or the refused-start
            // branch sets done.
            pending->cv.wait(lock, [&] { return pending->done; });
            result = std::move(pending->result);
        }
        {
            std::lock_guard lock(mutex_);
            // The slot is cleared only if it still holds this Pending, which lets the next perform
            // in.
            if (pending_.lock() == pending) {
                pending_.reset();
            }
        }
        return result;
    } catch (...) {
        return made_result(ResultKind::InternalError);
    }
}

void CancellableWait::cancel() noexcept {
    try {
        std::shared_ptr<Pending> pending;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            pending = pending_.lock();
        }
        if (pending) {
            std::lock_guard lock(pending->mutex);
            pending->cancel_requested = true;
            pending->operation.cancel();
        }
    } catch (...) {
    }
}

} // namespace vtc::windows_http
