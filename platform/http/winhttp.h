#pragma once

// A WinHTTP-shaped HTTP client layer. Code written against asynchronous or synchronous WinHTTP
// keeps its call sequence, notifications and error numbers; underneath, libcurl does the work.
//
// Handles: winhttp_open gives a session, winhttp_connect a connection (no network work), and
// winhttp_open_request a request. Every handle is closed with winhttp_close_handle; a closed
// or unknown handle fails with ERROR_INVALID_HANDLE. Children keep their parents' settings
// alive, so handles may be closed in any order.
//
// Failure: every call answers false (or a null handle) and leaves the error number for
// winhttp_last_error() on the calling thread, as GetLastError does.
//
// Asynchronous mode (WINHTTP_FLAG_ASYNC on the session): send, receive and read return at once
// and finish with a notification to the request's status callback. One pump thread per session
// runs every transfer of that session; all notifications arrive on that thread, never inside
// the call that started the operation. HANDLE_CLOSING is the last notification of a request
// and comes after winhttp_close_handle; until it has arrived the read buffer must stay valid.
// A status callback may call any function here except the blocking calls of synchronous mode.
//
// End of the process (or unloading of the module holding this layer): every pump thread is told
// to stop, abandons its transfers without further notifications and is joined. A thread still
// inside a status callback is waited for at most 2 s; after that it is left in the callback, and
// when the callback returns it delivers nothing more and never touches its transfers again,
// which end with the process. A caller blocked in a synchronous call stays blocked. Later
// requests fail with ERROR_WINHTTP_OPERATION_CANCELLED.
//
// Synchronous mode (no WINHTTP_FLAG_ASYNC): send, receive and read block until done; the
// status callback, when installed, is still called (on the pump thread).
//
// Policy: TLS verification is always on (system trust store, host name check, TLS 1.2 or
// newer). Redirects are never followed: a 3xx answer is handed back as a normal response.
// Proxies come from the environment (https_proxy, no_proxy); there is no proxy
// auto-discovery. No cookies, no automatic authentication, no content decoding. libcurl's own
// default request headers (Accept, Expect, the form Content-Type of POST) are not sent unless
// the caller adds them; a header with an empty value is sent as "Name:".
//
// Timeouts (winhttp_set_timeouts, milliseconds, 0 = none): resolve + connect bound the
// connection set-up including TLS; send bounds a stalled upload, receive a wait for the
// response or for body data. An expired timeout fails the pending operation with
// ERROR_WINHTTP_TIMEOUT. Defaults: resolve 0, connect 60000, send 30000, receive 30000.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtc::platform {

struct WinHttpObject;
using WinHttpHandle = WinHttpObject*; // HINTERNET; nullptr is "no handle"

// WINHTTP_STATUS_CALLBACK: request handle, its context value, the notification, and the
// notification's information (may be null) with its length in bytes.
using WinHttpStatusCallback = void (*)(WinHttpHandle handle, std::uint64_t context,
                                       std::uint32_t status, void* information,
                                       std::uint32_t information_length);

// WINHTTP_ASYNC_RESULT: the information of REQUEST_ERROR (16 bytes, as on x86-64 Windows).
struct WinHttpAsyncResult {
    std::uint64_t result; // the API_* value of the failed operation
    std::uint32_t error;  // the error number
};
static_assert(sizeof(WinHttpAsyncResult) == 16);

// Access types of winhttp_open. DEFAULT and AUTOMATIC both mean: proxies from the environment.
inline constexpr std::uint32_t WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
inline constexpr std::uint32_t WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
inline constexpr std::uint32_t WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;

inline constexpr std::uint32_t WINHTTP_FLAG_ASYNC = 0x10000000;  // winhttp_open
inline constexpr std::uint32_t WINHTTP_FLAG_SECURE = 0x00800000; // winhttp_open_request

inline constexpr std::uint16_t INTERNET_DEFAULT_HTTPS_PORT = 443;
inline constexpr std::uint16_t INTERNET_DEFAULT_HTTP_PORT = 80;

// Options of winhttp_set_option (buffer and length as WinHTTP takes them).
inline constexpr std::uint32_t WINHTTP_OPTION_CONTEXT_VALUE = 45;   // 8 bytes, request
inline constexpr std::uint32_t WINHTTP_OPTION_DISABLE_FEATURE = 63; // 4 bytes, request
inline constexpr std::uint32_t WINHTTP_OPTION_REDIRECT_POLICY = 88; // 4 bytes, request
inline constexpr std::uint32_t WINHTTP_OPTION_REDIRECT_POLICY_NEVER = 0;
inline constexpr std::uint32_t WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP = 1;
inline constexpr std::uint32_t WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS = 2;
inline constexpr std::uint32_t WINHTTP_DISABLE_COOKIES = 0x1;
inline constexpr std::uint32_t WINHTTP_DISABLE_REDIRECTS = 0x2;
inline constexpr std::uint32_t WINHTTP_DISABLE_AUTHENTICATION = 0x4;
inline constexpr std::uint32_t WINHTTP_DISABLE_KEEP_ALIVE = 0x8;

