/*
 * Talks to the maker's relay for COROS. Every call goes through send, which builds the request
 * under the relay base URL, adds the bearer token and maps HTTP statuses to coros.* keys.
 * parse_relay_json and the required_* readers then check the answer, and any shape mismatch
 * becomes coros.failed. Signing in is two calls in order: begin_authorization makes the PKCE
 * verifier, state and challenge and keeps the result as pending_, and complete_authorization
 * accepts only that same record before trading it for a session token. The token lives in
 * session_token_, is loaded from and written to the credential store, and is wiped from memory
 * when dropped.
 */
#include "activity_import/coros/client.h"

#include "activity_import/common/error.h"
#include "activity_import/common/message_keys.h"
#include "activity_import/common/provider_hosts.h"
#include "platform/encoding/base64.h"
#include "platform/system/secure_memory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vtc::activity {
namespace {

constexpr const char* kProvider = "coros";
// 43 is the length of 32 bytes in unpadded base64url (32 * 4 / 3 rounded up). Verifier, state,
// requestId and session token are all checked against this one shape.
constexpr std::size_t kTokenLength = 43;
constexpr std::size_t kRandomBytes = 32;
constexpr std::size_t kMaxActivityIdBytes = 256;
constexpr std::size_t kMaxNameBytes = 4096;
constexpr std::int32_t kTimeoutSeconds = 20;
constexpr std::int32_t kFitTimeoutSeconds = 90;
constexpr std::uint64_t kMaxAnswerBytes = 2097152;
constexpr std::uint64_t kMaxFitBytes = 67108864;
// 2^63 as a double. A start time at or above it would not fit std::int64_t.
constexpr double kTwoTo63 = 9223372036854775808.0;
// The authorize page must carry this prefix before the client's own state, while the callback
// carries the state without it.
constexpr const char* kStatePrefix = "cr:vtc:";

// Throws coros.failed when the value is not an object or lacks the key, so callers can use the
// result without further checks.
const Json& member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        throw Error(keys::kCorosFailed);
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        throw Error(keys::kCorosFailed);
    }
    return *found;
}

// Runs `step`; any failure other than an Error of the import becomes "coros.failed".
template <typename Step>
auto guarded(Step&& step, bool errors_pass) {
    try {
        return step();
    } catch (const Error&) {
        // With errors_pass false, even an Error of the import, such as a cancellation, is
        // re-raised as a plain coros.failed without its status or step.
        if (errors_pass) {
            throw;
        }
        throw Error(keys::kCorosFailed);
    } catch (...) {
        throw Error(keys::kCorosFailed);
    }
}

} // namespace

CorosPendingAuthorization::~CorosPendingAuthorization() {
    platform::wipe(verifier);
}

std::string coros_relay_base_url() {
    return std::string("https://") + kCorosRelayHost + "/velotrace/coros/";
}

Json parse_relay_json(const Response& response) {
    Json value;
    try {
        value = parse_json_limited(text_of(response.body), true);
    } catch (...) {
        throw Error(keys::kCorosFailed, response.status);
    }
    if (!value.is_object()) {
        throw Error(keys::kCorosFailed, response.status);
    }
    return value;
}

bool read_linked(const Response& response) {
    const Json answer = parse_relay_json(response);
    const auto linked = answer.find("linked");
    // A missing or non-boolean "linked" member is a malformed answer, not a false.
    if (linked == answer.end() || !linked->is_boolean()) {
        throw Error(keys::kCorosFailed, response.status);
    }
    return linked->get<bool>();
}

std::string required_string(const Json& object, std::string_view key, std::size_t max_bytes) {
    const Json& value = member(object, key);
    // get_ref checks the length without a copy. For example, a 44-byte requestId against a maximum
    // of 43 is refused.
    if (!value.is_string() || value.get_ref<const std::string&>().size() > max_bytes) {
        throw Error(keys::kCorosFailed);
    }
    return value.get<std::string>();
}

std::int32_t required_int(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    // nlohmann stores a non-negative integer as unsigned, so it is checked only against INT32_MAX
    // here; 2147483648, for example, is refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            throw Error(keys::kCorosFailed);
        }
        return static_cast<std::int32_t>(number);
    }
    if (!value.is_number_integer()) {
        throw Error(keys::kCorosFailed); // a fraction or an exponent form is refused
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        throw Error(keys::kCorosFailed);
    }
    return static_cast<std::int32_t>(number);
}

