#pragma once

// Pieces of the error-reporting layer shared between its source files.

#include "diagnostics/sentry/sentry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the transport hands to the request function, and what that function answers.
struct sentry_http_request_s {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct sentry_http_response_s {
    int status = 0;
    std::string retry_after;
    std::string rate_limits;
    std::string location;
};

namespace vtc::internal::sentry {

// JSON text of a value; null values inside objects are written as JSON null.
nlohmann::json to_json(sentry_value_t value);
// Builds a value from parsed JSON (integers that fit in 32 bits become int32).
sentry_value_t from_json(const nlohmann::json& json);

// "2026-12-13T08:01:02.345Z"
std::string rfc3339_now();
std::string uuid_text(const sentry_uuid_t& uuid);
// Reads 32 hexadecimal digits, ignoring dashes; the nil UUID otherwise.
sentry_uuid_t uuid_from_text(std::string_view text);

struct Dsn {
    std::string scheme; // "https" or "http"
    std::string public_key;
    std::string host; // with ":port" always present
    std::string project;
    std::string envelope_url;
    std::string auth_header;
};
// None when the text is not a usable DSN.
std::optional<Dsn> parse_dsn(std::string_view text);

// The loaded modules as "debug_meta" images.
sentry_value_t module_images();

// The operating-system context: kernel, machine and distribution.
sentry_value_t os_context();

// Rate limits as the service answers them.
class RateLimits {
public:
    // Applies an answer; `now` is steady seconds.
    void update(int status, std::string_view retry_after, std::string_view rate_limits, double now);
    // Whether the category ("error" for events) is blocked at `now`.
    bool limited(std::string_view category, double now) const;

private:
    double all_until_ = 0;
    std::vector<std::pair<std::string, double>> categories_;
};

// The envelope's serialised form, an event wrapped as one item.
sentry_envelope_t* envelope_from_event(sentry_value_t event, const std::string& dsn);
const std::vector<std::string>& envelope_item_types(const sentry_envelope_t* envelope);

// Transport hooks used by init and close.
bool transport_start(sentry_transport_t* transport, const Dsn* dsn);
void transport_send(sentry_transport_t* transport, sentry_envelope_t* envelope);
// Stops the thread, waiting up to `timeout_ms` for queued envelopes, then frees the transport.
void transport_shutdown_and_free(sentry_transport_t* transport, std::uint64_t timeout_ms);

} // namespace vtc::internal::sentry
