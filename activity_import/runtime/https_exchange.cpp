/*
 * Runs one HTTPS request through an asynchronous WinHTTP-style layer and returns status, headers
 * and body. perform_http first validates URL, method, sizes, timeout and headers, then claims the
 * runtime's single exchange slot and opens session, connection and request handles under the
 * exchange's lock, registering http_status_callback with the HTTP object's address as context.
 * Send, header receipt and each body chunk go through wait_for_completion, which starts the layer
 * call and waits on the exchange's condition until the callback records the expected status, a
 * failure or closing. InFlightGuard ends the exchange and frees the slot on any exit, and
 * HTTP::abort lets a cancel close the request while a wait is pending.
 */
#include "activity_import/runtime/https_exchange.h"

#include "activity_import/common/ascii.h"
#include "activity_import/common/error.h"
#include "activity_import/common/message_keys.h"
#include "activity_import/common/provider_hosts.h"
#include "activity_import/runtime/native_codes.h"
#include "activity_import/runtime/runtime.h"
#include "platform/system/secure_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

namespace vtc::activity {
namespace {

using namespace platform;

constexpr std::string_view kRelayPrefix = "/velotrace/coros";

// A bare failure without operation or code; every validation rejection uses it.
[[noreturn]] void fail() {
    throw Error(keys::kActivityFailed);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// Header names and values travel in the layer's wide strings; those may hold tokens.
void wipe_wide(std::wstring& text) noexcept {
    // Growing to the capacity first makes the zeroing cover characters beyond the current size
    // that earlier, longer contents may have left in the buffer.
    text.resize(text.capacity());
    secure_zero(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

struct WipedWide {
    std::wstring text;
    ~WipedWide() { wipe_wide(text); }
};

// The path must start with the prefix and either end there or go on with '/', so the prefix
// followed by "x" is refused. Percent escapes and "." or ".." segments are refused anywhere, since
// decoding or resolving them could change what the prefix covers.
bool relay_path_allowed(std::string_view path) {
    if (path.substr(0, kRelayPrefix.size()) != kRelayPrefix) {
        return false;
    }
    const std::string_view rest = path.substr(kRelayPrefix.size());
    if (!rest.empty() && rest.front() != '/') {
        return false;
    }
    const auto ends_with = [&](std::string_view tail) {
        return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
    };
    return path.find('%') == std::string_view::npos &&
           path.find("/../") == std::string_view::npos &&
           path.find("/./") == std::string_view::npos && !ends_with("/..") && !ends_with("/.");
}

// Accepts a host that matches, ignoring ASCII case, any of the three hosts of any region in the
// endpoint table.
bool garmin_host_allowed(std::string_view host) {
    for (const auto& region : kGarminEndpoints) {
        for (const char* allowed : {region.sso_host, region.token_host, region.api_host}) {
            if (ascii_iequal(host, allowed)) {
                return true;
            }
        }
    }
    return false;
}

// The request's header block as the exchange sends it, after the checks of the request itself;
// every check of a header comes before it is added.
std::wstring header_block(const HeaderList& headers) {
    // Host, Content-Length, Connection and Transfer-Encoding are refused because the target host
    // and body length come from the exchange itself. Names are limited to letters, digits and '-';
    // values to tab and printable ASCII, which keeps CR and LF out so no value can start a new
    // line. Each header costs name + 2 + value + 2 units, so "Accept: x" takes 11. The block is
    // wiped before each failure, as earlier values may be tokens.
    if (headers.size() > kMaxRequestHeaders) {
        fail();
    }
    std::wstring block;
    for (const auto& [name, value] : headers) {
        const std::string lowered = ascii_lowered(name);
        if (lowered.empty() || lowered == "host" || lowered == "content-length" ||
            lowered == "connection" || lowered == "transfer-encoding") {
            wipe_wide(block);
            fail();
        }
        const bool name_ok = std::all_of(lowered.begin(), lowered.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        });
        const bool value_ok = std::all_of(value.begin(), value.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return c == '\t' || (u >= 0x20 && u <= 0x7E);
        });
        if (!name_ok || !value_ok) {
            wipe_wide(block);
            fail();
        }
        // Names and values are ASCII here, so one byte is one unit.
        if (block.size() + name.size() + 2 + value.size() + 2 > kMaxHeaderBlockUnits) {
            wipe_wide(block);
            fail();
        }
        // Reserving the maximum once means later appends never reallocate and leave unwiped copies
        // of earlier headers behind.
        block.reserve(kMaxHeaderBlockUnits);
        block.append(name.begin(), name.end());
        block.append(L": ");
        block.append(value.begin(), value.end());
        block.append(L"\r\n");
    }
    return block;
}

// Saturates at the latest representable time point instead of overflowing when the step would pass
// it.
std::chrono::steady_clock::time_point deadline_after(std::int32_t seconds) {
    const auto now = std::chrono::steady_clock::now();
    const auto limit = std::chrono::steady_clock::time_point::max();
    const auto step = std::chrono::seconds(seconds);
    if (limit - now < step) {
        return limit;
    }
    return now + step;
}

// Makes one layer call and waits for its notification, the exchange's closing or a failure.
template <typename Call>
void wait_for_completion(HTTP& http, Call&& call, std::uint32_t expected, std::int32_t seconds,
                         const char* operation) {
    // The status is reset and the call made while holding the exchange lock; the callback needs
    // the same lock, so it cannot record a completion before the reset or before the wait starts.
    // A stale status from the previous step therefore never satisfies the wait. Closing takes
    // precedence over failure, and a deadline that passes first is reported as a timeout.
    std::unique_lock guard(http.lock);
    if (http.closed) {
        throw Error(keys::kActivityCancelled);
    }
    http.last_status = 0;
    if (!call()) {
        throw Error(keys::kActivityFailed, operation, winhttp_last_error());
    }
    const auto deadline = deadline_after(seconds);
    const bool ended = http.signal.wait_until(guard, deadline, [&] {
        return http.closed || http.failed || http.last_status == expected;
    });
    if (!ended) {
        throw Error(keys::kActivityFailed, operation, native::kTimeout);
    }
    if (http.closed) {
        throw Error(keys::kActivityCancelled);
    }
    if (http.failed) {
        throw Error(keys::kActivityFailed, operation, http.error_code);
    }
}

// The limit counts the raw block as UTF-16 plus terminator: 100 characters are counted as 202
// bytes. The raw text is wiped once parsed because it may hold cookies or tokens.
HeaderList parse_response_headers(WinHttpHandle request) {
    std::wstring raw;
    if (!winhttp_query_raw_headers(request, raw)) {
        throw Error(keys::kActivityFailed, "winhttp.headerSize", winhttp_last_error());
    }
    // The size the block takes as UTF-16 with its terminator.
    if ((raw.size() + 1) * 2 > kMaxRawHeaderBytes) {
        throw Error(keys::kActivityFailed, "winhttp.headerSize", native::kInvalidData);
    }
    HeaderList headers = parse_raw_response_headers(raw);
    wipe_wide(raw);
    return headers;
}

// Frees the exchange slot when perform_http leaves by an exception.
class InFlightGuard {
public:
    // While armed, the destructor ends the exchange, closing its handles, and then frees the slot;
    // the success path calls release itself after ending the exchange.
    InFlightGuard(RuntimeState& state, std::shared_ptr<HTTP> http)
        : state_(state), http_(std::move(http)) {}
    ~InFlightGuard() {
        if (armed_) {
            http_->end();
            release();
        }
    }
    InFlightGuard(const InFlightGuard&) = delete;
    InFlightGuard& operator=(const InFlightGuard&) = delete;

    void release() noexcept {
        armed_ = false;
        std::lock_guard lock(state_.mutex);
        // in_flight is cleared only when it still points at this exchange, but busy is always
        // cleared, including for uncancellable exchanges that never set in_flight.
        if (state_.in_flight == http_) {
            state_.in_flight.reset();
        }
        state_.busy = false;
    }

private:
    RuntimeState& state_;
    std::shared_ptr<HTTP> http_;
    bool armed_ = true;
};

} // namespace

// Closes request, connection and session in that order, then wipes the request body and the read
// buffer.
HTTP::~HTTP() {
    for (WinHttpHandle* handle : {&request_handle, &connection_handle, &session_handle}) {
        if (*handle != nullptr) {
            winhttp_close_handle(std::exchange(*handle, nullptr));
        }
    }
    wipe(body);
    wipe(buffer);
}

void HTTP::abort() noexcept {
    try {
        std::lock_guard guard(lock);
        // closed is set and waiters woken before the request handle is closed, so a pending wait
        // ends as cancelled rather than as a layer error or timeout.
        closed = true;
        WinHttpHandle handle = std::exchange(request_handle, nullptr);
        signal.notify_all();
        // The lock admits re-entry should the closing notification come on this thread.
        if (handle != nullptr) {
            winhttp_close_handle(handle);
        }
    } catch (...) {
    }
}

// abort closes the request handle first; connection and session follow only after that.
void HTTP::end() noexcept {
    abort();
    WinHttpHandle connection = nullptr;
    WinHttpHandle session = nullptr;
    {
        std::lock_guard guard(lock);
        connection = std::exchange(connection_handle, nullptr);
        session = std::exchange(session_handle, nullptr);
    }
    // Outside the lock: the closing notification the session's close waits for takes it.
    for (WinHttpHandle handle : {connection, session}) {
        if (handle != nullptr) {
            winhttp_close_handle(handle);
        }
    }
}

// A zero context means no exchange is attached and the notification is ignored. A redirect or
// request error marks the exchange failed with the redirect code, replaced by the layer's error
// when the information has the async-result size. Any other status is stored as last_status for
// wait_for_completion, and a read completion also stores its length as bytes_read.
void http_status_callback(WinHttpHandle, std::uint64_t context, std::uint32_t status,
                          void* information, std::uint32_t information_length) noexcept {
    if (context == 0) {
        return;
    }
    auto* http = reinterpret_cast<HTTP*>(static_cast<std::uintptr_t>(context));
    try {
        // Declared before the guard, so the exchange outlives the unlock below.
        std::shared_ptr<HTTP> keep;
        std::lock_guard guard(http->lock);
        keep = http->self;
        if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
            // The closing notification drops the self reference that kept the exchange alive while
            // the layer could still call back.
            http->closed = true;
            http->self.reset();
        } else if (status == WINHTTP_CALLBACK_STATUS_REDIRECT ||
                   status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
            http->failed = true;
            http->error_code = native::kRedirectFailed;
            if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && information != nullptr &&
                information_length == sizeof(WinHttpAsyncResult)) {
                http->error_code = static_cast<const WinHttpAsyncResult*>(information)->error;
            }
        } else {
            http->last_status = status;
            if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
                http->bytes_read = information_length;
            }
        }
        http->signal.notify_all();
    } catch (...) {
    }
}