// Modifiers of winhttp_add_request_headers.
inline constexpr std::uint32_t WINHTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
inline constexpr std::uint32_t WINHTTP_ADDREQ_FLAG_ADD = 0x20000000;
inline constexpr std::uint32_t WINHTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// Notifications (status values; the WINHTTP_CALLBACK_FLAG_ bits of the mask are the same).
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_HANDLE_CREATED = 0x00000400;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING = 0x00000800;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_REDIRECT = 0x00004000;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_SECURE_FAILURE = 0x00010000;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE = 0x00020000;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE = 0x00040000;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_READ_COMPLETE = 0x00080000;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE = 0x00100000;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_REQUEST_ERROR = 0x00200000;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE = 0x00400000;
inline constexpr std::uint32_t WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS = 0x017E0000;
inline constexpr std::uint32_t WINHTTP_CALLBACK_FLAG_HANDLES = 0x00000C00;
inline constexpr std::uint32_t WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS = 0xFFFFFFFF;

// The information of SECURE_FAILURE: one 4-byte set of these flags.
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA = 0x00000010;
inline constexpr std::uint32_t WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR = 0x80000000;

// WinHttpAsyncResult::result values.
inline constexpr std::uint64_t API_RECEIVE_RESPONSE = 1;
inline constexpr std::uint64_t API_READ_DATA = 3;
inline constexpr std::uint64_t API_SEND_REQUEST = 5;

// Error numbers (Windows and WinHTTP values).
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t ERROR_INVALID_STATE = 5023;
inline constexpr std::uint32_t ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr std::uint32_t ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr std::uint32_t ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr std::uint32_t ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
inline constexpr std::uint32_t ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr std::uint32_t ERROR_WINHTTP_INVALID_OPTION = 12009;
inline constexpr std::uint32_t ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
inline constexpr std::uint32_t ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr std::uint32_t ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
inline constexpr std::uint32_t ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr std::uint32_t ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr std::uint32_t ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
inline constexpr std::uint32_t ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr std::uint32_t ERROR_WINHTTP_INVALID_HEADER = 12153;
inline constexpr std::uint32_t ERROR_WINHTTP_REDIRECT_FAILED = 12156;
inline constexpr std::uint32_t ERROR_WINHTTP_SECURE_FAILURE = 12175;
inline constexpr std::uint32_t ERROR_WINHTTP_HEADER_SIZE_OVERFLOW = 12182;

// Response headers larger than this fail the request with ERROR_WINHTTP_HEADER_SIZE_OVERFLOW.
inline constexpr std::size_t kWinHttpMaxResponseHeaderBytes = 65536;

// The calling thread's last error number (GetLastError after a call of this layer).
std::uint32_t winhttp_last_error() noexcept;

// WinHttpOpen. The user agent is sent with every request of the session (empty: none).
WinHttpHandle winhttp_open(std::wstring_view user_agent, std::uint32_t access_type,
                           std::uint32_t flags) noexcept;

// WinHttpSetTimeouts on a session (or a request before it was sent); negative values fail.
bool winhttp_set_timeouts(WinHttpHandle handle, int resolve_ms, int connect_ms, int send_ms,
                          int receive_ms) noexcept;

// WinHttpConnect. The server is a host name of letters, digits, '-' and '.', or an IPv4
// address; no network work happens here.
WinHttpHandle winhttp_connect(WinHttpHandle session, std::wstring_view server,
                              std::uint16_t port) noexcept;

// WinHttpOpenRequest with the default HTTP version, no referrer and the default accept types.
// The verb is a token such as L"GET"; the object name is the path and query as they go into the
// request line (characters 0x21 to 0x7E only, starting with '/').
WinHttpHandle winhttp_open_request(WinHttpHandle connection, std::wstring_view verb,
                                   std::wstring_view object_name, std::uint32_t flags) noexcept;

// WinHttpSetOption for the options listed above. Cookies and automatic authentication are never
// used here, so WINHTTP_OPTION_DISABLE_FEATURE is accepted and changes nothing.
bool winhttp_set_option(WinHttpHandle handle, std::uint32_t option, const void* buffer,
                        std::uint32_t length) noexcept;

// WinHttpSetStatusCallback on a request handle (other handle types fail with
// ERROR_WINHTTP_INCORRECT_HANDLE_TYPE). Only notifications in the mask are delivered.
bool winhttp_set_status_callback(WinHttpHandle request, WinHttpStatusCallback callback,
                                 std::uint32_t notification_flags) noexcept;

