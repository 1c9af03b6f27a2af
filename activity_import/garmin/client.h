#pragma once

// The Garmin Connect client of the import: sign-in the way the vendor's mobile app does it
// (e-mail, password, a verification code when the account asks for one), the service-ticket
// exchange for OAuth2 tokens, the stored session and its refresh, activity lists and
// downloads. It reaches the vendor only through the runtime's members. Failures are
// Error("garmin....") (HTTPFailure for a refused HTTP status); "activity.cancelled" passes.
//
// Used by one thread at a time (the import worker); no lock of its own.

#include "activity_import/common/error.h"
#include "activity_import/common/provider_json.h"
#include "activity_import/common/records.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtc::activity {

// An error for a failed HTTP status, carrying the status.
class HTTPFailure : public Error {
public:
    using Error::Error;
};

// The signed-in account. The destructor wipes the tokens.
struct GarminSession {
    std::string access_token;  // 1 to 65,536 printable bytes
    std::string refresh_token; // up to 65,536 printable bytes; empty: cannot be refreshed
    std::string client_id;     // 1 to 100 of A-Z, 0-9, '_'
    GarminRegion region = GarminRegion::International;
    std::optional<std::int64_t> expires_at; // Unix seconds; none: unknown

    GarminSession() = default;
    GarminSession(const GarminSession&) = default;
    GarminSession& operator=(const GarminSession&) = default;
    GarminSession(GarminSession&&) = default;
    GarminSession& operator=(GarminSession&&) = default;
    ~GarminSession();
};

// A sign-in that waits for its verification code.
struct GarminPendingSignIn {
    std::string mfa_method; // 1 to 128 printable bytes
    GarminRegion region = GarminRegion::International;
};

struct GarminCookie {
    std::string name;
    std::string value;
    std::string path = "/mobile/api";
    std::optional<std::int64_t> expires; // none: until the jar is cleared
};

inline constexpr std::size_t kMaxCookies = 64;
inline constexpr std::size_t kMaxCookieJarBytes = 32768;
inline constexpr std::size_t kMaxSetCookieBytes = 8192;
inline constexpr std::int64_t kMaxCookieAgeSeconds = 86400;
inline constexpr std::uint64_t kMaxGarminJsonBytes = 2097152;
inline constexpr std::uint64_t kMaxActivitiesPerPage = 1000;
inline constexpr std::int64_t kRefreshMarginSeconds = 60;

class GarminClient {
public:
    // Restores the stored session; a missing or unusable one leaves the client disconnected
    // (and the stored text as it is). Never throws for a bad session.
    explicit GarminClient(Runtime runtime);
    ~GarminClient();
    GarminClient(const GarminClient&) = delete;
    GarminClient& operator=(const GarminClient&) = delete;

    bool is_connected() const { return session_.has_value(); }
    // The pending sign-in's region, else the session's, else international.
    GarminRegion region() const;

    // True when a verification code is needed (the pending sign-in is then set), false when
    // the account is connected. The password is sent as given.
    bool sign_in(const std::string& email, const std::string& password, GarminRegion region);
    void verify_mfa(const std::string& code);
    // Deletes the stored session and forgets every state; nothing goes to the vendor.
    void disconnect();

    // Refreshes the tokens when forced, or from 60 seconds before their expiry on.
    void refresh_session(bool force);
    // One page in the vendor's order; a token refresh and one retry after status 401.
    std::vector<ActivitySummary> list_activities(std::uint64_t start, std::uint64_t limit);
    // The activity's file as the vendor keeps it (usually a ZIP archive).
    Bytes download_activity(const std::string& activity_id);

    GarminSession exchange_service_ticket(const std::string& ticket, GarminRegion region);
    void probe_activity_api(const GarminSession& session);
    // Stores the session, then adopts it; a failed store keeps the previous one.
    void save_session(const GarminSession& session);

    // The two requests of the activity service, without refresh or retry.
    std::vector<ActivitySummary> fetch_activity_page(const GarminSession& session,
                                                     std::uint64_t start, std::uint64_t limit);
    Bytes fetch_activity_file(const GarminSession& session, const std::string& activity_id);

