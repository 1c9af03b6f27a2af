#pragma once

// The records of the HTTPS client (net/http_client.h) and the checks made before any network
// work: HTTPS on port 443 only, one host per client, bounded bodies and headers, a mandatory
// deadline. Strings that reach the network are wide; every accepted character is ASCII.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vtc::windows_http {

enum class Method : std::uint8_t {
    Get = 0, // any value other than Get is sent as POST
    Post = 1,
};

// Sent as name, ": ", value, CRLF. The value may be empty; nothing is trimmed.
struct Header {
    std::wstring name;
    std::wstring value;
};

struct Request {
    Method method = Method::Get;
    // Path and query exactly as they go into the request line (already percent-encoded).
    std::wstring path;
    std::vector<Header> headers;    // in sending order
    std::vector<std::uint8_t> body; // empty for Get
    // The largest response body accepted; one byte more ends the request as ResponseTooLarge.
    std::uint64_t max_response_bytes = 0;
    // The whole exchange must finish before this point of the steady clock; the epoch (0) is
    // refused.
    std::chrono::steady_clock::time_point deadline{};
    // Called on the client's worker thread after each received chunk with the body size so far.
    std::function<void(std::uint64_t)> on_progress;
};

enum class ResultKind : std::uint8_t {
    Completed = 0,        // read to its end; status is 100..999 (4xx and 5xx included)
    Cancelled = 1,        // cancelled through its Operation or the blocking wait
    TimedOut = 2,         // the deadline passed first
    InvalidRequest = 3,   // refused by validation (from CancellableWait)
    ResponseTooLarge = 4, // the body would exceed max_response_bytes
    RedirectRefused = 5,  // the server redirected; redirects are never followed
    TransportError = 6,   // a network call or notification failed; `error` holds the code
    InternalError = 7,    // registration or memory failure
    ClientStopped = 8,    // the client no longer accepts requests (from CancellableWait)
};

// The kind's name as it is spelled above ("Completed", ...); "unknown" for a value outside the
// list.
const char* to_string(ResultKind kind) noexcept;

// When kind is not Completed, status is 0 and body empty; when it is, error is 0.
struct Result {
    ResultKind kind = ResultKind::TransportError;
    std::uint32_t error = 0; // Windows or WinHTTP error number, 0 when none
    std::uint32_t status = 0;
    std::vector<std::uint8_t> body;
};

struct ClientConfig {
    std::wstring user_agent;
    std::wstring host; // the single server of this client
    std::uint16_t port = 443;
    bool https = true;
    std::uint64_t max_request_body = 0;  // bytes, for every request of this client
    std::uint64_t max_response_body = 0; // the largest max_response_bytes a request may ask for
    std::int64_t timeout_ms = 0;         // resolve, connect, send and receive timeout
};

enum class StartStatus : std::uint8_t {
    Started = 0,        // queued; the completion callback will be called exactly once
    InvalidRequest = 1, // failed validate_request
    Unavailable = 2,    // empty client, no operation id left, or an internal failure
    NotRunning = 3,     // the worker does not run or the client no longer accepts requests
};

// True when every configuration rule holds (HTTPS, port 443, host and user agent characters,
// body limits, timeout 1..15000 ms).
bool validate_client_config(const ClientConfig& config) noexcept;

// True when the configuration is valid and the request keeps every rule (path, body and
// response limits, deadline, method, at most 32 headers of bounded size and safe characters).
bool validate_request(const ClientConfig& config, const Request& request) noexcept;

} // namespace vtc::windows_http
