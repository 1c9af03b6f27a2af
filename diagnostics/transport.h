#pragma once

// The last gate before an envelope leaves the machine: the request function of the library's
// HTTP transport. It sends only while diagnostics are on and consented, only to the envelope
// address of the configured DSN, only categories this program may send and only within the
// daily budget, as one short HTTPS POST. Every refusal answers status 200 ("delivered").

#include "diagnostics/sentry/sentry.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtc::platform {
struct WinHttpTransportOverrides;
}

namespace vtc {

struct DiagnosticsTransport {
    std::filesystem::path folder;
    const std::atomic<bool>* enabled = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::atomic<bool> shutdown{false};
    bool manager = false;
    std::string envelope_url; // from the DSN
    // Test routing of the HTTPS exchange; null in the product.
    const platform::WinHttpTransportOverrides* routing = nullptr;
    // The day to budget against (null: current_day).
    std::uint64_t (*today)() noexcept = nullptr;
    // Each network step, and the whole exchange, give up after these.
    std::chrono::milliseconds step_timeout{200};
    std::chrono::milliseconds exchange_limit{1000};

    // The library's request function: true when settled (sent or refused), false when the
    // exchange failed.
    static bool send(DiagnosticsTransport& state, const sentry_http_request_t* request,
                     sentry_http_response_t* response);
    bool sendable() const;
};

// "https://<host>[:443]/api/<project>/envelope/" of a DSN "https://<key>@<host>/<project>"
// (trailing slashes after the project ignored); none when the DSN does not have that form.
std::optional<std::string> envelope_url_from_dsn(std::string_view dsn);

// Largest envelope body sent.
inline constexpr std::size_t max_envelope_body = 2097152;

// A library transport around a copy of `state` (the library owns it); null on failure.
sentry_transport_t* create_diagnostics_transport(const DiagnosticsTransport& state);

// The HTTPS exchange: one POST of `body`, given up at `exchange_limit` after it began however
// the server paces its answer, as soon as the transport stops, or when it is no longer
// sendable between steps; gives the status and the rate-limit headers to the response.
bool post_envelope(DiagnosticsTransport& state, const sentry_http_request_t* request,
                   sentry_http_response_t* response, const char* body, std::size_t length);

} // namespace vtc
