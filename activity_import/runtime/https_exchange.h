#pragma once

// One HTTPS exchange of the provider runtime: the request's checks and limits, the host
// allow-list, and the asynchronous send, receive and read steps over the WinHTTP-shaped layer,
// each with its own time limit, cancellable from another thread at any moment.

#include "activity_import/common/records.h"
#include "platform/http/winhttp.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vtc::activity {

struct RuntimeState;

inline constexpr std::uint64_t kMaxResponseBytes = 67108864;
inline constexpr std::size_t kMaxRequestBodyBytes = 2097152;
inline constexpr std::int32_t kMaxTimeoutSeconds = 180;
inline constexpr std::size_t kMaxRequestHeaders = 64;
inline constexpr std::size_t kMaxHeaderBlockUnits = 32768;
inline constexpr std::size_t kMaxResponseHeaders = 256;
inline constexpr std::size_t kMaxRawHeaderBytes = 65536; // as UTF-16, with the terminator
inline constexpr std::size_t kMaxUrlBytes = 32768;
inline constexpr std::size_t kReadChunkBytes = 65536;
inline constexpr const wchar_t* kUserAgent = L"Velotrace/1.0";

// One exchange, shared by the calling thread, the runtime's in-flight slot and the layer's
// status callback. `self` keeps it alive until the request handle's closing notification.
struct HTTP {
    HTTP() = default;
    ~HTTP();
    HTTP(const HTTP&) = delete;
    HTTP& operator=(const HTTP&) = delete;

    // Marks the exchange closed, wakes a waiting step and closes the request handle.
    void abort() noexcept;
    // Aborts, then closes the session, which waits until the layer delivered the request's last
    // notification: the layer holds nothing of the exchange afterwards. Not from a status
    // callback.
    void end() noexcept;

    std::recursive_mutex lock; // guards every member below
    std::condition_variable_any signal;
    platform::WinHttpHandle session_handle = nullptr;
    platform::WinHttpHandle connection_handle = nullptr;
    platform::WinHttpHandle request_handle = nullptr;
    std::shared_ptr<HTTP> self;
    bool closed = false;
    bool failed = false;
    std::uint32_t last_status = 0;
    std::uint32_t bytes_read = 0;
    std::uint32_t error_code = 0;
    Bytes body;   // the request body the layer sends from
    Bytes buffer; // kReadChunkBytes
};

// The layer's status callback; the context value is the address of the HTTP.
void http_status_callback(platform::WinHttpHandle handle, std::uint64_t context,
                          std::uint32_t status, void* information,
                          std::uint32_t information_length) noexcept;

// Performs one exchange for the runtime whose state is given; see runtime.h.
Response perform_http(const std::shared_ptr<RuntimeState>& state, const Request& request);

struct RequestTarget {
    std::wstring host;        // lower case
    std::wstring object_name; // path (or "/") and query
};

// The URL's host and object name when it is an https URL on port 443 of an allowed host:
// the COROS relay under "/velotrace/coros" or one of the Garmin sign-in, token and Connect
// hosts of either region. Throws Error("activity.failed") otherwise.
RequestTarget validate_request_url(std::string_view url);

// The headers of a raw response header block (status line, header lines, each ended by CRLF):
// names as sent, values trimmed of spaces and tabs. Throws Error("activity.failed") for a
// block without a status line, a line without ':', more than 256 headers or text that is not
// Unicode.
HeaderList parse_raw_response_headers(std::wstring_view raw);

// Every "content-length" (any case) must be digits only (Error "activity.failed") and at most
// the limit (Error "activity.tooLarge").
void check_content_length(const HeaderList& headers, std::uint64_t max_response_bytes);

} // namespace vtc::activity