double required_number(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (!value.is_number()) {
        throw Error(keys::kCorosFailed);
    }
    const double number = value.get<double>();
    // NaN, infinities and negative values are refused, so distances, durations and start times are
    // always finite and non-negative.
    if (!std::isfinite(number) || number < 0) {
        throw Error(keys::kCorosFailed);
    }
    return number;
}

bool is_session_token(std::string_view text) {
    return text.size() == kTokenLength &&
           text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789-_") == std::string_view::npos;
}

bool is_valid_day(std::string_view text) {
    if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    // The digits were checked above, so each slice reads as a plain decimal number.
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4);
    const int month = number(4, 2);
    const int day = number(6, 2);
    // Day 0, month 0 and month 13 are refused here. Only the upper bound of the day depends on the
    // month.
    if (year == 0 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 and 2024 are leap years and 1900 is not. So 20240229 passes and
    // 20230229 fails.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= length;
}

QueryPairs parse_authorize_url(std::string_view url) {
    // Bytes allowed anywhere in the raw URL: printable ASCII except '#' and '\', so no space,
    // fragment or control byte.
    const auto page_character = [](unsigned char byte) {
        return byte >= 0x21 && byte <= 0x7E && byte != '#' && byte != '\\';
    };
    // Bytes that a %XX escape may decode to.
    const auto decoded_byte = [](unsigned char byte) {
        return byte >= 0x20 && byte != '\\' && byte != 0x7F;
    };
    // Without '?', substr takes the whole URL, which can still match a host; the npos test below
    // then refuses it.
    const std::size_t question = url.find('?');
    bool known = false;
    for (const char* host : kCorosAuthorizeHosts) {
        known = known ||
                url.substr(0, question) == std::string("https://") + host + kCorosAuthorizePath;
    }
    // query stays empty when any check fails or when parse_query returns none, and both cases end
    // in the same coros.failed.
    std::optional<QueryPairs> query;
    if (known && url.size() <= kMaxCorosUrlBytes && question != std::string_view::npos &&
        std::all_of(url.begin(), url.end(),
                    [&](char c) { return page_character(static_cast<unsigned char>(c)); })) {
        query = parse_query(url.substr(question + 1), {decoded_byte, false});
    }
    if (!query) {
        throw Error(keys::kCorosFailed);
    }
    return std::move(*query);
}

CorosClient::CorosClient(Runtime runtime) : runtime_(std::move(runtime)) {
    std::string stored;
    try {
        // A missing reader counts as an unreadable store. Any exception from it, even an Error of
        // the import, becomes coros.storageFailed.
        if (!runtime_.read_credential) {
            throw Error(keys::kCorosStorageFailed);
        }
        stored = runtime_.read_credential(kProvider);
    } catch (...) {
        throw Error(keys::kCorosStorageFailed);
    }
    if (stored.empty()) {
        return;
    }
    // A malformed stored token is wiped before the throw so that it does not stay in memory.
    if (!is_session_token(stored)) {
        platform::wipe(stored);
        throw Error(keys::kCorosReconnect);
    }
    session_token_ = std::move(stored);
}

CorosClient::~CorosClient() {
    platform::wipe(session_token_);
}

Response CorosClient::send(std::string_view path, const std::string& method,
                           const std::string& body, bool fit_download, bool check_first) {
    // Without check_first, no cancellation check is made and the request is marked uncancellable;
    // revoke_connection relies on this to reach the relay after a cancel.
    if (check_first) {
        runtime_.check_cancelled();
    }
    Request request;
    request.url = coros_relay_base_url() + std::string(path);
    request.method = method;
    // FIT downloads get 90 s and 64 MiB (67,108,864 bytes); every other request gets 20 s and 2
    // MiB.
    request.timeout_seconds = fit_download ? kFitTimeoutSeconds : kTimeoutSeconds;
    request.max_response_bytes = fit_download ? kMaxFitBytes : kMaxAnswerBytes;
    request.cancellable = check_first;
    if (!session_token_.empty()) {
        request.headers.emplace_back("Authorization", "Bearer " + session_token_);
    }
    if (!body.empty()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body.assign(body.begin(), body.end());
    }
    // Runs on every exit, throws included. It wipes the body and the first header's value, which
    // is the bearer token when connected and Content-Type otherwise.
    struct Wipe {
        Request& request;
        ~Wipe() {
            platform::wipe(request.body);
            if (!request.headers.empty()) {
                platform::wipe(request.headers.front().second);
            }
        }
    } wipe_after{request};
    if (!runtime_.http) {
        throw Error(keys::kCorosFailed);
    }
    Response response;
    try {
        response = runtime_.http(request);
    } catch (const Error&) {
        throw;
    } catch (...) {
        throw Error(keys::kCorosFailed);
    }
    // A body over the limit is refused even when the runtime delivered it.
    if (response.body.size() > request.max_response_bytes) {
        throw Error(fit_download ? keys::kCorosFitTooLarge : keys::kCorosFailed);
    }
    const int status = response.status;
    // Only 200 returns. 401 and 409 mean the sign-in must be redone, and 404 and 413 get their own
    // keys only for FIT downloads. Every other status becomes coros.failed carrying that status.
    switch (status) {
    case 200:
        return response;
    case 401:
    case 409:
        throw Error(keys::kCorosReconnect, status);
    case 403:
        throw Error(keys::kCorosPermissionDenied, status);
    case 404:
        throw Error(fit_download ? keys::kCorosFitUnavailable : keys::kCorosFailed, status);
    case 413:
        throw Error(fit_download ? keys::kCorosFitTooLarge : keys::kCorosFailed, status);
    case 429:
        throw Error(keys::kCorosRateLimited, status);
    default:
        throw Error(keys::kCorosFailed, status);
    }
}