RequestTarget validate_request_url(std::string_view url) {
    if (url.size() > kMaxUrlBytes || url.substr(0, 8) != "https://") {
        fail();
    }
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E || c == '#' || c == '\\') {
            fail();
        }
    }
    WinHttpUrlComponents parts;
    if (!winhttp_crack_url(std::wstring(url.begin(), url.end()), parts) ||
        parts.scheme != INTERNET_SCHEME_HTTPS || parts.port != INTERNET_DEFAULT_HTTPS_PORT ||
        parts.host.empty() || !parts.user_name.empty() || !parts.password.empty()) {
        fail();
    }
    const std::string host = ascii_lowered(utf8_from_wide(parts.host));
    const std::string path = utf8_from_wide(parts.url_path);
    if (ascii_iequal(host, kCorosRelayHost)) {
        if (!relay_path_allowed(path)) {
            fail();
        }
    } else if (!garmin_host_allowed(host)) {
        fail();
    }
    RequestTarget target;
    target.host = wide_from_utf8(host);
    target.object_name = parts.url_path.empty() ? std::wstring(L"/") : parts.url_path;
    target.object_name += parts.extra_info;
    return target;
}

// The status line is skipped; each following CRLF-ended line is split at its first colon and the
// value trimmed of spaces and tabs. "HTTP/1.1 200 OK\r\nA:  b \r\n\r\n" yields one header, ("A",
// "b"). A line without a colon, or one header past kMaxResponseHeaders, fails.
HeaderList parse_raw_response_headers(std::wstring_view raw) {
    const std::size_t first_end = raw.find(L"\r\n");
    if (raw.size() < 2 || first_end == std::wstring_view::npos) {
        fail();
    }
    HeaderList headers;
    std::size_t at = first_end + 2;
    for (;;) {
        const std::size_t end = raw.find(L"\r\n", at);
        if (end == std::wstring_view::npos) {
            break; // a last line without CRLF ends the headers unread
        }
        const std::wstring_view line = raw.substr(at, end - at);
        at = end + 2;
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(L':');
        if (colon == std::wstring_view::npos || headers.size() == kMaxResponseHeaders) {
            fail();
        }
        std::wstring_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) {
            value.remove_suffix(1);
        }
        headers.emplace_back(utf8_from_wide(line.substr(0, colon)), utf8_from_wide(value));
    }
    return headers;
}

