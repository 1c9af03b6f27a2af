// Garmin sign-in and tokens: the stored session, sign-in with an optional verification code,
// the service-ticket exchange, the token answer and its JWT payload, refresh, storing and
// disconnecting, and the list and download calls with their refresh and single retry.

#include "activity_import/garmin/client.h"
#include "activity_import/common/message_keys.h"
#include "activity_import/runtime/runtime.h"
#include "platform/encoding/base64.h"
#include "platform/encoding/hex.h"
#include "platform/system/secure_memory.h"

#include <array>
#include <cmath>
#include <limits>

namespace vtc::activity {
namespace {

// These caps are checked before any value is sent, stored or adopted; the access token, refresh
// token and service ticket share the 65,536-byte limit.
constexpr std::size_t kMaxTokenBytes = 65536;
constexpr std::size_t kMaxEmailBytes = 4096;
constexpr std::size_t kMaxPasswordBytes = 65536;
constexpr std::size_t kMaxCodeBytes = 4096;
constexpr std::size_t kMaxMfaMethodBytes = 128;
constexpr std::size_t kMaxClientIdLength = 100;
constexpr std::size_t kMaxJwtPayloadLength = 16384;
// 2^63 is exact as a double, so comparing against it bounds the int64 conversion without rounding;
// -2^63 is allowed and 2^63 itself is not.
constexpr double kTwoTo63 = 9223372036854775808.0;

// The key under which the runtime reads and writes the stored session.
constexpr const char* kProvider = "garmin";
// Paths on the single-sign-on host; they are also matched against cookie paths when the Cookie
// header is built.
constexpr const char* kLoginPath = "/mobile/api/login";
constexpr const char* kVerifyPath = "/mobile/api/mfa/verifyCode";

// The OAuth2 client ids of the vendor's mobile apps, tried in this order with an empty secret.
constexpr std::array<const char*, 4> kClientIds = {
    "PELTRO_HUSKAVY_QUIBEX_FYNWELZ_OT_7318X9",
    "PELTRO_HUSKAVY_QUIBEX_FYNWELZ_OT_6147W8",
    "PELTRO_HUSKAVY_QUIBEX_FYNWELZ_OT",
    "PELTRO_HUSKAVY_QUIBEX_ZAV_OT",
};

// Only these status types appear verbatim in a failed login's operation name; any other type is
// reported as "other".
constexpr std::array<const char*, 4> kKnownStatusTypes = {
    "SUCCESSFUL", "MFA_REQUIRED", "INVALID_USERNAME_PASSWORD", "CAPTCHA_REQUIRED"};

// Holds secret text and wipes it when the scope ends, including when an exception unwinds it.
struct WipedText {
    std::string text;
    ~WipedText() { platform::wipe(text); }
};

struct WipedJson {
    Json value;
    ~WipedJson() { wipe_json(value); }
};

// text() views the body bytes without copying, so the view is valid only while this wrapper lives.
struct WipedResponse {
    Response response;
    ~WipedResponse() { platform::wipe(response.body); }
    std::string_view text() const {
        return {reinterpret_cast<const char*>(response.body.data()), response.body.size()};
    }
};

// The same two words are written to the stored session and read back by the constructor, which
// rejects anything else.
const char* region_word(GarminRegion region) {
    return region == GarminRegion::China ? "china" : "international";
}

// The access token must be non-empty, but the refresh token may be empty; refresh_session then
// asks for a reconnect.
bool valid_access_token(std::string_view token) {
    return !token.empty() && token.size() <= kMaxTokenBytes && is_printable(token);
}

bool valid_refresh_token(std::string_view token) {
    return token.size() <= kMaxTokenBytes && is_printable(token);
}

// Every entry of kClientIds passes this check, so the fallback id kept in a token-answer template
// is always valid.
bool valid_client_id(std::string_view id) {
    return !id.empty() && id.size() <= kMaxClientIdLength &&
           id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string_view::npos;
}

bool valid_ticket(std::string_view ticket) {
    return !ticket.empty() && ticket.size() <= kMaxTokenBytes && is_printable(ticket);
}

} // namespace

// Copies are defaulted, so each copy wipes its own strings when it is destroyed.
GarminSession::~GarminSession() {
    platform::wipe(access_token);
    platform::wipe(refresh_token);
}

// Unsigned values above INT64_MAX give none, so 2^63 as an unsigned is rejected. Floats are
// truncated toward zero: 1.7e9 gives 1700000000 and -1.5 gives -1. NaN and infinities give none.
std::optional<std::int64_t> json_to_int64(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number >= -kTwoTo63 && number < kTwoTo63) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

// Decodes the text between the first and second dots; "h.p.s" yields "p", and "h.p" with no second
// dot also yields "p". A token with no dot, an oversized or undecodable part, or any exception
// during parsing, including the rate-limit marker, returns an empty object.
Json jwt_payload(std::string_view token) {
    const Json empty = Json::object();
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) {
        return empty;
    }
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    if (payload.size() > kMaxJwtPayloadLength) {
        return empty;
    }
    const std::optional<std::string> decoded = platform::base64url_decode(payload);
    if (!decoded) {
        return empty;
    }
    try {
        return parse_garmin_response(*decoded, true);
    } catch (...) {
        return empty;
    }
}