CorosPendingAuthorization CorosClient::begin_authorization() {
    if (is_connected()) {
        throw Error(keys::kCorosDisconnectFirst);
    }
    runtime_.check_cancelled();
    // The earlier pending authorization is cleared before anything can fail. A failed start
    // therefore leaves only the empty record, which complete_authorization refuses.
    pending_ = CorosPendingAuthorization();
    CorosPendingAuthorization next;
    // guarded with false: any failure here, a runtime Error included, becomes coros.failed.
    const std::string challenge = guarded(
        [&] {
            if (!runtime_.random_bytes || !runtime_.sha256) {
                throw Error(keys::kCorosFailed);
            }
            Bytes verifier_bytes = runtime_.random_bytes(kRandomBytes);
            const Bytes state_bytes = runtime_.random_bytes(kRandomBytes);
            // Short random output is refused, and the verifier bytes are wiped on both paths.
            if (verifier_bytes.size() != kRandomBytes || state_bytes.size() != kRandomBytes) {
                platform::wipe(verifier_bytes);
                throw Error(keys::kCorosFailed);
            }
            next.verifier = platform::base64_encode(verifier_bytes, platform::Base64::url);
            platform::wipe(verifier_bytes);
            next.state = platform::base64_encode(state_bytes, platform::Base64::url);
            // The challenge is the SHA-256 of the verifier's base64url text, not of its raw bytes,
            // encoded again as base64url (PKCE S256).
            const Bytes digest = runtime_.sha256(Bytes(next.verifier.begin(), next.verifier.end()));
            if (digest.size() != 32) {
                throw Error(keys::kCorosFailed);
            }
            return platform::base64_encode(digest, platform::Base64::url);
        },
        false);
    // The relay gets the challenge and the state. The verifier leaves only later, in
    // complete_authorization.
    const Response answer =
        send("oauth/coros/start", "POST",
             write_json(Json{{"app", "vtc"}, {"challenge", challenge}, {"state", next.state}}),
             false, true);
    const Json json = parse_relay_json(answer);
    guarded(
        [&] {
            // requestId must have the 43-character token shape, because complete_authorization
            // checks it the same way.
            next.requestId = required_string(json, "requestId", kTokenLength);
            if (!is_session_token(next.requestId)) {
                throw Error(keys::kCorosFailed);
            }
            next.authorizationURL = required_string(json, "authorizationURL", kMaxCorosUrlBytes);
            // The page must be a configured COROS authorize URL whose state is "cr:vtc:" followed
            // by this client's state.
            const auto query = parse_authorize_url(next.authorizationURL);
            const auto state = query.find("state");
            if (state == query.end() || state->second != kStatePrefix + next.state) {
                throw Error(keys::kCorosFailed);
            }
            return 0;
        },
        false);
    // A cancel that arrives during the request discards the result before pending_ is set.
    runtime_.check_cancelled();
    // pending_ keeps a copy, and complete_authorization accepts only a record equal to it.
    pending_ = next;
    return next;
}

