/*
 * Chooses between two HTTPS clients for the API service and runs a request with fail-over. Each
 * route has one client created on first use and kept for the process, unless overrides held in
 * atomics stand in for both. perform_api_request asks prefers_alternate_route which route goes
 * first, fetches clients through api_client and lets should_try_other_route decide on a second
 * attempt.
 */
#include "net/api_route.h"

#include "net/hosts.h"
#include "platform/http/winhttp.h"
#include "platform/system/regional.h"

#include <atomic>

namespace vtc::windows_http {
namespace {

// A non-null override primary turns the override on for both routes; a null alternate then leaves
// that route without a client.
std::atomic<Client*> g_override_primary{nullptr};
std::atomic<Client*> g_override_alternate{nullptr};
std::atomic<bool> g_override_prefer_alternate{false};

// Created once under static initialisation; a null result stays null.
Client* primary_slot() {
    static Client* const client = create_api_client(hosts::kPrimaryApiHost);
    return client;
}

Client* alternate_slot() {
    static Client* const client = create_api_client(hosts::kAlternateApiHost);
    return client;
}

} // namespace

// Ownership is released to the caller; a null host or any exception gives null.
Client* create_api_client(const wchar_t* host) noexcept {
    try {
        if (host == nullptr) {
            return nullptr;
        }
        ClientConfig config;
        config.user_agent = L"Velotrace/1.0";
        config.host = host;
        config.port = 443;
        config.https = true;
        config.max_request_body = 16384;
        config.max_response_body = 131072;
        config.timeout_ms = 15000;
        return Client::create(std::move(config)).release();
    } catch (...) {
        return nullptr;
    }
}

Client* api_client(NetworkRoute route) noexcept {
    // Only the value 1 selects the alternate route.
    const bool alternate = static_cast<std::uint8_t>(route) == 1;
    if (Client* primary = g_override_primary.load()) {
        return alternate ? g_override_alternate.load() : primary;
    }
    return alternate ? alternate_slot() : primary_slot();
}

bool is_alternate_region(std::wstring_view time_zone_key, std::int32_t geo_id) noexcept {
    return time_zone_key == L"China Standard Time" && geo_id != 104 && geo_id != 151 &&
           geo_id != 237;
}

bool prefers_alternate_route() noexcept {
    try {
        if (g_override_primary.load() != nullptr) {
            return g_override_prefer_alternate.load() && g_override_alternate.load() != nullptr;
        }
        std::wstring key;
        // An unreadable time-zone key puts the primary route first.
        if (!platform::time_zone_key_name(key)) {
            return false;
        }
        return is_alternate_region(key, platform::user_geo_id());
    } catch (...) {
        return false;
    }
}

bool is_route_unreachable(const Result& result) noexcept {
    return result.kind == ResultKind::TransportError &&
           (result.error == platform::ERROR_WINHTTP_NAME_NOT_RESOLVED ||
            result.error == platform::ERROR_WINHTTP_CANNOT_CONNECT ||
            result.error == platform::ERROR_WINHTTP_SECURE_FAILURE);
}

// Unreachable routes always fail over, other failures only with the flag: a Completed 503 tries
// the other route with it and is returned without it.
bool should_try_other_route(const Result& result, bool retry_on_server_failure) noexcept {
    if (is_route_unreachable(result)) {
        return true;
    }
    if (!retry_on_server_failure) {
        return false;
    }
    switch (result.kind) {
    case ResultKind::TimedOut:
    case ResultKind::TransportError:
        return true;
    case ResultKind::Completed:
        return result.status == 404 || static_cast<std::int32_t>(result.status) >= 500;
    case ResultKind::Cancelled:
    case ResultKind::InvalidRequest:
    case ResultKind::ResponseTooLarge:
    case ResultKind::RedirectRefused:
    case ResultKind::InternalError:
    case ResultKind::ClientStopped:
        return false;
    }
    return false;
}

Result perform_api_request(CancellableWait& wait, Request request,
                           bool retry_on_server_failure) noexcept {
    Result fallback;
    fallback.kind = ResultKind::InternalError;
    try {
        const NetworkRoute preferred =
            prefers_alternate_route() ? NetworkRoute::Alternate : NetworkRoute::Primary;
        const NetworkRoute other =
            preferred == NetworkRoute::Alternate ? NetworkRoute::Primary : NetworkRoute::Alternate;
        const auto start = std::chrono::steady_clock::now();
        const auto saved_deadline = request.deadline;
        if (Client* first = api_client(preferred)) {
            Result result = wait.perform(*first, request);
            if (!should_try_other_route(result, retry_on_server_failure)) {
                return result;
            }
            // Kept so the first result is returned when the other route has no client.
            fallback = std::move(result);
        }
        Client* second = api_client(other);
        if (second == nullptr) {
            return fallback;
        }
        // The second attempt gets the first one's budget again: if the first took 4 s, the
        // deadline moves 4 s later.
        request.deadline = saved_deadline + (std::chrono::steady_clock::now() - start);
        return wait.perform(*second, std::move(request));
    } catch (...) {
        Result failed;
        failed.kind = ResultKind::InternalError;
        return failed;
    }
}

void override_api_clients(Client* primary, Client* alternate, bool prefer_alternate) noexcept {
    // Alternate and flag are stored before the primary, so a thread that loads the new primary
    // also sees them.
    g_override_alternate.store(alternate);
    g_override_prefer_alternate.store(prefer_alternate);
    g_override_primary.store(primary);
}

} // namespace vtc::windows_http