// A missing "exp" gives none; a non-number "exp" also gives none through json_to_int64.
std::optional<std::int64_t> jwt_expiry(std::string_view token) {
    const Json payload = jwt_payload(token);
    const auto exp = payload.find("exp");
    if (exp == payload.end()) {
        return std::nullopt;
    }
    return json_to_int64(*exp);
}

// Starts from the template, so region and client id carry over. When the answer has no string
// refresh_token, the template's token is kept, which lets a refresh reuse the old one. expires_at
// is always replaced by the new token's exp, even when that is none. client_id is replaced only
// when the JWT carries a valid one.
GarminSession parse_token_response(std::string_view text, const GarminSession& template_session) {
    WipedJson answer{parse_garmin_response(text, true)};
    GarminSession session = template_session;
    session.access_token = json_string_member(answer.value, "access_token");
    if (!valid_access_token(session.access_token)) {
        throw Error(keys::kGarminReconnect);
    }
    const auto refresh = answer.value.find("refresh_token");
    if (refresh != answer.value.end() && refresh->is_string()) {
        session.refresh_token = refresh->get<std::string>();
    }
    if (!valid_refresh_token(session.refresh_token)) {
        throw Error(keys::kGarminUnsupported);
    }
    session.expires_at = jwt_expiry(session.access_token);
    const std::string client_id =
        json_string_member(jwt_payload(session.access_token), "client_id");
    if (valid_client_id(client_id)) {
        session.client_id = client_id;
    }
    return session;
}

// Classifies the body for the operation name. Unparsable JSON stays "invalid_json". A non-object
// or a missing type becomes "missing". Bodies are parsed with parse_json_body, so the rate-limit
// marker is not checked here.
void raise_sso_login_failure(const Response& response, GarminRegion region) {
    std::string classification = "invalid_json";
    try {
        const Json answer =
            parse_json_body(std::string_view(reinterpret_cast<const char*>(response.body.data()),
                                             response.body.size()),
                            false);
        const std::string type = answer.is_object() ? response_status_type(answer) : std::string();
        classification = type.empty() ? "missing" : "other";
        for (const char* known : kKnownStatusTypes) {
            if (type == known) {
                classification = type;
            }
        }
    } catch (...) {
    }
    std::string key;
    // A specific key is chosen only for 400 and 401. For example, 401 with CAPTCHA_REQUIRED gives
    // kGarminBlocked, while 403 falls through to the status's own mapping.
    if (response.status == 400 || response.status == 401) {
        key = classification == "INVALID_USERNAME_PASSWORD" ? keys::kGarminCredentials
              : classification == "CAPTCHA_REQUIRED"        ? keys::kGarminBlocked
                                                            : keys::kGarminFailed;
    }
    // The failure is caught by reference, stamped with an operation such as
    // "garmin.sso_login.china.other", and rethrown as the same object.
    try {
        raise_http_failure(response.status, key);
    } catch (HTTPFailure& failure) {
        failure.operation =
            std::string("garmin.sso_login.") + region_word(region) + "." + classification;
        throw;
    }
}

