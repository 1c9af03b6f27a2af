/*
 * Provides the WinHTTP-shaped handle API on shared session, connection and request objects held in
 * a process-wide handle table, with each object's raw pointer as its handle. The public calls look
 * up the handle, check arguments and update the object under its own mutex. They record the result
 * in a thread-local last error through fail or succeed, which winhttp_last_error reads. Handles
 * are built in order: winhttp_open, then winhttp_connect, then winhttp_open_request. The first
 * request of a session starts the session's pump, and each request keeps it and counts itself in
 * live_requests and open_handles. Closing a handle removes its table entry; a request close posts
 * Close to the pump, and a session close marks the session closed and stops the pump.
 */
#include "platform/encoding/utf8.h"
#include "platform/http/winhttp_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vtc::platform::winhttp_detail {

namespace {

// Each thread has its own copy, so one thread's calls never overwrite the error another thread is
// about to read.
thread_local std::uint32_t t_last_error = 0;

// Allows 1 to 255 characters of letters, digits, '-' and '.'. An IPv6 literal, or a name with a
// port or brackets, is rejected.
bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 255) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '-' || c == '.';
    });
}

} // namespace

// Returns false so a caller can write "return fail(code);".
bool fail(std::uint32_t error) noexcept {
    t_last_error = error;
    return false;
}

bool succeed() noexcept {
    t_last_error = 0;
    return true;
}

bool curl_ready() noexcept {
    return curl_functions() != nullptr;
}

// Each wchar_t is converted on its own as one code point. out is cleared first, so on failure it
// holds only the part converted up to the rejected unit.
bool to_utf8(std::wstring_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (const wchar_t c : in) {
        if (!append_utf8(out, static_cast<char32_t>(c))) {
            return false;
        }
    }
    return true;
}