void CorosClient::complete_authorization(const std::string& callback_url,
                                         const CorosPendingAuthorization& pending) {
    if (is_connected()) {
        throw Error(keys::kCorosDisconnectFirst);
    }
    // Every field must have the token shape, and the whole record, URL included, must equal
    // pending_. A stale or altered record is thus refused before any request is made.
    if (!is_session_token(pending.state) || !is_session_token(pending.verifier) ||
        !is_session_token(pending.requestId) || !(pending == pending_)) {
        throw Error(keys::kCorosInvalidCallback);
    }
    const std::optional<QueryPairs> query = parse_coros_callback_url(callback_url);
    if (!query) {
        throw Error(keys::kCorosInvalidCallback);
    }
    // The callback must echo the bare state and the relay's requestId exactly.
    const auto state = query->find("state");
    const auto request_id = query->find("requestId");
    if (state == query->end() || state->second != pending.state || request_id == query->end() ||
        request_id->second != pending.requestId) {
        throw Error(keys::kCorosInvalidCallback);
    }
    // An error parameter is considered only after state and requestId matched. Unknown values map
    // to coros.failed.
    if (const auto error = query->find("error"); error != query->end()) {
        const std::string& value = error->second;
        throw Error(value == "denied"              ? keys::kCorosDenied
                    : value == "permission_denied" ? keys::kCorosPermissionDenied
                    : value == "rate_limited"      ? keys::kCorosRateLimited
                    : value == "reconnect"         ? keys::kCorosReconnect
                                                   : keys::kCorosFailed);
    }
    std::string body =
        write_json(Json{{"requestId", pending.requestId}, {"verifier", pending.verifier}});
    Response answer = send("oauth/coros/complete", "POST", body, false, true);
    // The request body held the verifier.
    platform::wipe(body);
    Json json;
    // The answer body is wiped on the failing path too, before the parse error is rethrown.
    try {
        json = parse_relay_json(answer);
    } catch (...) {
        platform::wipe(answer.body);
        throw;
    }
    platform::wipe(answer.body); // it holds the session token
    // Wipes every string of the parsed answer when the function leaves, whether it returns or
    // throws.
    struct WipeJson {
        Json& value;
        ~WipeJson() { wipe_json(value); }
    } wipe_json_after{json};
    guarded(
        [&] {
            std::string token = required_string(json, "sessionToken", kTokenLength);
            if (!is_session_token(token)) {
                platform::wipe(token);
                throw Error(keys::kCorosFailed);
            }
            session_token_ = std::move(token);
            // The pending record is cleared once a token is held, so the same callback cannot be
            // completed twice.
            pending_ = CorosPendingAuthorization();
            return 0;
        },
        false);
    // A cancel after the token arrived asks the relay to drop the link through revoke_connection,
    // then rethrows the cancellation.
    try {
        runtime_.check_cancelled();
    } catch (...) {
        revoke_connection();
        throw;
    }
    // A token that cannot be stored is revoked the same way, and the failure is reported as
    // coros.storageFailed.
    if (!store_session_token()) {
        revoke_connection();
        throw Error(keys::kCorosStorageFailed);
    }
    // The returned linked flag is not used here; only a failing check surfaces, as an exception.
    check_connection();
}

bool CorosClient::write_token(const std::string& value) {
    // A missing writer or any exception gives false, and each caller picks its own error key.
    if (!runtime_.write_credential) {
        return false;
    }
    try {
        return runtime_.write_credential(kProvider, value);
    } catch (...) {
        return false;
    }
}

bool CorosClient::store_session_token() {
    return write_token(session_token_);
}

void CorosClient::revoke_connection() noexcept {
    try {
        // The DELETE answer must still parse as a linked object before the in-memory token is
        // wiped. Any failure leaves the token and is swallowed.
        read_linked(send("connection", "DELETE", {}, false, false));
        platform::wipe(session_token_);
    } catch (...) {
    }
}

bool CorosClient::check_connection() {
    if (!is_connected()) {
        return false;
    }
    // The cancellation is checked after the answer, so a cancel during the request still takes
    // effect.
    const bool linked = read_linked(send("connection", "GET", {}, false, true));
    runtime_.check_cancelled();
    return linked;
}