// The constructor fills in a clock and a no-op cancellation check, so later calls never test these
// members. Without a credential reader the client simply starts disconnected.
GarminClient::GarminClient(Runtime runtime) : runtime_(std::move(runtime)) {
    if (!runtime_.now) {
        runtime_.now = [] { return unix_now(); };
    }
    if (!runtime_.check_cancelled) {
        runtime_.check_cancelled = [] {};
    }
    if (!runtime_.read_credential) {
        return;
    }
    try {
        WipedText stored{runtime_.read_credential(kProvider)};
        if (stored.text.empty()) {
            return;
        }
        // Stored keys are camelCase, unlike the token answer's snake_case. All four fields must
        // validate, or the client stays disconnected.
        WipedJson json{parse_garmin_response(stored.text, true)};
        GarminSession session;
        session.access_token = json_string_member(json.value, "accessToken");
        session.refresh_token = json_string_member(json.value, "refreshToken");
        session.client_id = json_string_member(json.value, "clientID");
        const std::string region = json_string_member(json.value, "region");
        if (!valid_access_token(session.access_token) ||
            !valid_refresh_token(session.refresh_token) || !valid_client_id(session.client_id) ||
            (region != "international" && region != "china")) {
            return;
        }
        session.region = region == "china" ? GarminRegion::China : GarminRegion::International;
        // A present expiresAt wins even when it does not convert, which leaves the expiry unknown.
        // Only an absent expiresAt falls back to the JWT.
        const auto expires = json.value.find("expiresAt");
        session.expires_at = expires != json.value.end() ? json_to_int64(*expires)
                                                         : jwt_expiry(session.access_token);
        session_ = std::move(session);
    } catch (...) {
        session_.reset(); // the stored text stays; the next sign-in replaces it
    }
}

GarminClient::~GarminClient() {
    clear_jar();
}

GarminRegion GarminClient::region() const {
    if (pending_) {
        return pending_->region;
    }
    if (session_) {
        return session_->region;
    }
    return GarminRegion::International;
}

bool GarminClient::sign_in(const std::string& email, const std::string& password,
                           GarminRegion region) {
    // Only the e-mail is trimmed. Both inputs are length-checked before any request is made.
    WipedText address{trim_space(email)};
    if (address.text.empty() || address.text.size() > kMaxEmailBytes || password.empty() ||
        password.size() > kMaxPasswordBytes) {
        throw Error(keys::kGarminCredentials);
    }
    check_cancelled();
    // Dropping an earlier pending sign-in and its cookies makes each attempt start with an empty
    // jar owned by this region.
    pending_.reset();
    clear_jar();
    cookie_region_ = region;

    // The body holds the password, so it lives in WipedText. The inner block destroys the JSON
    // copy as soon as it has been dumped.
    WipedText body;
    {
        WipedJson json{Json{{"username", address.text},
                            {"password", password},
                            {"rememberMe", true},
                            {"captchaToken", ""}}};
        body.text = dump_json(json.value);
    }
    WipedResponse answer{sso_request(kLoginPath, body.text, region)};
    if (answer.response.status != 200) {
        raise_sso_login_failure(answer.response, region);
    }
    WipedJson json{parse_garmin_response(answer.text(), true)};
    const std::string type = response_status_type(json.value);
    // The verification method comes from customerMfaInfo.mfaLastMethodUsed and defaults to "email"
    // when that is absent or not a string.
    if (type == "MFA_REQUIRED") {
        std::string method;
        const auto info = json.value.find("customerMfaInfo");
        if (info != json.value.end() && info->is_object()) {
            method = json_string_member(*info, "mfaLastMethodUsed");
        }
        if (method.empty()) {
            method = "email";
        }
        if (method.size() > kMaxMfaMethodBytes || !is_printable(method)) {
            throw Error(keys::kGarminUnsupported);
        }
        pending_ = GarminPendingSignIn{method, region};
        return true; // the jar keeps this answer's cookies for the code
    }
    if (type == "INVALID_USERNAME_PASSWORD") {
        throw Error(keys::kGarminCredentials);
    }
    if (type == "CAPTCHA_REQUIRED") {
        throw Error(keys::kGarminBlocked);
    }
    // Any type other than SUCCESSFUL, or SUCCESSFUL without a valid ticket, counts as unsupported.
    WipedText ticket{json_string_member(json.value, "serviceTicketId")};
    if (type != "SUCCESSFUL" || !valid_ticket(ticket.text)) {
        throw Error(keys::kGarminUnsupported);
    }
    // The probe proves that the new tokens reach the activity API before anything is stored. If
    // the exchange or the probe throws, session_ and the stored credential stay unchanged.
    const GarminSession session = exchange_service_ticket(ticket.text, region);
    probe_activity_api(session);
    save_session(session);
    clear_jar();
    return false;
}