// Every Content-Length header is checked, not just the first. Digits are added only while the
// value stays within the limit, so no overflow occurs: with a limit of 1000, "1001" reaches 100
// before its last digit, 100 equals 1000 / 10 and 1 exceeds 1000 % 10, so it is too large, while
// "1000" passes.
void check_content_length(const HeaderList& headers, std::uint64_t max_response_bytes) {
    for (const auto& [name, value] : headers) {
        if (!ascii_iequal(name, "content-length")) {
            continue;
        }
        if (value.empty()) {
            fail();
        }
        std::uint64_t length = 0;
        bool too_large = false;
        for (const char c : value) {
            if (c < '0' || c > '9') {
                fail();
            }
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (!too_large &&
                (length > max_response_bytes / 10 ||
                 (length == max_response_bytes / 10 && digit > max_response_bytes % 10))) {
                too_large = true;
            }
            if (!too_large) {
                length = length * 10 + digit;
            }
        }
        if (too_large) {
            throw Error(keys::kActivityTooLarge);
        }
    }
}

Response perform_http(const std::shared_ptr<RuntimeState>& state, const Request& request) {
    const bool cancellable = request.cancellable;
    // Cancellation is polled only for cancellable requests; an uncancellable one instead gets a
    // capped timeout below.
    const auto check = [&] {
        if (cancellable) {
            check_cancelled(*state);
        }
    };
    check();
    const RequestTarget target = validate_request_url(request.url);
    if (request.max_response_bytes < 1 || request.max_response_bytes > kMaxResponseBytes ||
        request.body.size() > kMaxRequestBodyBytes) {
        throw Error(keys::kActivityTooLarge);
    }
    if (request.method != "GET" && request.method != "POST" && request.method != "DELETE") {
        fail();
    }
    if (request.timeout_seconds < 1 || request.timeout_seconds > kMaxTimeoutSeconds) {
        fail();
    }
    // Built before any handle exists, so a bad header fails without claiming the slot; WipedWide
    // clears the text on every exit.
    WipedWide headers{header_block(request.headers)};
    const std::int32_t timeout =
        cancellable ? request.timeout_seconds
                    : std::min(request.timeout_seconds, kUncancellableTimeoutSeconds);
    const std::uint64_t limit = request.max_response_bytes;

    auto http = std::make_shared<HTTP>();
    http->body = request.body;
    http->buffer.assign(kReadChunkBytes, 0);

    {
        // The slot is claimed under the runtime mutex, so a second concurrent perform_http fails
        // instead of running alongside.
        std::lock_guard lock(state->mutex);
        check();
        if (state->busy) {
            fail();
        }
        state->busy = true;
        // An exchange that ignores cancellation is not in reach of cancel() either.
        if (cancellable) {
            state->in_flight = http;
        }
    }
    InFlightGuard in_flight(*state, http);

    try {
        // The callback turns this number back into the HTTP pointer, and self, set at the end of
        // setup, keeps the object alive until the closing notification drops it.
        const auto context =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(http.get()));
        {
            std::lock_guard guard(http->lock);
            check();
            http->session_handle =
                winhttp_open(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_FLAG_ASYNC);
            if (http->session_handle == nullptr ||
                (state->routing &&
                 !winhttp_set_transport_overrides(http->session_handle, *state->routing))) {
                throw Error(keys::kActivityFailed, "winhttp.open", winhttp_last_error());
            }
            // One timeout, in milliseconds, is applied to all four of the layer's timeouts.
            const int ms = timeout * 1000;
            if (!winhttp_set_timeouts(http->session_handle, ms, ms, ms, ms)) {
                throw Error(keys::kActivityFailed, "winhttp.timeouts", winhttp_last_error());
            }
            http->connection_handle =
                winhttp_connect(http->session_handle, target.host, INTERNET_DEFAULT_HTTPS_PORT);
            if (http->connection_handle == nullptr) {
                throw Error(keys::kActivityFailed, "winhttp.connect", winhttp_last_error());
            }
            const std::wstring verb = wide_from_utf8(request.method);
            http->request_handle = winhttp_open_request(http->connection_handle, verb,
                                                        target.object_name, WINHTTP_FLAG_SECURE);
            if (http->request_handle == nullptr) {
                throw Error(keys::kActivityFailed, "winhttp.openRequest", winhttp_last_error());
            }
            // Cookies and automatic authentication are off and redirects are never followed; the
            // callback also receives redirect notifications, which it records as failures.
            const std::uint32_t features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
            const std::uint32_t policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
            if (!winhttp_set_option(http->request_handle, WINHTTP_OPTION_DISABLE_FEATURE, &features,
                                    sizeof(features)) ||
                !winhttp_set_option(http->request_handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy,
                                    sizeof(policy))) {
                throw Error(keys::kActivityFailed, "winhttp.policy", winhttp_last_error());
            }
            if (!winhttp_set_option(http->request_handle, WINHTTP_OPTION_CONTEXT_VALUE, &context,
                                    sizeof(context))) {
                throw Error(keys::kActivityFailed, "winhttp.context", winhttp_last_error());
            }
            if (!winhttp_set_status_callback(http->request_handle, &http_status_callback,
                                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                                 WINHTTP_CALLBACK_FLAG_HANDLES |
                                                 WINHTTP_CALLBACK_STATUS_REDIRECT)) {
                throw Error(keys::kActivityFailed, "winhttp.callback", winhttp_last_error());
            }
            http->self = http;
        }

        const auto body_size = static_cast<std::uint32_t>(http->body.size());
        wait_for_completion(
            *http,
            [&] {
                return winhttp_send_request(http->request_handle, headers.text,
                                            body_size == 0 ? nullptr : http->body.data(), body_size,
                                            body_size, context);
            },
            WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, timeout, "winhttp.send");
        check();
        wait_for_completion(
            *http, [&] { return winhttp_receive_response(http->request_handle); },
            WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, timeout, "winhttp.receive");

        Response response;
        // The body may carry tokens; a failure from here on drops it.
        struct WipeUnlessKept {
            Bytes& body;
            bool kept = false;
            ~WipeUnlessKept() {
                if (!kept) {
                    wipe(body);
                }
            }
        } body_guard{response.body};
        {
            std::lock_guard guard(http->lock);
            check();
            std::uint32_t status = 0;
            // A null request handle here means abort has already closed it.
            if (http->request_handle == nullptr) {
                throw Error(keys::kActivityFailed, "winhttp.status", ERROR_INVALID_HANDLE);
            }
            if (!winhttp_query_status_code(http->request_handle, status)) {
                throw Error(keys::kActivityFailed, "winhttp.status", winhttp_last_error());
            }
            response.status = static_cast<std::int32_t>(status);
            response.headers = parse_response_headers(http->request_handle);
            check_content_length(response.headers, limit);
        }

        // Chunks are read until a completion reports zero bytes.
        for (;;) {
            check();
            wait_for_completion(
                *http,
                [&] {
                    return winhttp_read_data(http->request_handle, http->buffer.data(),
                                             static_cast<std::uint32_t>(kReadChunkBytes), nullptr);
                },
                WINHTTP_CALLBACK_STATUS_READ_COMPLETE, timeout, "winhttp.read");
            check();
            std::lock_guard guard(http->lock);
            const std::uint64_t n = http->bytes_read;
            // Because the body never exceeds the limit, limit minus its size cannot wrap, so this
            // refuses any chunk that would push the body past the limit before it is appended.
            if (n > kReadChunkBytes || n > limit - response.body.size()) {
                throw Error(keys::kActivityTooLarge, response.status);
            }
            if (n == 0) {
                break;
            }
            response.body.insert(response.body.end(), http->buffer.begin(),
                                 http->buffer.begin() + static_cast<std::ptrdiff_t>(n));
        }

        check();
        // Handles are closed before the slot is freed, so the next exchange never overlaps this
        // one's teardown.
        http->end();
        in_flight.release();
        body_guard.kept = true;
        return response;
    } catch (const Error&) {
        // Once cancel has been requested, any failure is reported as cancelled, since closing the
        // request mid-step surfaces as layer errors or a missing handle.
        if (cancellable && state->cancelled.load()) {
            throw Error(keys::kActivityCancelled);
        }
        throw;
    } catch (...) {
        if (cancellable && state->cancelled.load()) {
            throw Error(keys::kActivityCancelled);
        }
        throw Error(keys::kActivityFailed);
    }
}

} // namespace vtc::activity
