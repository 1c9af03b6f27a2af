/*
 * Implements Backend over the platform WinHTTP wrappers, and carries events from WinHTTP's
 * callback threads to the client's worker. Each WinHttpBackend step calls one wrapper and reports
 * failure through the error out-parameter. winhttp_status_callback maps a notification to an
 * Event. deliver_event then finds the request by its context number in the process-wide
 * CallbackRegistry, records the event in that request's EventQueue or handle-closed flag, and
 * wakes the client. The registry and each queue have their own mutex, because notifications arrive
 * on threads other than the worker.
 */
#include "net/http_backend.h"

#include "net/http_client_internal.h"

#include <limits>
#include <optional>

namespace vtc::windows_http {
namespace {

using namespace platform;

// The optional transport overrides are held by value and applied to every session this backend
// opens.
class WinHttpBackend final : public Backend {
public:
    explicit WinHttpBackend(std::optional<WinHttpTransportOverrides> overrides)
        : overrides_(std::move(overrides)) {}

    // The session is asynchronous and uses the automatic proxy setting. If either timeouts or
    // overrides fail, the session is closed and nulled, so the caller never keeps a
    // half-configured handle.
    bool open_session(const ClientConfig& config, Handle& session, std::uint32_t& error) override {
        session = winhttp_open(config.user_agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_FLAG_ASYNC);
        if (session == nullptr) {
            error = winhttp_last_error();
            return false;
        }
        // The single configured value goes into all four timeouts; for example, 30000 ms sets each
        // of them to 30000.
        const int t = static_cast<int>(config.timeout_ms);
        if (!winhttp_set_timeouts(session, t, t, t, t) ||
            (overrides_ && !winhttp_set_transport_overrides(session, *overrides_))) {
            error = winhttp_last_error();
            winhttp_close_handle(session);
            session = nullptr;
            return false;
        }
        error = 0;
        return true;
    }

    bool connect(Handle session, const ClientConfig& config, Handle& connection,
                 std::uint32_t& error) override {
        connection = winhttp_connect(session, config.host, config.port);
        return answer(connection != nullptr, error);
    }

    bool open_request(Handle connection, const ClientConfig& config, const Request& request,
                      Handle& request_handle, std::uint32_t& error) override {
        // Only Method::Get maps to GET; every other method is sent as POST. The secure flag
        // follows config.https.
        request_handle =
            winhttp_open_request(connection, request.method == Method::Get ? L"GET" : L"POST",
                                 request.path, config.https ? WINHTTP_FLAG_SECURE : 0);
        return answer(request_handle != nullptr, error);
    }

    bool set_context(Handle request, std::uint64_t context_id, std::uint32_t& error) override {
        // The context value is the registry id, which the status callback hands back to find this
        // request.
        return answer(winhttp_set_option(request, WINHTTP_OPTION_CONTEXT_VALUE, &context_id,
                                         sizeof(context_id)),
                      error);
    }

    bool set_status_callback(Handle request, std::uint32_t& error) override {
        return answer(
            winhttp_set_status_callback(request, &winhttp_status_callback, kNotificationMask),
            error);
    }