    // Runs one request through the runtime, consuming it (its secrets are wiped).
    Response execute(Request request);
    // A single-sign-on POST with the mobile browser's headers and the jar's cookies.
    Response sso_request(std::string_view path, const std::string& body, GarminRegion region);
    // Takes the Set-Cookie headers of a single-sign-on answer into the jar.
    void store_cookies(const Response& response, GarminRegion region);
    // The "Cookie" value for a single-sign-on path: live cookies whose path matches.
    std::string cookie_header(std::string_view path) const;

    const std::optional<GarminSession>& session() const { return session_; }
    const std::optional<GarminPendingSignIn>& pending() const { return pending_; }
    const std::vector<GarminCookie>& cookies() const { return cookies_; }

private:
    void clear_jar() noexcept;
    std::int64_t now() const { return runtime_.now(); }
    void check_cancelled() const { runtime_.check_cancelled(); }
    void store_credential(const std::string& value);

    Runtime runtime_;
    std::optional<GarminSession> session_;
    std::optional<GarminPendingSignIn> pending_;
    std::vector<GarminCookie> cookies_;
    GarminRegion cookie_region_ = GarminRegion::International;
};

// ---- Requests, encodings and error mapping -------------------------------------------------

// "https://" + the region's mobile integration host + "/gcm/ios".
std::string garmin_service_url(GarminRegion region);
// The service-ticket grant URI (one value for both regions).
std::string garmin_grant_uri();
// The ten headers of the vendor's mobile app, in their order.
HeaderList garmin_mobile_headers(const std::string& authorization, const std::string& accept);
Request garmin_api_request(GarminRegion region, std::string_view path,
                           std::string_view access_token);
Request garmin_token_request(GarminRegion region, std::string_view client_id, std::string form,
                             bool accept_html);
// Throws HTTPFailure with `key`, or the status's own key when `key` is empty.
[[noreturn]] void raise_http_failure(int status, std::string_view key);
// One strict JSON value of at most 2 MiB and 64 levels; "garmin.tooLarge" or
// "garmin.unsupported" otherwise.
Json parse_json_body(std::string_view text, bool object_required);
// parse_json_body, then the vendor's rate-limit marker raises "garmin.rateLimited".
Json parse_garmin_response(std::string_view text, bool object_required);
// write_json (common/provider_json.h), with invalid UTF-8 raising "garmin.unsupported".
std::string dump_json(const Json& value);
std::string json_string_member(const Json& value, std::string_view name);
std::string response_status_type(const Json& value);
// Unix seconds of a UTC calendar time (fields as std::get_time reads them; a day past the end
// of its month runs on into the next).
std::int64_t utc_seconds(const std::tm& fields);
std::string trim_space(std::string_view text);
// No byte below 0x20 and no 0x7F (bytes from 0x80 on are allowed).
bool is_printable(std::string_view text);

// ---- Sign-in and tokens ----------------------------------------------------------------------

GarminSession parse_token_response(std::string_view text, const GarminSession& template_session);
// The access token's JWT payload as an object; empty when it is not one. Never checks the
// signature (the expiry only schedules refreshes).
Json jwt_payload(std::string_view token);
std::optional<std::int64_t> jwt_expiry(std::string_view token);
// A finite number of any kind in [-2^63, 2^63), truncated; none otherwise.
std::optional<std::int64_t> json_to_int64(const Json& value);
[[noreturn]] void raise_sso_login_failure(const Response& response, GarminRegion region);

// ---- Activities ----------------------------------------------------------------------------

// Unix seconds of a vendor start time (a number, or "YYYY-MM-DD[T ]HH:MM:SS[...][Z|±HH:MM]");
// strings without a zone are local time when `local`; 0 when unusable.
std::int64_t parse_garmin_time(const Json& value, bool local);
// A number, or a text holding one decimal number; only finite values above 0, else 0.
double positive_number_member(const Json& object, std::string_view name);
// 1 to 20 decimal digits, not all zero.
bool is_garmin_activity_id(std::string_view id);

} // namespace vtc::activity
