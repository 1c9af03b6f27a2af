#pragma once

// The two routes to the maker's API service (primary and alternate host), the choice of the
// first route from the user's regional settings, and one API request with at most one
// fail-over to the other route. Host names: net/hosts.h.

#include "net/cancellable_wait.h"
#include "net/http_client.h"

#include <cstdint>
#include <string_view>

namespace vtc::windows_http {

enum class NetworkRoute : std::uint8_t {
    Primary = 0,   // the primary API host
    Alternate = 1, // the alternate API host
};

// A new client for `host` with the API configuration ("Velotrace/1.0", port 443, 16 KiB
// requests, 128 KiB responses, 15 s timeouts); null when creation fails. The caller owns it.
Client* create_api_client(const wchar_t* host) noexcept;

// The process-wide client of the route (Alternate for 1, Primary for anything else), created on
// first use and never destroyed; null when its creation failed (never retried). While an
// override is installed, the override clients instead.
Client* api_client(NetworkRoute route) noexcept;

// Whether the alternate route goes first: the regional rule, evaluated on every call, or the
// override's flag (with an alternate override client set).
bool prefers_alternate_route() noexcept;

// The time-zone key is exactly "China Standard Time" and the GeoID is none of 104, 151, 237.
bool is_alternate_region(std::wstring_view time_zone_key, std::int32_t geo_id) noexcept;

// TransportError with 12007, 12029 or 12175 (name not resolved, no connection, TLS failure).
bool is_route_unreachable(const Result& result) noexcept;

// Unreachable; or, with the flag, TimedOut, any TransportError, or Completed with 404 or >= 500.
bool should_try_other_route(const Result& result, bool retry_on_server_failure) noexcept;

// Runs the request on the preferred route and, when should_try_other_route says so, once more on
// the other route with the deadline moved later by the time spent. Both attempts go through
// `wait`, so one cancel ends both. Never throws.
Result perform_api_request(CancellableWait& wait, Request request,
                           bool retry_on_server_failure) noexcept;

// Lets clients over another backend stand in for the real hosts (tests). A null primary removes
// the override. Install before any request runs.
void override_api_clients(Client* primary, Client* alternate, bool prefer_alternate) noexcept;

} // namespace vtc::windows_http
