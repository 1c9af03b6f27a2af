#pragma once

// The COROS client of the import. It never talks to COROS itself: every request goes to the
// maker's relay, and the client holds only the relay's session token (credential "coros").
// Signing in is an OAuth authorization with a PKCE (S256) challenge in the system browser,
// which comes back through the callback URL (coros/urls.h).
//
// Failures are Error("coros....") with the keys of the implementation; errors of the runtime
// ("activity.*") pass through unchanged. Used by one thread at a time (the import worker).

#include "activity_import/common/provider_json.h"
#include "activity_import/common/records.h"
#include "activity_import/coros/urls.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtc::activity {

struct CorosPendingAuthorization {
    std::string verifier;         // PKCE code verifier: base64url of 32 random bytes
    std::string state;            // client state: base64url of 32 random bytes
    std::string requestId;        // the relay's id of the authorization (43 base64url chars)
    std::string authorizationURL; // the COROS authorize page to open (at most 8,192 bytes)

    CorosPendingAuthorization() = default;
    CorosPendingAuthorization(const CorosPendingAuthorization&) = default;
    CorosPendingAuthorization& operator=(const CorosPendingAuthorization&) = default;
    ~CorosPendingAuthorization();
    bool operator==(const CorosPendingAuthorization&) const = default;
};

inline constexpr std::size_t kMaxCorosActivities = 10000;
inline constexpr std::size_t kMaxCorosParts = 128;

class CorosClient {
public:
    // Loads the stored token: none leaves the client disconnected; an unreadable store throws
    // "coros.storageFailed"; a malformed token "coros.reconnect".
    explicit CorosClient(Runtime runtime);
    ~CorosClient();
    CorosClient(const CorosClient&) = delete;
    CorosClient& operator=(const CorosClient&) = delete;

    bool is_connected() const { return !session_token_.empty(); }

    // Asks the relay to start an authorization; the window opens the returned page.
    CorosPendingAuthorization begin_authorization();
    // Checks the browser's callback (read as coros/urls.h says) against the pending
    // authorization, exchanges it for the session token, stores the token and checks the
    // connection.
    void complete_authorization(const std::string& callback_url,
                                const CorosPendingAuthorization& pending);
    // Activities of the days first to last ("YYYYMMDD" each), duplicates dropped.
    std::vector<ActivitySummary> list_activities(const std::string& first_day,
                                                 const std::string& last_day);
    // The FIT file of an activity, or of the part with that index.
    Bytes download_fit(const ActivitySummary& summary, std::int32_t part);
    // Ends the relay connection and deletes the stored token.
    void disconnect();

    // One relay request with its status mapping. Without `check_first` it also goes out after
    // the user cancelled, with a short deadline.
    Response send(std::string_view path, const std::string& method, const std::string& body,
                  bool fit_download, bool check_first);
    bool check_connection();
    // Ends the relay connection without a cancellation check; never throws.
    void revoke_connection() noexcept;
    bool store_session_token();

    const std::string& session_token() const { return session_token_; }
    const CorosPendingAuthorization& pending() const { return pending_; }

private:
    bool write_token(const std::string& value);

    Runtime runtime_;
    std::string session_token_;
    CorosPendingAuthorization pending_;
};

// "https://" + the relay host + "/velotrace/coros/".
std::string coros_relay_base_url();

// The answer as a JSON object (depth at most 64, no repeated key); "coros.failed" with the
// response status otherwise.
Json parse_relay_json(const Response& response);
bool read_linked(const Response& response);
std::string required_string(const Json& object, std::string_view key, std::size_t max_bytes);
std::int32_t required_int(const Json& object, std::string_view key);
double required_number(const Json& object, std::string_view key);

// Exactly 43 characters of A-Z a-z 0-9 '-' '_'.
bool is_session_token(std::string_view text);
// "YYYYMMDD" of a real date of the proleptic Gregorian calendar, year not 0.
bool is_valid_day(std::string_view text);
// The query of a COROS authorize page (one of the two configured ones): at most 8,192 bytes, each
// 0x21 to 0x7E but '#' and '\'; a piece without '=' has the empty value; %XX may give any byte
// but those below 0x20, '\' and 0x7F. "coros.failed" for anything else.
QueryPairs parse_authorize_url(std::string_view url);

} // namespace vtc::activity