void GarminClient::verify_mfa(const std::string& code) {
    WipedText trimmed{trim_space(code)};
    // Requires a pending sign-in from sign_in. Without one, or with a blank code, it fails with a
    // credentials error.
    if (!pending_ || trimmed.text.empty() || code.size() > kMaxCodeBytes) {
        throw Error(keys::kGarminCredentials);
    }
    // This is a copy, because pending_ is reset only after success.
    const GarminPendingSignIn pending = *pending_;
    WipedText body;
    {
        WipedJson json{Json{{"mfaMethod", pending.mfa_method},
                            {"mfaVerificationCode", trimmed.text},
                            {"rememberMyBrowser", true},
                            {"reconsentList", Json::array()},
                            {"mfaSetup", false}}};
        body.text = dump_json(json.value);
    }
    WipedResponse answer{sso_request(kVerifyPath, body.text, pending.region)};
    const int status = answer.response.status;
    // A 409 answer is read like a 200 one. Other statuses fail with kGarminCredentials for 400 or
    // 401, and otherwise with the status's own key.
    if (status != 200 && status != 409) {
        raise_http_failure(status, status == 400 || status == 401 ? keys::kGarminCredentials : "");
    }
    WipedJson json{parse_garmin_response(answer.text(), true)};
    const std::string type = response_status_type(json.value);
    WipedText ticket{json_string_member(json.value, "serviceTicketId")};
    // The pending sign-in and the jar stay, so the user can send another code.
    if (type == "CAPTCHA_REQUIRED") {
        throw Error(keys::kGarminBlocked, status);
    }
    if (type != "SUCCESSFUL" || !valid_ticket(ticket.text)) {
        throw Error(keys::kGarminMfaRejected, status);
    }
    // Once the code has been accepted, a later failure clears the jar and keeps pending_. Only
    // success resets both.
    try {
        const GarminSession session = exchange_service_ticket(ticket.text, pending.region);
        probe_activity_api(session);
        save_session(session);
    } catch (...) {
        clear_jar();
        throw;
    }
    pending_.reset();
    clear_jar();
}

// Tries each client id in order. A 400 or 401, or a 2xx answer without an access_token, moves on
// to the next id. Any other status aborts through raise_http_failure. If every id is refused, the
// last status is reported with kGarminUnsupported. For example, 401 for the first id and a token
// answer for the second yield a session with the second id.
GarminSession GarminClient::exchange_service_ticket(const std::string& ticket,
                                                    GarminRegion region) {
    int last_status = 0;
    for (const char* client_id : kClientIds) {
        std::string form = "service_ticket=" + platform::percent_encode(ticket) +
                           "&client_id=" + platform::percent_encode(client_id) +
                           "&service_url=" + platform::percent_encode(garmin_service_url(region)) +
                           "&grant_type=" + platform::percent_encode(garmin_grant_uri());
        // execute wipes the form together with the request's body once the request has run.
        WipedResponse answer{
            execute(garmin_token_request(region, client_id, std::move(form), true))};
        const int status = answer.response.status;
        last_status = status;
        if (status == 400 || status == 401) {
            continue;
        }
        if (status < 200 || status > 299) {
            raise_http_failure(status, {});
        }
        // This parse throws on the rate-limit marker instead of trying the next id.
        WipedJson json{parse_garmin_response(answer.text(), true)};
        if (json_string_member(json.value, "access_token").empty()) {
            continue;
        }
        GarminSession template_session;
        template_session.client_id = client_id;
        template_session.region = region;
        return parse_token_response(answer.text(), template_session);
    }
    throw Error(keys::kGarminUnsupported, last_status);
}

// Requests a one-item first page; any failure propagates and aborts the sign-in.
void GarminClient::probe_activity_api(const GarminSession& session) {
    fetch_activity_page(session, 0, 1);
}