// WinHttpAddRequestHeaders: one or more "Name: Value" lines separated by CRLF. With REPLACE (or
// ADD|REPLACE) a header of the same name (ASCII case folded) is replaced; with ADD_IF_NEW an
// existing one is kept. A CR or LF inside a line fails with ERROR_WINHTTP_INVALID_HEADER.
bool winhttp_add_request_headers(WinHttpHandle request, std::wstring_view headers,
                                 std::uint32_t modifiers) noexcept;

// WinHttpSendRequest. Extra headers are appended as by winhttp_add_request_headers with ADD. The
// optional data are copied, so the caller's buffer is free again when the call returns; the
// total length must equal the optional length. The context becomes the request's context
// value. Asynchronous: SENDREQUEST_COMPLETE or REQUEST_ERROR follows.
bool winhttp_send_request(WinHttpHandle request, std::wstring_view headers, const void* optional,
                          std::uint32_t optional_length, std::uint32_t total_length,
                          std::uint64_t context) noexcept;

// WinHttpReceiveResponse. Asynchronous: HEADERS_AVAILABLE or REQUEST_ERROR follows.
bool winhttp_receive_response(WinHttpHandle request) noexcept;

// WinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER), after the
// headers are available (else ERROR_WINHTTP_INCORRECT_HANDLE_STATE).
bool winhttp_query_status_code(WinHttpHandle request, std::uint32_t& status) noexcept;

// WinHttpQueryHeaders(WINHTTP_QUERY_RAW_HEADERS_CRLF): the status line and the header lines,
// each ended by CRLF, then an empty line. Bytes are widened one to one (ISO-8859-1).
bool winhttp_query_raw_headers(WinHttpHandle request, std::wstring& headers) noexcept;

// WinHttpQueryHeaders(WINHTTP_QUERY_CUSTOM) by name: the value of the first header of that name
// (ASCII case folded), spaces and tabs trimmed; ERROR_WINHTTP_HEADER_NOT_FOUND when absent.
bool winhttp_query_header(WinHttpHandle request, std::wstring_view name,
                          std::wstring& value) noexcept;

// WinHttpReadData: at most `to_read` bytes of the body into `buffer`. Asynchronous: `read` must
// be null; READ_COMPLETE follows with the byte count as the information length (0 at the end of
// the body) and the data already in the buffer. Synchronous: blocks and stores the count.
bool winhttp_read_data(WinHttpHandle request, void* buffer, std::uint32_t to_read,
                       std::uint32_t* read) noexcept;

// WinHttpCloseHandle. A request's transfer stops at once; its HANDLE_CLOSING notification (when
// a callback is installed) follows on the pump thread as its last notification. Closing a
// session whose request handles are all closed waits for those last notifications (so do not
// close it while holding a lock that the status callback takes); with request handles still
// open, the pump thread ends on its own after the last of them is closed.
bool winhttp_close_handle(WinHttpHandle handle) noexcept;

// WinHttpCrackUrl without decoding or escaping flags.
inline constexpr int INTERNET_SCHEME_HTTP = 1;
inline constexpr int INTERNET_SCHEME_HTTPS = 2;
struct WinHttpUrlComponents {
    int scheme = 0;
    std::wstring host;
    std::uint16_t port = 0; // the explicit port, else the scheme's default
    std::wstring user_name;
    std::wstring password;
    std::wstring url_path;   // "" when the URL has no path
    std::wstring extra_info; // "?query" and "#fragment" as written, else ""
};
bool winhttp_crack_url(std::wstring_view url, WinHttpUrlComponents& components) noexcept;

// Test routing for a session: trust one extra certificate authority (PEM) instead of the system
// store, send connections for "host:port" elsewhere ("host:port:address:port" entries, libcurl's
// CONNECT_TO form) so that the name check still uses the configured host, and bypass proxies.
// Production code never calls this.
struct WinHttpTransportOverrides {
    std::string ca_pem;
    std::vector<std::string> connect_to;
    bool no_proxy = false;
};
bool winhttp_set_transport_overrides(WinHttpHandle session,
                                     const WinHttpTransportOverrides& overrides) noexcept;

// libcurl is opened on first use (a session or a cracked URL). When it cannot be, both fail with
// ERROR_WINHTTP_INTERNAL_ERROR. Tests only: the library to open in place of libcurl.so.4, to
// stage a machine without it; takes effect only before that first use.
void set_curl_library_for_testing(const char* library) noexcept;
// Tests only: how long the end of the process waits for a thread inside a status callback, in
// place of the 2 s.
void set_exit_callback_wait_for_testing(int milliseconds) noexcept;

} // namespace vtc::platform
