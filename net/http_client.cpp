/*
 * Implements Client. One worker thread per client drives each request through its stages over a
 * Backend. start validates a request, stores its Operation::State in the control's map under the
 * control's mutex, and wakes the worker. run_worker picks ready requests in round-robin order and
 * calls Worker::step without holding the lock. Notifications reach a request through the callback
 * registry and its EventQueue, and wake the worker through wake_count and work_cv.
 * complete_operation calls on_complete at most once. Closing a registered request handle then
 * leads, through HANDLE_CLOSING, to finish_closed_operation, which removes the registry entry and
 * erases the state. shutdown cancels every request, waits for the map to drain and for the worker
 * to exit, then joins it.
 */
#include "net/http_client.h"

#include "net/http_client_internal.h"
#include "platform/http/winhttp.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <utility>

namespace vtc::windows_http {
namespace {

using Clock = std::chrono::steady_clock;
using StatePtr = std::shared_ptr<Operation::State>;
using ControlPtr = std::shared_ptr<Client::Control>;

// Windows error numbers put into Result.error for failures that this code detects itself rather
// than the platform.
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorInvalidState = 5023;
// Largest single read; for example, a 100000-byte limit is read as 65536 bytes and then 34464.
constexpr std::uint64_t kReadChunk = 65536;

// Operation ids are process-wide and start at 1.
std::atomic<std::uint64_t> g_next_operation_id{1};

// Reserves an id without a lock. On a lost race, compare_exchange_weak reloads current and the
// loop retries. 0 and the maximum are refused, so ids never wrap.
bool take_operation_id(std::uint64_t& id) {
    std::uint64_t current = g_next_operation_id.load();
    for (;;) {
        if (current == 0 || current == std::numeric_limits<std::uint64_t>::max()) {
            return false;
        }
        if (g_next_operation_id.compare_exchange_weak(current, current + 1)) {
            id = current;
            return true;
        }
    }
}

// Holds the controls of Clients destroyed while their worker could still be joined. The parked
// reference keeps each Control alive, so its joining destructor never runs.
struct ParkedControls {
    std::mutex mutex;
    std::vector<ControlPtr> controls;
};

ParkedControls& parked_controls() {
    // Never destroyed: the parked workers run until the process ends.
    static auto* parked = new ParkedControls;
    return *parked;
}

void park_control(ControlPtr control) {
    auto& parked = parked_controls();
    std::lock_guard lock(parked.mutex);
    parked.controls.push_back(std::move(control));
}

// Only these five statuses count as redirects; other 3xx codes such as 304 are read as ordinary
// responses.
bool is_redirect_status(std::uint32_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request steps below run on the worker thread only.
class Worker {
public:
    // Holds a reference only; run_worker's ControlPtr keeps the control alive while the Worker
    // exists.
    explicit Worker(Client::Control& control) : c_(control) {}

    void step(const StatePtr& state);

private:
    void begin_operation(const StatePtr& state);
    void handle_event(Operation::State& s, const Event& event);
    void read_next(Operation::State& s);
    void complete_operation(Operation::State& s, ResultKind kind, std::uint32_t error);
    void close_operation(Operation::State& s);
    void end_operation(Operation::State& s, ResultKind kind, std::uint32_t error) {
        complete_operation(s, kind, error);
        close_operation(s);
    }
    void fail_operation(Operation::State& s, ResultKind kind, std::uint32_t error) {
        if (!s.closing()) {
            end_operation(s, kind, error);
        }
    }
    void fail_unregistered(Operation::State& s, ResultKind kind, std::uint32_t error);
    void finish_closed_operation(Operation::State& s);
    void erase_operation(Operation::State& s);
    void abandon_operations(Operation::State& s);

    Client::Control& c_;
};

// Checks run in priority order: a closed handle, then quiet closing, cancellation, deadline, queue
// overflow, starting a queued request, and finally one queued event. Each call takes at most one
// action, and run_worker loops back for the next.
void Worker::step(const StatePtr& state) {
    Operation::State& s = *state;
    if (s.handle_closed.exchange(false)) {
        finish_closed_operation(s);
        return;
    }
    if (s.closing()) {
        // While a request is closing, queued events are stale; only the handle-closed flag still
        // matters.
        s.events.clear();
        return;
    }
    if (s.cancel_requested.load()) {
        end_operation(s, ResultKind::Cancelled, 0);
        return;
    }
    if (Clock::now() >= s.request.deadline) {
        end_operation(s, ResultKind::TimedOut, 0);
        return;
    }
    if (s.events.take_overflow()) {
        // Lost events leave the stage tracking unreliable, so the request ends with the
        // insufficient-buffer error.
        end_operation(s, ResultKind::TransportError, kErrorInsufficientBuffer);
        return;
    }
    if (s.stage == OperationStage::Queued) {
        begin_operation(state);
        return;
    }
    Event event;
    if (s.events.pop(event)) {
        handle_event(s, event);
    }
}

void Worker::begin_operation(const StatePtr& state) {
    Operation::State& s = *state;
    Backend& backend = *c_.backend;
    s.stage = OperationStage::Opening;
    std::uint32_t error = 0;
    bool opened = true;
    // The session is opened by the first request that needs it and then shared by later ones until
    // the worker exits.
    if (c_.session == nullptr) {
        Handle session = nullptr;
        opened = backend.open_session(c_.config, session, error);
        if (opened) {
            c_.session = session;
        }
    }
    // Each step runs only if the previous one succeeded, so error holds the first failure's code.
    opened = opened && backend.connect(c_.session, c_.config, s.connection, error);
    opened =
        opened && backend.open_request(s.connection, c_.config, s.request, s.request_handle, error);
    // No callback is installed yet, so no HANDLE_CLOSING will come; the handles are closed and the
    // state erased right here.
    if (!opened) {
        complete_operation(s, ResultKind::TransportError, error);
        if (s.request_handle != nullptr) {
            backend.close_handle(std::exchange(s.request_handle, nullptr));
        }
        if (s.connection != nullptr) {
            backend.close_handle(std::exchange(s.connection, nullptr));
        }
        s.stage = OperationStage::Closed;
        erase_operation(s);
        return;
    }
    auto& registry = CallbackRegistry::instance();
    // The entry holds shared references to the control and this state so a notification can reach
    // them. It is added before set_context, so the id exists before WinHTTP can report it.
    std::shared_ptr<CallbackRegistryEntry> entry = registry.add(c_.shared_from_this(), state);
    if (!entry) {
        fail_unregistered(s, ResultKind::InternalError, kErrorNotEnoughMemory);
        return;
    }
    s.context_id = entry->id;
    if (!backend.set_context(s.request_handle, s.context_id, error)) {
        // The id is withdrawn before failing, so any notification still carrying it is dropped.
        registry.remove(s.context_id, entry);
        s.context_id = 0;
        fail_unregistered(s, ResultKind::TransportError, error);
        return;
    }
    if (!backend.set_status_callback(s.request_handle, error)) {
        registry.remove(s.context_id, entry);
        s.context_id = 0;
        fail_unregistered(s, ResultKind::TransportError, error);
        return;
    }
    // From here on, closing the request handle is confirmed by HANDLE_CLOSING, so later failures
    // go through end_operation and close_operation.
    s.callback_installed = true;
    // The registry keeps its own reference until finish_closed_operation removes it.
    entry.reset();
    if (!backend.add_headers(s.request_handle, s.request.headers, error)) {
        end_operation(s, ResultKind::TransportError, error);
        return;
    }
    // The stage is set before sending, so a SendComplete that arrives at once passes
    // expect(Sending).
    s.stage = OperationStage::Sending;
    if (!backend.send_request(s.request_handle, s.context_id, s.request.body, error)) {
        fail_operation(s, ResultKind::TransportError, error);
    }
}

void Worker::handle_event(Operation::State& s, const Event& event) {
    // An event that does not fit the current stage ends the request with the invalid-state error,
    // unless it is already closing.
    auto expect = [&](OperationStage stage) {
        if (s.stage == stage) {
            return true;
        }
        if (!s.closing()) {
            end_operation(s, ResultKind::TransportError, kErrorInvalidState);
        }
        return false;
    };
    Backend& backend = *c_.backend;
    std::uint32_t error = 0;
    switch (event.kind) {
    case EventKind::SendComplete:
        if (expect(OperationStage::Sending)) {
            s.stage = OperationStage::Receiving;
            // Asks for the response headers; HeadersAvailable follows on success.
            if (!backend.receive_response(s.request_handle, error)) {
                end_operation(s, ResultKind::TransportError, error);
            }
        }
        return;
    case EventKind::HeadersAvailable:
        if (expect(OperationStage::Receiving)) {
            std::uint32_t status = 0;
            const bool ok = backend.query_status_code(s.request_handle, status, error);
            // The status is stored before the checks; complete_operation zeroes it again for any
            // outcome other than Completed.
            s.result.status = status;
            // Only 100 to 999 is accepted. A successful query that yields 0 or 1000 ends the
            // request as TransportError with error 0.
            if (!ok || status < 100 || status > 999) {
                end_operation(s, ResultKind::TransportError, ok ? 0 : error);
            } else if (is_redirect_status(status)) {
                // The platform layer hands a redirect back as a response; it is never followed.
                end_operation(s, ResultKind::RedirectRefused, 0);
            } else {
                read_next(s);
            }
        }
        return;
    case EventKind::ReadComplete:
        if (expect(OperationStage::Reading)) {
            const std::uint64_t n = event.bytes;
            const std::uint64_t size = s.result.body.size();
            // A read that reports more bytes than were asked for is treated as invalid data.
            if (n > s.read_size) {
                end_operation(s, ResultKind::TransportError, kErrorInvalidData);
            } else if (n == 0) {
                end_operation(s, ResultKind::Completed, 0);
            } else if (!s.probe_read && n <= s.request.max_response_bytes - size) {
                try {
                    s.result.body.insert(s.result.body.end(), s.read_buffer.begin(),
                                         s.read_buffer.begin() + static_cast<std::ptrdiff_t>(n));
                } catch (const std::bad_alloc&) {
                    fail_operation(s, ResultKind::InternalError, kErrorNotEnoughMemory);
                    return;
                }
                if (s.request.on_progress) {
                    try {
                        // Reports the running total, for example 65536 and then 100000.
                        s.request.on_progress(s.result.body.size());
                    } catch (...) {
                        // A failing progress report does not stop the download.
                    }
                }
                read_next(s);
            } else {
                end_operation(s, ResultKind::ResponseTooLarge, 0);
            }
        }
        return;
    case EventKind::RequestError:
        // An error after cancellation was requested is reported as Cancelled. fail_operation
        // ignores errors once closing has begun.
        fail_operation(
            s, s.cancel_requested.load() ? ResultKind::Cancelled : ResultKind::TransportError,
            event.error);
        return;
    case EventKind::Redirect:
        if (!s.closing()) {
            end_operation(s, ResultKind::RedirectRefused, 0);
        }
        return;
    case EventKind::HandleClosing:
        finish_closed_operation(s);
        return;
    }
}

// Sizes each read from the remaining budget. When the body sits exactly at the limit, a 1-byte
// probe checks for more data; for example, a limit of 100 with 100 bytes read gives read_size 1.
void Worker::read_next(Operation::State& s) {
    const std::uint64_t limit = s.request.max_response_bytes;
    const std::uint64_t size = s.result.body.size();
    if (size > limit) {
        end_operation(s, ResultKind::ResponseTooLarge, 0);
        return;
    }
    s.probe_read = size == limit;
    s.read_size = s.probe_read ? 1 : std::min(kReadChunk, limit - size);
    s.stage = OperationStage::Reading;
    std::uint32_t error = 0;
    if (!c_.backend->read_data(s.request_handle, s.read_buffer.data(),
                               static_cast<std::uint32_t>(s.read_size), error)) {
        end_operation(s, ResultKind::TransportError, error);
    }
}

// The completed flag makes this run once per request. For every outcome but Completed, the status
// and body are dropped, so the caller sees only the kind and error.
void Worker::complete_operation(Operation::State& s, ResultKind kind, std::uint32_t error) {
    if (s.completed) {
        return;
    }
    s.completed = true;
    s.result.kind = kind;
    s.result.error = error;
    if (kind != ResultKind::Completed) {
        s.result.status = 0;
        s.result.body.clear();
        s.result.body.shrink_to_fit();
    }
    // The callback and result are moved out first, so the state holds neither while the callback
    // runs on the worker thread.
    std::function<void(Result)> callback = std::move(s.on_complete);
    s.on_complete = nullptr;
    Result result = std::move(s.result);
    s.result = Result{};
    if (callback) {
        try {
            callback(std::move(result));
        } catch (...) {
            // The request is finished either way.
        }
    }
}

// close_started makes this idempotent. With a callback installed, the close is asynchronous and
// finishes later in finish_closed_operation. Without one, both handles are closed and the state is
// erased now.
void Worker::close_operation(Operation::State& s) {
    if (s.close_started) {
        return;
    }
    s.close_started = true;
    s.stage = OperationStage::Closing;
    s.closing_handle = std::exchange(s.request_handle, nullptr);
    Backend& backend = *c_.backend;
    if (s.closing_handle != nullptr) {
        if (s.callback_installed) {
            const HandleCloseResult closed = backend.close_handle_checked(s.closing_handle);
            if (closed.ok) {
                return; // HANDLE_CLOSING finishes it
            }
            // With the close refused, no HANDLE_CLOSING can be counted on. The request stays
            // Abandoned in the map, and the client stops accepting and cancels the others.
            s.stage = OperationStage::Abandoned;
            abandon_operations(s);
            return;
        }
        backend.close_handle(std::exchange(s.closing_handle, nullptr));
    }
    if (s.connection != nullptr) {
        backend.close_handle(std::exchange(s.connection, nullptr));
    }
    s.stage = OperationStage::Closed;
    erase_operation(s);
}

// Handles failures between registration and installing the callback: it completes the request and
// closes the handles directly, as an open failure does.
void Worker::fail_unregistered(Operation::State& s, ResultKind kind, std::uint32_t error) {
    complete_operation(s, kind, error);
    Backend& backend = *c_.backend;
    if (s.request_handle != nullptr) {
        backend.close_handle(std::exchange(s.request_handle, nullptr));
    }
    if (s.connection != nullptr) {
        backend.close_handle(std::exchange(s.connection, nullptr));
    }
    s.stage = OperationStage::Closed;
    erase_operation(s);
}

// Reached through HANDLE_CLOSING, by flag or by event. The Closed check makes a repeat a no-op,
// and a handle that closed before completion reports the invalid-state error.
void Worker::finish_closed_operation(Operation::State& s) {
    if (s.stage == OperationStage::Closed) {
        return;
    }
    if (!s.completed) {
        complete_operation(s, ResultKind::TransportError, kErrorInvalidState);
    }
    // The platform has already closed these handles, so they are only cleared.
    s.request_handle = nullptr;
    s.closing_handle = nullptr;
    s.stage = OperationStage::Closed;
    s.events.clear();
    if (s.connection != nullptr) {
        c_.backend->close_handle(std::exchange(s.connection, nullptr));
    }
    auto& registry = CallbackRegistry::instance();
    // The registry entry is removed only if it still points at this very state.
    if (const auto entry = registry.find(s.context_id); entry && entry->operation.get() == &s) {
        registry.remove(s.context_id, entry);
    }
    s.context_id = 0;
    erase_operation(s);
}

// Erases the state only if the map still holds this one, and moves it out so it is destroyed after
// the lock is released. The wake_count bump wakes the worker, and drain_cv wakes shutdown once the
// map is empty.
void Worker::erase_operation(Operation::State& s) {
    StatePtr erased; // released after the lock
    try {
        std::lock_guard lock(c_.mutex);
        const auto it = c_.operations.find(s.id);
        if (it != c_.operations.end() && it->second.get() == &s) {
            erased = std::move(it->second);
            c_.operations.erase(it);
        }
        ++c_.wake_count;
        if (c_.operations.empty()) {
            c_.drain_cv.notify_all();
        }
        c_.work_cv.notify_all();
    } catch (...) {
    }
}

void Worker::abandon_operations(Operation::State& s) {
    try {
        // From now on start answers NotRunning, and every other request gets its cancel flag.
        std::lock_guard lock(c_.mutex);
        c_.accepting = false;
        for (auto& [id, other] : c_.operations) {
            if (other.get() != &s) {
                other->cancel_requested.store(true);
            }
        }
        ++c_.wake_count;
        c_.work_cv.notify_all();
    } catch (...) {
    }
}

// Queued requests and those whose handle has closed are always ready. Other closing requests wait;
// the rest are ready on cancellation, pending events or a passed deadline.
bool ready(const Operation::State& s, Clock::time_point now) {
    if (s.stage == OperationStage::Queued || s.handle_closed.load()) {
        return true;
    }
    if (s.closing()) {
        return false;
    }
    return s.cancel_requested.load() || s.events.has_pending() || now >= s.request.deadline;
}

void run_worker(ControlPtr control) {
    Client::Control& c = *control;
    // Lets shutdown refuse to run on this thread. The worker holds its ControlPtr for the whole
    // run and holds c.mutex except while stepping.
    c.worker_thread_id.store(std::this_thread::get_id());
    Worker worker(c);
    std::unique_lock lock(c.mutex);
    // Tells start_worker that the thread is up.
    c.worker_stage = WorkerStage::Running;
    c.state_cv.notify_all();
    for (;;) {
        // The loop exits only after stop_requested is set and no operations remain.
        if (c.stop_requested && c.operations.empty()) {
            break;
        }
        const auto now = Clock::now();
        // Serve the ready request with the smallest id after the one served last, wrapping
        // around, so that a request whose steps complete at once cannot starve the others.
        StatePtr after;
        StatePtr first;
        std::optional<Clock::time_point> wake_at;
        for (const auto& [id, state] : c.operations) {
            // A request closing without a HANDLE_CLOSING yet is neither ready nor counted for a
            // deadline wake-up.
            const bool closing_quietly = state->closing() && !state->handle_closed.load();
            if (closing_quietly) {
                continue;
            }
            if (ready(*state, now)) {
                // Round robin: with ready ids 3, 5 and 8 and last_served 5, id 8 is picked. Next
                // time no ready id is above 8, so the smallest, 3, is picked.
                if (id > c.last_served && (!after || id < after->id)) {
                    after = state;
                }
                if (!first || id < first->id) {
                    first = state;
                }
            } else if (!wake_at || state->request.deadline < *wake_at) {
                wake_at = state->request.deadline;
            }
        }
        StatePtr picked = after ? after : first;
        if (picked) {
            c.last_served = picked->id;
            // Steps take c.mutex themselves in erase_operation and abandon_operations, and
            // on_complete may call start, so the step must run unlocked.
            lock.unlock();
            worker.step(picked);
            // The reference is dropped before relocking, so a finished state is destroyed outside
            // the lock.
            picked.reset();
            lock.lock();
            continue;
        }
        // Every increment of wake_count happens under c.mutex, which is held here, so a wake
        // between this snapshot and the wait is not missed.
        const std::uint64_t noted = c.wake_count;
        auto woken = [&] {
            return c.wake_count != noted || (c.stop_requested && c.operations.empty());
        };
        if (wake_at) {
            c.work_cv.wait_until(lock, *wake_at, woken);
        } else {
            c.work_cv.wait(lock, woken);
        }
    }
    lock.unlock();
    // The shared session is closed only after every operation has gone, and outside the lock.
    Handle session = std::exchange(c.session, nullptr);
    if (session != nullptr) {
        c.backend->close_handle(session);
    }
    lock.lock();
    c.worker_stage = WorkerStage::Exited;
    // Released for shutdown, which waits on exit_cv for this flag.
    c.worker_exited = true;
    c.exit_cv.notify_all();
}

bool start_worker(const ControlPtr& control) {
    Client::Control& c = *control;
    std::unique_lock lock(c.mutex);
    // Each control starts a worker at most once.
    if (c.worker_stage != WorkerStage::NotStarted) {
        return false;
    }
    c.worker_stage = WorkerStage::Starting;
    try {
        c.worker = std::thread(run_worker, control);
    } catch (...) {
        c.worker_stage = WorkerStage::Failed;
        return false;
    }
    // Waits for the thread to announce Running; only then does the client accept requests.
    c.state_cv.wait(lock, [&] {
        return c.worker_stage == WorkerStage::Running || c.worker_stage == WorkerStage::Failed;
    });
    if (c.worker_stage == WorkerStage::Running) {
        c.accepting = true;
        return true;
    }
    lock.unlock();
    if (c.worker.joinable()) {
        c.worker.join();
    }
    return false;
}

std::unique_ptr<Client> make_client(ClientConfig config, std::unique_ptr<Backend> backend,
                                    bool shutdown_allowed) noexcept {
    try {
        // Rejects a missing backend as well as an invalid configuration.
        if (!validate_client_config(config) || !backend) {
            return nullptr;
        }
        auto control = std::make_shared<Client::Control>(std::move(config), std::move(backend),
                                                         shutdown_allowed);
        auto client = std::make_unique<Client>(control);
        if (!start_worker(control)) {
            return nullptr;
        }
        return client;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

Client::Control::~Control() {
    if (worker.joinable()) {
        // Only reached once the worker has let go of its reference, at the very end of its run.
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

void Client::Control::wake() noexcept {
    try {
        std::lock_guard lock(mutex);
        // Incrementing under the lock makes the worker's wait predicate see the change.
        ++wake_count;
        work_cv.notify_all();
    } catch (...) {
    }
}

std::unique_ptr<Client> Client::create(ClientConfig config) noexcept {
    try {
        // Clients made here get shutdown_allowed false, so shutdown refuses them;
        // create_with_backend passes true.
        return make_client(std::move(config), create_winhttp_backend(), false);
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<Client> Client::create_with_backend(ClientConfig config,
                                                    std::unique_ptr<Backend> backend) noexcept {
    return make_client(std::move(config), std::move(backend), true);
}

Client::~Client() {
    // A joinable worker is parked rather than joined, so the destroying thread never blocks;
    // requests in flight keep running.
    if (control_ && control_->worker.joinable()) {
        try {
            park_control(control_);
        } catch (...) {
            // The running worker keeps its own reference; it just can no longer be joined.
            control_->worker.detach();
        }
    }
}

// Failures other than an invalid request or a stopped client return the default StartResult.
StartResult Client::start(Request request, std::function<void(Result)> on_complete) noexcept {
    StartResult answer;
    try {
        if (!control_) {
            return answer;
        }
        Control& c = *control_;
        // Validation and taking an id happen before locking.
        if (!validate_request(c.config, request)) {
            answer.status = StartStatus::InvalidRequest;
            return answer;
        }
        auto state = std::make_shared<Operation::State>();
        if (!take_operation_id(state->id)) {
            return answer;
        }
        state->request = std::move(request);
        state->on_complete = std::move(on_complete);
        // The control reference is used weakly, since cancel locks it.
        state->control = control_;
        std::lock_guard lock(c.mutex);
        // accepting is checked under the same lock that shutdown and abandon_operations take to
        // clear it, so no request can slip in after their cancel sweep.
        if (!c.accepting || c.worker_stage != WorkerStage::Running) {
            answer.status = StartStatus::NotRunning;
            return answer;
        }
        if (!c.operations.emplace(state->id, state).second) {
            return answer;
        }
        ++c.wake_count;
        c.work_cv.notify_all();
        answer.status = StartStatus::Started;
        // The returned Operation owns a reference to the state; destroying it cancels the request.
        answer.operation = Operation(std::move(state));
        return answer;
    } catch (...) {
        return StartResult{};
    }
}

bool Client::shutdown(std::int64_t timeout_ms) noexcept {
    try {
        // Only clients built with shutdown_allowed may shut down, and a negative timeout is
        // refused.
        if (!control_ || !control_->shutdown_allowed || timeout_ms < 0) {
            return false;
        }
        Control& c = *control_;
        // The worker cannot wait for its own exit.
        if (c.worker_thread_id.load() == std::this_thread::get_id()) {
            return false;
        }
        // One deadline covers both waits. For example, with 500 ms, if draining takes 400 ms, the
        // worker has 100 ms left to exit.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        std::unique_lock lock(c.mutex);
        c.accepting = false;
        ++c.wake_count;
        c.work_cv.notify_all();
        for (auto& [id, state] : c.operations) {
            // The worker sees each flag through ready() and ends the request as Cancelled.
            state->cancel_requested.store(true);
        }
        ++c.wake_count;
        c.work_cv.notify_all();
        // On timeout, accepting stays off and the operations keep being cancelled.
        if (!c.drain_cv.wait_until(lock, deadline, [&] { return c.operations.empty(); })) {
            return false;
        }
        if (c.worker_stage != WorkerStage::Exited) {
            // stop_requested is set only once the map is empty, so the worker never exits with
            // requests still open.
            c.stop_requested = true;
            ++c.wake_count;
            c.work_cv.notify_all();
            if (!c.exit_cv.wait_until(lock, deadline, [&] { return c.worker_exited; })) {
                return false;
            }
        }
        lock.unlock();
        if (c.worker.joinable()) {
            c.worker.join();
        }
        return true;
    } catch (...) {
        return false;
    }
}

Operation::~Operation() {
    // A moved-from Operation has no state, so this does nothing for it.
    cancel();
}

Operation::Operation(Operation&& other) noexcept : state_(std::move(other.state_)) {}

Operation& Operation::operator=(Operation&& other) noexcept {
    if (this != &other) {
        // Assigning over a live Operation cancels the request it held.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Operation::cancel() noexcept {
    // The state is moved out first, so a second cancel finds nothing and returns.
    StatePtr state = std::move(state_);
    state_.reset();
    if (!state) {
        return;
    }
    state->cancel_requested.store(true);
    // If the client's control is already gone, only the flag is set.
    if (ControlPtr control = state->control.lock()) {
        control->wake();
    }
}

} // namespace vtc::windows_http