// A missing writer or a false result both mean kGarminStorageFailed. Cancellation passes through
// unchanged. A non-Error exception first gives the cancellation check a chance to throw.
void GarminClient::store_credential(const std::string& value) {
    bool ok = false;
    try {
        ok = runtime_.write_credential && runtime_.write_credential(kProvider, value);
    } catch (const Error& error) {
        if (error.key == keys::kActivityCancelled) {
            throw;
        }
        throw Error(keys::kGarminStorageFailed);
    } catch (...) {
        check_cancelled();
        throw Error(keys::kGarminStorageFailed);
    }
    if (!ok) {
        throw Error(keys::kGarminStorageFailed);
    }
}

// The keys match what the constructor reads back. expiresAt is written only when it is known.
void GarminClient::save_session(const GarminSession& session) {
    WipedJson json{Json{{"accessToken", session.access_token},
                        {"clientID", session.client_id},
                        {"refreshToken", session.refresh_token},
                        {"region", region_word(session.region)}}};
    if (session.expires_at) {
        json.value["expiresAt"] = *session.expires_at;
    }
    // A cancellation here stores nothing. session_ is adopted only after store_credential
    // succeeds.
    check_cancelled();
    WipedText text;
    try {
        text.text = dump_json(json.value);
    } catch (const Error&) {
        throw Error(keys::kGarminStorageFailed);
    }
    store_credential(text.text);
    session_ = session;
}

void GarminClient::disconnect() {
    check_cancelled();
    // The constructor treats an empty stored text as no session. A failed store throws before any
    // state is cleared.
    store_credential(std::string());
    session_.reset();
    pending_.reset();
    clear_jar();
}

// Not forced, the call returns while the expiry is unknown or more than the margin away. With now
// 1000 it returns for expires_at 1061, because 1060 < 1061, and refreshes for 1060.
void GarminClient::refresh_session(bool force) {
    if (!session_) {
        throw Error(keys::kGarminReconnect);
    }
    if (!force &&
        (!session_->expires_at || now() + kRefreshMarginSeconds < *session_->expires_at)) {
        return;
    }
    if (session_->refresh_token.empty()) {
        throw Error(keys::kGarminReconnect);
    }
    // This is a copy, because save_session replaces session_.
    const GarminSession current = *session_;
    std::string form =
        "grant_type=refresh_token&client_id=" + platform::percent_encode(current.client_id) +
        "&refresh_token=" + platform::percent_encode(current.refresh_token);
    WipedResponse answer{
        execute(garmin_token_request(current.region, current.client_id, std::move(form), false))};
    const int status = answer.response.status;
    // 400, 401 and 403 mean the refresh token is no longer accepted (kGarminReconnect). Other
    // statuses use their own keys.
    if (status != 200) {
        raise_http_failure(
            status, status == 400 || status == 401 || status == 403 ? keys::kGarminReconnect : "");
    }
    save_session(parse_token_response(answer.text(), current));
}

// limit must lie between 1 and kMaxActivitiesPerPage.
std::vector<ActivitySummary> GarminClient::list_activities(std::uint64_t start,
                                                           std::uint64_t limit) {
    if (limit == 0 || limit > kMaxActivitiesPerPage) {
        throw Error(keys::kGarminFailed);
    }
    // The lambda dereferences session_. It runs only after refresh_session, which throws when
    // there is no session.
    const auto page = [&] {
        try {
            return fetch_activity_page(GarminSession(*session_), start, limit);
        } catch (const Error& error) {
            // "Too large" of a Garmin answer speaks of an activity file; here a list was.
            if (error.key == keys::kGarminTooLarge) {
                throw error.with_key(keys::kActivityListTooLarge);
            }
            throw;
        }
    };
    // Only a 401 triggers a forced refresh and one retry. The retry's errors propagate as they
    // are.
    refresh_session(false);
    try {
        return page();
    } catch (const HTTPFailure& failure) {
        if (failure.status != 401) {
            throw;
        }
    }
    refresh_session(true);
    return page();
}

Bytes GarminClient::download_activity(const std::string& activity_id) {
    // The id is checked before any refresh or request.
    if (!is_garmin_activity_id(activity_id)) {
        throw Error(keys::kGarminFailed);
    }
    // This is the same refresh-then-retry-once-on-401 pattern as list_activities.
    refresh_session(false);
    try {
        return fetch_activity_file(GarminSession(*session_), activity_id);
    } catch (const HTTPFailure& failure) {
        if (failure.status != 401) {
            throw;
        }
    }
    refresh_session(true);
    return fetch_activity_file(GarminSession(*session_), activity_id);
}

} // namespace vtc::activity