    bool add_headers(Handle request, const std::vector<Header>& headers,
                     std::uint32_t& error) override {
        // Redirects are switched off on each request before its headers are added. A 3xx then
        // arrives as an ordinary response, which the worker turns into RedirectRefused.
        const std::uint32_t policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!winhttp_set_option(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) {
            return answer(false, error);
        }
        for (const auto& header : headers) {
            // Each header becomes one "Name: value\r\n" line. ADD together with REPLACE replaces a
            // header of the same name or adds it if it is absent.
            const std::wstring line = header.name + L": " + header.value + L"\r\n";
            if (!winhttp_add_request_headers(
                    request, line, WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
                return answer(false, error);
            }
        }
        return answer(true, error);
    }

    bool send_request(Handle request, std::uint64_t context_id,
                      const std::vector<std::uint8_t>& body, std::uint32_t& error) override {
        // The size is given as both the optional length and the total length, so the whole body
        // goes out in this one call; an empty body passes a null pointer.
        const auto size = static_cast<std::uint32_t>(body.size());
        return answer(winhttp_send_request(request, L"", body.empty() ? nullptr : body.data(), size,
                                           size, context_id),
                      error);
    }

    bool receive_response(Handle request, std::uint32_t& error) override {
        return answer(winhttp_receive_response(request), error);
    }

    bool query_status_code(Handle request, std::uint32_t& status, std::uint32_t& error) override {
        std::uint32_t value = 0;
        // A status code above the largest int32 is treated as a failed query.
        if (!winhttp_query_status_code(request, value) ||
            value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            error = winhttp_last_error();
            return false;
        }
        status = value;
        error = 0;
        return true;
    }

    bool read_data(Handle request, std::uint8_t* buffer, std::uint32_t count,
                   std::uint32_t& error) override {
        return answer(winhttp_read_data(request, buffer, count, nullptr), error);
    }

    // Reports whether the close succeeded, so the worker knows whether a HANDLE_CLOSING
    // notification will follow; close_handle below ignores the result and skips null.
    HandleCloseResult close_handle_checked(Handle handle) override {
        if (winhttp_close_handle(handle)) {
            return {true, 0};
        }
        return {false, winhttp_last_error()};
    }

    void close_handle(Handle handle) override {
        if (handle != nullptr) {
            winhttp_close_handle(handle);
        }
    }

private:
    // The platform's last error is read only on failure, so error is 0 after every successful
    // step.
    static bool answer(bool ok, std::uint32_t& error) {
        error = ok ? 0 : winhttp_last_error();
        return ok;
    }

    std::optional<WinHttpTransportOverrides> overrides_;
};

} // namespace

// The overrides are copied, so the caller's object need not outlive the backend; a null pointer
// means no overrides.
std::unique_ptr<Backend> create_winhttp_backend(const WinHttpTransportOverrides* overrides) {
    std::optional<WinHttpTransportOverrides> copy;
    if (overrides != nullptr) {
        copy = *overrides;
    }
    return std::make_unique<WinHttpBackend>(std::move(copy));
}

// tail_ is the next slot to write and head_ the next to read; count_ tells full from empty when
// they are equal. For example, with 16 events queued, the next push is dropped and overflowed_ is
// set.
bool EventQueue::push(const Event& event) noexcept {
    std::lock_guard lock(mutex_);
    if (count_ == kCapacity) {
        overflowed_ = true;
        return false;
    }
    slots_[tail_] = event;
    tail_ = (tail_ + 1) % kCapacity;
    ++count_;
    return true;
}

bool EventQueue::pop(Event& event) noexcept {
    std::lock_guard lock(mutex_);
    if (count_ == 0) {
        return false;
    }
    event = slots_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return true;
}

// A pending overflow also counts, so the worker wakes up to report it.
bool EventQueue::has_pending() const noexcept {
    std::lock_guard lock(mutex_);
    return count_ != 0 || overflowed_;
}

// Read-and-clear, so each overflow is reported once.
bool EventQueue::take_overflow() noexcept {
    std::lock_guard lock(mutex_);
    const bool was = overflowed_;
    overflowed_ = false;
    return was;
}

// Slots are not wiped; later pushes overwrite them.
void EventQueue::clear() noexcept {
    std::lock_guard lock(mutex_);
    head_ = 0;
    tail_ = 0;
    count_ = 0;
    overflowed_ = false;
}

CallbackRegistry& CallbackRegistry::instance() noexcept {
    // Allocated on the heap and never deleted, so a notification arriving during static
    // destruction still finds a live registry.
    static auto* registry = new CallbackRegistry;
    return *registry;
}

std::shared_ptr<CallbackRegistryEntry>
CallbackRegistry::add(std::shared_ptr<Client::Control> control,
                      std::shared_ptr<Operation::State> operation) noexcept {
    try {
        auto entry = std::make_shared<CallbackRegistryEntry>();
        entry->control = std::move(control);
        entry->operation = std::move(operation);
        std::lock_guard lock(mutex_);
        // 0 is the context value the status callback drops, and incrementing the maximum would
        // wrap to 0, so neither is ever handed out.
        if (next_id_ == 0 || next_id_ == std::numeric_limits<std::uint64_t>::max()) {
            return nullptr;
        }
        entry->id = next_id_;
        // A duplicate id, possible after set_next_id_for_testing moves the counter back, fails
        // without advancing the counter.
        if (!entries_.emplace(entry->id, entry).second) {
            return nullptr;
        }
        ++next_id_;
        return entry;
    } catch (...) {
        return nullptr;
    }
}

// The returned copy keeps the entry alive after the lock is released, even if it is removed
// meanwhile.
std::shared_ptr<CallbackRegistryEntry> CallbackRegistry::find(std::uint64_t id) noexcept {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second;
}

bool CallbackRegistry::remove(std::uint64_t id,
                              const std::shared_ptr<CallbackRegistryEntry>& entry) noexcept {
    std::shared_ptr<CallbackRegistryEntry> removed;
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(id);
        // Comparing by identity stops a stale caller from removing an entry that was later
        // registered under the same id.
        if (it == entries_.end() || it->second != entry) {
            return false;
        }
        removed = std::move(it->second);
        entries_.erase(it);
    }
    // The entry's references are dropped outside the registry's lock.
    return true;
}

void CallbackRegistry::set_next_id_for_testing(std::uint64_t next) noexcept {
    std::lock_guard lock(mutex_);
    next_id_ = next;
}

void winhttp_status_callback(Handle, std::uint64_t context, std::uint32_t notification,
                             void* information, std::uint32_t information_length) {
    // Context 0 means no registry id was set on the handle, so there is nowhere to deliver the
    // notification.
    if (context == 0) {
        return;
    }
    Event event;
    switch (notification) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        event.kind = EventKind::HandleClosing;
        break;
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
        event.kind = EventKind::Redirect;
        break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        event.kind = EventKind::RequestError;
        // A secure failure becomes a RequestError with a fixed code; its information buffer is not
        // read.
        event.error = ERROR_WINHTTP_SECURE_FAILURE;
        break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        event.kind = EventKind::HeadersAvailable;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        event.kind = EventKind::ReadComplete;
        // For a completed read, the information length is the number of bytes read.
        event.bytes = information_length;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        event.kind = EventKind::RequestError;
        // The error is taken from the async result only when the buffer is large enough to hold
        // one; otherwise the internal-error code stands in.
        if (information != nullptr && information_length >= sizeof(WinHttpAsyncResult)) {
            event.error = static_cast<const WinHttpAsyncResult*>(information)->error;
        } else {
            event.error = ERROR_WINHTTP_INTERNAL_ERROR;
        }
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        event.kind = EventKind::SendComplete;
        break;
    // Any other notification the mask lets through is ignored.
    default:
        return;
    }
    deliver_event(context, event);
}

void deliver_event(std::uint64_t context, const Event& event) noexcept {
    std::shared_ptr<CallbackRegistryEntry> entry = CallbackRegistry::instance().find(context);
    // A request that has finished has had its id removed, so late notifications for it are dropped
    // here.
    if (!entry || !entry->control || !entry->operation) {
        return;
    }
    if (event.kind == EventKind::HandleClosing) {
        // HANDLE_CLOSING goes to a flag rather than the queue, so it cannot be lost to overflow
        // and the worker sees it even when the queue is full.
        entry->operation->handle_closed.store(true);
    } else {
        entry->operation->events.push(event);
    }
    // The wake comes after the event is recorded, so the worker's readiness check already sees it.
    entry->control->wake();
}

} // namespace vtc::windows_http