std::vector<ActivitySummary> CorosClient::list_activities(const std::string& first_day,
                                                          const std::string& last_day) {
    if (!is_connected()) {
        throw Error(keys::kCorosReconnect);
    }
    // Digit strings of equal length compare like dates, so a reversed range is caught: 20240101 to
    // 20231231 is refused.
    if (!is_valid_day(first_day) || !is_valid_day(last_day) || last_day < first_day) {
        throw Error(keys::kCorosFailed);
    }
    Response answer;
    try {
        answer = send("activities?start=" + first_day + "&end=" + last_day, "GET", {}, false, true);
    } catch (const Error& error) {
        // The runtime's "too large" speaks of an activity file; here a list was.
        if (error.key == keys::kActivityTooLarge) {
            // The copy keeps the runtime error's status, step and code and changes only the key.
            throw error.with_key(keys::kActivityListTooLarge);
        }
        throw;
    }
    const Json json = parse_relay_json(answer);
    // errors_pass true lets the activity.cancelled from the per-entry check through unchanged
    // instead of turning it into coros.failed.
    std::vector<ActivitySummary> activities = guarded(
        [&] {
            const Json& list = member(json, "activities");
            // At most 10,000 activities, each with at most 128 parts, bound the work on one
            // answer.
            if (!list.is_array() || list.size() > kMaxCorosActivities) {
                throw Error(keys::kCorosFailed);
            }
            std::vector<ActivitySummary> out;
            std::set<std::string> seen;
            for (const Json& entry : list) {
                runtime_.check_cancelled();
                if (!entry.is_object()) {
                    throw Error(keys::kCorosFailed);
                }
                ActivitySummary summary;
                summary.id = required_string(entry, "id", kMaxActivityIdBytes);
                summary.name = required_string(entry, "name", kMaxNameBytes);
                summary.mode = required_int(entry, "mode");
                summary.subMode = required_int(entry, "subMode");
                const double start = required_number(entry, "startTime");
                if (summary.id.empty() || start >= kTwoTo63) {
                    throw Error(keys::kCorosFailed);
                }
                // The cast drops fractional seconds: a start of 1700000000.9 becomes 1700000000.
                summary.start = static_cast<std::int64_t>(start);
                summary.distance = required_number(entry, "distance");
                summary.duration = required_number(entry, "duration");
                const Json& parts = member(entry, "parts");
                if (!parts.is_array() || parts.size() > kMaxCorosParts) {
                    throw Error(keys::kCorosFailed);
                }
                for (const Json& part : parts) {
                    ActivityPart read;
                    read.index = required_int(part, "index");
                    read.mode = required_int(part, "mode");
                    read.distance = required_number(part, "distance");
                    read.duration = required_number(part, "duration");
                    // Any non-negative int32 index is kept; only negative ones are refused.
                    if (read.index < 0) {
                        throw Error(keys::kCorosFailed);
                    }
                    summary.parts.push_back(read);
                }
                // The first entry of an id is kept. Later entries with that id are fully checked
                // and then dropped.
                if (seen.insert(summary.id).second) {
                    out.push_back(std::move(summary));
                }
            }
            return out;
        },
        true);
    runtime_.check_cancelled();
    return activities;
}

Bytes CorosClient::download_fit(const ActivitySummary& summary, std::int32_t part) {
    if (!is_connected()) {
        throw Error(keys::kCorosReconnect);
    }
    // The id bounds match those of the list, and a negative part index is refused before any
    // request.
    if (summary.id.empty() || summary.id.size() > kMaxActivityIdBytes || part < 0) {
        throw Error(keys::kCorosFailed);
    }
    const std::string body = guarded(
        [&] {
            return write_json(Json{{"id", summary.id},
                                   {"mode", summary.mode},
                                   {"part", part},
                                   {"subMode", summary.subMode}});
        },
        false);
    Response answer = send("activities/fit", "POST", body, true, true);
    runtime_.check_cancelled();
    const Bytes& fit = answer.body;
    // A FIT file has ".FIT" at bytes 8 to 11 of its header. The size test needs at least 12 bytes,
    // so the index 11 is always in range.
    if (fit.size() <= 11 || fit[8] != '.' || fit[9] != 'F' || fit[10] != 'I' || fit[11] != 'T') {
        throw Error(keys::kCorosInvalidFit, answer.status);
    }
    return std::move(answer.body);
}

void CorosClient::disconnect() {
    if (!is_connected()) {
        return;
    }
    // The answer must be a well-formed linked object, but its value is not checked.
    read_linked(send("connection", "DELETE", {}, false, true));
    runtime_.check_cancelled();
    // The stored token is erased before the in-memory one, so a storage failure leaves the client
    // still connected.
    if (!write_token(std::string())) {
        throw Error(keys::kCorosStorageFailed);
    }
    platform::wipe(session_token_);
}

} // namespace vtc::activity