// Each byte becomes the wchar_t of the same value, with no UTF-8 decoding. For example, byte 0xC3
// becomes U+00C3. The unsigned char cast stops negative chars from sign-extending.
std::wstring widen_bytes(std::string_view in) {
    std::wstring out;
    out.reserve(in.size());
    for (const char c : in) {
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

// Only 'A' to 'Z' are folded; all other bytes, non-ASCII included, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Accepts the HTTP token characters (RFC 7230 tchar) that a method name may use.
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Strips only spaces and tabs from both ends and returns a view into the caller's buffer.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

HandleTable& handle_table() {
    // Never destroyed: pump threads and late callers may outlive static destruction.
    static auto* table = new HandleTable;
    return *table;
}

// The table keeps the shared_ptr, so the object lives until winhttp_close_handle erases its entry.
// The returned handle is simply the raw pointer.
WinHttpHandle register_handle(std::shared_ptr<WinHttpObject> object) {
    auto& table = handle_table();
    std::lock_guard lock(table.mutex);
    WinHttpObject* raw = object.get();
    table.objects.emplace(raw, std::move(object));
    return raw;
}

} // namespace vtc::platform::winhttp_detail

namespace vtc::platform {

using namespace winhttp_detail;

std::uint32_t winhttp_last_error() noexcept {
    return t_last_error;
}

// access_type must be one of the three listed values, and WINHTTP_FLAG_ASYNC is the only flag
// read. Because the function is noexcept, any exception is turned into ERROR_NOT_ENOUGH_MEMORY.
WinHttpHandle winhttp_open(std::wstring_view user_agent, std::uint32_t access_type,
                           std::uint32_t flags) noexcept {
    try {
        if (access_type != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY &&
            access_type != WINHTTP_ACCESS_TYPE_NO_PROXY &&
            access_type != WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
            fail(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (!curl_ready()) {
            fail(ERROR_WINHTTP_INTERNAL_ERROR);
            return nullptr;
        }
        auto session = std::make_shared<Session>();
        if (!to_utf8(user_agent, session->user_agent)) {
            fail(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        session->access_type = access_type;
        session->async = (flags & WINHTTP_FLAG_ASYNC) != 0;
        WinHttpHandle handle = register_handle(std::move(session));
        succeed();
        return handle;
    } catch (...) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// A value of -1 means "no limit" and is stored as 0; other negative values are rejected before the
// handle lookup. For example, (-1, 5000, -1, 30000) is stored as {0, 5000, 0, 30000}.
// winhttp_open_request copies session timeouts into each new request, so later changes only affect
// requests opened afterwards.
bool winhttp_set_timeouts(WinHttpHandle handle, int resolve_ms, int connect_ms, int send_ms,
                          int receive_ms) noexcept {
    for (int* value : {&resolve_ms, &connect_ms, &send_ms, &receive_ms}) {
        if (*value == -1) {
            *value = 0;
        } else if (*value < 0) {
            return fail(ERROR_INVALID_PARAMETER);
        }
    }
    const Timeouts timeouts{resolve_ms, connect_ms, send_ms, receive_ms};
    // The shared_ptr is copied under the table lock and the lock is released before the object's
    // mutex is taken. The copy keeps the object alive even if another thread closes the handle
    // meanwhile.
    std::shared_ptr<WinHttpObject> object;
    {
        auto& table = handle_table();
        std::lock_guard lock(table.mutex);
        const auto it = table.objects.find(handle);
        if (it != table.objects.end()) {
            object = it->second;
        }
    }
    if (!object) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (object->kind == HandleKind::Session) {
        auto& session = static_cast<Session&>(*object);
        std::lock_guard lock(session.mutex);
        session.timeouts = timeouts;
        return succeed();
    }
    if (object->kind == HandleKind::Request) {
        auto& request = static_cast<Request&>(*object);
        std::lock_guard lock(request.mutex);
        if (request.send_issued) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        request.timeouts = timeouts;
        request.timeouts_set = true;
        return succeed();
    }
    // Connection handles have no timeouts of their own.
    return fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
}

// The connection holds a shared_ptr to its session, so the session object outlives a close of the
// session handle. A port of 0 is kept as 0 and resolved per scheme when the transfer starts.
WinHttpHandle winhttp_connect(WinHttpHandle session_handle, std::wstring_view server,
                              std::uint16_t port) noexcept {
    try {
        auto session = find_handle<Session>(session_handle, HandleKind::Session);
        if (!session) {
            return nullptr;
        }
        auto connection = std::make_shared<Connection>();
        if (!to_utf8(server, connection->host) || !valid_host(connection->host)) {
            fail(ERROR_WINHTTP_INVALID_URL);
            return nullptr;
        }
        connection->session = std::move(session);
        connection->port = port;
        WinHttpHandle handle = register_handle(std::move(connection));
        succeed();
        return handle;
    } catch (...) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// An empty verb becomes "GET"; any other verb must be made only of token characters. object_name
// must start with '/' and contain only printable, non-space ASCII, so "/a b" is rejected. The
// closed check and the pump start both happen under the session mutex, so concurrent calls start
// at most one pump and none after close.
WinHttpHandle winhttp_open_request(WinHttpHandle connection_handle, std::wstring_view verb,
                                   std::wstring_view object_name, std::uint32_t flags) noexcept {
    try {
        auto connection = find_handle<Connection>(connection_handle, HandleKind::Connection);
        if (!connection) {
            return nullptr;
        }
        auto request = std::make_shared<Request>();
        if (verb.empty()) {
            request->verb = "GET";
        } else if (!to_utf8(verb, request->verb) ||
                   !std::all_of(request->verb.begin(), request->verb.end(), is_token_char)) {
            fail(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (object_name.empty()) {
            request->object_name = "/";
        } else if (!to_utf8(object_name, request->object_name) ||
                   request->object_name.front() != '/' ||
                   !std::all_of(request->object_name.begin(), request->object_name.end(),
                                [](char c) { return c >= 0x21 && c <= 0x7E; })) {
            fail(ERROR_WINHTTP_INVALID_URL);
            return nullptr;
        }
        request->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
        Session& session = *connection->session;
        request->async = session.async;
        {
            std::lock_guard lock(session.mutex);
            if (session.closed) {
                fail(ERROR_WINHTTP_OPERATION_CANCELLED);
                return nullptr;
            }
            if (!session.pump) {
                std::uint32_t error = 0;
                session.pump = start_pump(error);
                if (!session.pump) {
                    fail(error);
                    return nullptr;
                }
            }
            request->pump = session.pump;
            request->timeouts = session.timeouts;
        }
        {
            // These counters belong to the pump and are shared by all its requests, so they change
            // only under the pump's mutex.
            std::lock_guard lock(request->pump->mutex);
            ++request->pump->live_requests;
            ++request->pump->open_handles;
        }
        request->connection = std::move(connection);
        WinHttpHandle handle = register_handle(request);
        succeed();
        return handle;
    } catch (...) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Only request handles take options. Each value must have exactly its type's size: 8 bytes for the
// context value and 4 for the others. A redirect policy above ALWAYS is rejected, even though the
// value is not used afterwards.
bool winhttp_set_option(WinHttpHandle handle, std::uint32_t option, const void* buffer,
                        std::uint32_t length) noexcept {
    auto request = find_handle<Request>(handle, HandleKind::Request);
    if (!request) {
        return false;
    }
    if (buffer == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    switch (option) {
    case WINHTTP_OPTION_CONTEXT_VALUE: {
        if (length != sizeof(std::uint64_t)) {
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::uint64_t value = 0;
        std::memcpy(&value, buffer, sizeof(value));
        std::lock_guard lock(request->mutex);
        request->context = value;
        return succeed();
    }
    case WINHTTP_OPTION_REDIRECT_POLICY:
    case WINHTTP_OPTION_DISABLE_FEATURE: {
        if (length != sizeof(std::uint32_t)) {
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::uint32_t value = 0;
        std::memcpy(&value, buffer, sizeof(value));
        if (option == WINHTTP_OPTION_REDIRECT_POLICY &&
            value > WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // Redirects are never followed and cookies and authentication never handled, whatever
        // these options say.
        return succeed();
    }
    default:
        return fail(ERROR_WINHTTP_INVALID_OPTION);
    }
}

// The callback and mask are stored as given, with no check on the flag bits.
bool winhttp_set_status_callback(WinHttpHandle handle, WinHttpStatusCallback callback,
                                 std::uint32_t notification_flags) noexcept {
    auto request = find_handle<Request>(handle, HandleKind::Request);
    if (!request) {
        return false;
    }
    std::lock_guard lock(request->mutex);
    request->callback = callback;
    request->notification_mask = notification_flags;
    return succeed();
}

// The table entry is erased first, so the handle is invalid at once while the local shared_ptr
// keeps the object alive. A request's Close command carries the shared_ptr, so the pump can still
// use the request. A session stops its pump outside the session mutex. A connection is only
// removed from the table.
bool winhttp_close_handle(WinHttpHandle handle) noexcept {
    try {
        std::shared_ptr<WinHttpObject> object;
        {
            auto& table = handle_table();
            std::lock_guard lock(table.mutex);
            const auto it = table.objects.find(handle);
            if (it == table.objects.end()) {
                return fail(ERROR_INVALID_HANDLE);
            }
            object = std::move(it->second);
            table.objects.erase(it);
        }
        if (object->kind == HandleKind::Request) {
            auto request = std::static_pointer_cast<Request>(object);
            {
                std::lock_guard lock(request->pump->mutex);
                --request->pump->open_handles;
            }
            request->pump->post(Command{Command::Type::Close, request});
        } else if (object->kind == HandleKind::Session) {
            auto& session = static_cast<Session&>(*object);
            std::shared_ptr<Pump> pump;
            {
                std::lock_guard lock(session.mutex);
                session.closed = true;
                pump = session.pump;
            }
            if (pump) {
                stop_pump(pump);
            }
        }
        return succeed();
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// The whole override set is replaced. start_transfer reads it when each transfer begins, so the
// change only affects transfers started afterwards.
bool winhttp_set_transport_overrides(WinHttpHandle handle,
                                     const WinHttpTransportOverrides& overrides) noexcept {
    try {
        auto session = find_handle<Session>(handle, HandleKind::Session);
        if (!session) {
            return false;
        }
        std::lock_guard lock(session->mutex);
        session->overrides = overrides;
        return succeed();
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // namespace vtc::platform
