#pragma once

// What the HTTPS client needs of WinHTTP, as an abstract backend, plus the process-wide registry
// that turns the 64-bit context value of a notification back into the client and the request,
// the status callback that reduces notifications to events, and the per-request event queue.
// WinHTTP is given a number, never a pointer: a notification whose number is no longer
// registered is dropped.

#include "net/http_client.h"
#include "platform/http/winhttp.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vtc::windows_http {

using Handle = platform::WinHttpHandle;

struct HandleCloseResult {
    bool ok = false;
    std::uint32_t error = 0; // 0 when ok
};

// Each operation wraps one step of the request sequence. `error` is set to 0 on success and to
// the Windows error number on failure. None throws. Notifications of other implementations
// must reach deliver_event (or winhttp_status_callback) with the same answers and numbers.
class Backend {
public:
    virtual ~Backend() = default;
    virtual bool open_session(const ClientConfig& config, Handle& session,
                              std::uint32_t& error) = 0;
    virtual bool connect(Handle session, const ClientConfig& config, Handle& connection,
                         std::uint32_t& error) = 0;
    virtual bool open_request(Handle connection, const ClientConfig& config, const Request& request,
                              Handle& request_handle, std::uint32_t& error) = 0;
    virtual bool set_context(Handle request, std::uint64_t context_id, std::uint32_t& error) = 0;
    virtual bool set_status_callback(Handle request, std::uint32_t& error) = 0;
    virtual bool add_headers(Handle request, const std::vector<Header>& headers,
                             std::uint32_t& error) = 0;
    virtual bool send_request(Handle request, std::uint64_t context_id,
                              const std::vector<std::uint8_t>& body, std::uint32_t& error) = 0;
    virtual bool receive_response(Handle request, std::uint32_t& error) = 0;
    virtual bool query_status_code(Handle request, std::uint32_t& status, std::uint32_t& error) = 0;
    virtual bool read_data(Handle request, std::uint8_t* buffer, std::uint32_t count,
                           std::uint32_t& error) = 0;
    virtual HandleCloseResult close_handle_checked(Handle handle) = 0;
    virtual void close_handle(Handle handle) = 0;
};

// The backend of Client::create, over platform/http/winhttp.h. `overrides` reroute its session for
// tests (trusted test authority, CONNECT_TO); production code passes none.
std::unique_ptr<Backend>
create_winhttp_backend(const platform::WinHttpTransportOverrides* overrides = nullptr);

// The notification mask installed on every request handle.
inline constexpr std::uint32_t kNotificationMask = 0x6B4C00;

enum class EventKind : std::uint8_t {
    SendComplete = 0,
    HeadersAvailable = 1,
    ReadComplete = 2,
    RequestError = 3, // REQUEST_ERROR or SECURE_FAILURE
    Redirect = 4,
    HandleClosing = 5,
};

struct Event {
    EventKind kind = EventKind::SendComplete;
    std::uint64_t bytes = 0; // ReadComplete only
    std::uint32_t error = 0; // RequestError only
};

// A bounded ring of 16 events for one request; a 17th event is dropped and marks the queue
// overflowed.
class EventQueue {
public:
    static constexpr std::size_t kCapacity = 16;

    bool push(const Event& event) noexcept;
    bool pop(Event& event) noexcept;
    bool has_pending() const noexcept;
    bool take_overflow() noexcept;
    void clear() noexcept;

private:
    mutable std::mutex mutex_;
    std::array<Event, kCapacity> slots_{};
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::size_t count_ = 0;
    bool overflowed_ = false;
};

struct CallbackRegistryEntry {
    std::uint64_t id = 0;
    std::shared_ptr<Client::Control> control;
    std::shared_ptr<Operation::State> operation;
};

// Process-wide; created on first use and never destroyed, so late notifications still find it.
class CallbackRegistry {
public:
    static CallbackRegistry& instance() noexcept;

    // A new entry under a fresh id (ids start at 1 and are never reused); empty when the ids
    // are exhausted or memory ran out.
    std::shared_ptr<CallbackRegistryEntry>
    add(std::shared_ptr<Client::Control> control,
        std::shared_ptr<Operation::State> operation) noexcept;
    std::shared_ptr<CallbackRegistryEntry> find(std::uint64_t id) noexcept;
    // Removes the element only when it still holds this very entry.
    bool remove(std::uint64_t id, const std::shared_ptr<CallbackRegistryEntry>& entry) noexcept;

    // For tests: the next id to hand out.
    void set_next_id_for_testing(std::uint64_t next) noexcept;

private:
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<CallbackRegistryEntry>> entries_;
};

// The status callback installed on request handles (platform::WinHttpStatusCallback).
void winhttp_status_callback(Handle handle, std::uint64_t context, std::uint32_t notification,
                             void* information, std::uint32_t information_length);

// Hands one event to the request registered under `context`: HandleClosing sets its
// handle-closed flag, anything else is queued; then its client is woken.
void deliver_event(std::uint64_t context, const Event& event) noexcept;

} // namespace vtc::windows_http
