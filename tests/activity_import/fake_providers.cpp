/*
 * Serves fake provider endpoints from one local TLS test server. The constructor gathers the relay
 * host and every regional host, and routing_overrides points the WinHTTP transport at the server
 * for each of them, so a WindowsRuntime built by runtime() reaches these fakes. handle holds one
 * mutex and sends each request, by its server name, to the relay, sign-in, token or API handler.
 * The handlers keep their state in the coros and garmin members, which tests set beforehand and
 * read afterwards. The relay's start must have run before coros_callback yields a URL that the
 * complete step accepts.
 */
#include "tests/activity_import/fake_providers.h"

#include "activity_import/common/provider_hosts.h"
#include "activity_import/coros/urls.h"
#include "tests/activity_import/test_encodings.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace vtc::test {
namespace {

using Json = nlohmann::json;
using activity::kCorosRelayHost;
using activity::kGarminEndpoints;

// Lists the relay host first, then each region's three hosts, so the server is built for every
// host a client may call.
std::vector<std::string> all_hosts() {
    std::vector<std::string> hosts = {kCorosRelayHost};
    for (const auto& region : kGarminEndpoints) {
        hosts.insert(hosts.end(), {region.sso_host, region.token_host, region.api_host});
    }
    return hosts;
}

TestResponse json_answer(int status, const Json& body) {
    return respond(status, body.dump()).with_header("Content-Type", "application/json");
}

// Reads a form body into a map by splitting on '&', so a trailing '&' adds an empty piece. A piece
// without '=' becomes both key and value. %XX is decoded only when two characters follow, '+'
// stays a plus, and a later repeated key overwrites the earlier one.
std::map<std::string, std::string> form_of(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at <= body.size()) {
        const std::size_t end = std::min(body.find('&', at), body.size());
        const std::string piece = body.substr(at, end - at);
        const std::size_t equals = piece.find('=');
        std::string value = piece.substr(equals + 1);
        std::string decoded;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '%' && i + 2 < value.size()) {
                decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += value[i];
            }
        }
        fields[piece.substr(0, equals)] = decoded;
        at = end + 1;
    }
    return fields;
}

// Decodes standard-alphabet base64 and stops at the first character outside the alphabet, so '='
// padding ends the input. Six bits are added per character, and a byte is emitted once eight are
// held: "YQ==" gives 24 then 16, 12 bits, so one byte, 97, is written, which is 'a'.
std::string base64_decode(const std::string& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string::npos) {
            break;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

} // namespace

// server_ is given hosts_, so this relies on hosts_ being declared, and so built, before server_.
FakeProviders::FakeProviders() : hosts_(all_hosts()), server_(ca_, hosts_) {
    server_.set_handler([this](const TestRequest& request) { return handle(request); });
}

// Collects one connect-to entry per host, in hosts_ order, each taken from server_.connect_to.
platform::WinHttpTransportOverrides FakeProviders::routing_overrides() const {
    std::vector<std::string> connect_to;
    for (const std::string& host : hosts_) {
        connect_to.push_back(server_.connect_to(host));
    }
    return routing(ca_, std::move(connect_to));
}

std::unique_ptr<activity::WindowsRuntime>
FakeProviders::runtime(const std::filesystem::path& storage_root,
                       std::shared_ptr<activity::CredentialKeyProvider> keys) const {
    return std::make_unique<activity::WindowsRuntime>(
        activity::WindowsRuntime::Seams{storage_root, std::move(keys), routing_overrides()});
}

// Builds the callback the sign-in would return. It is valid only after the relay's start has set
// coros.state and coros.request_id.
std::string FakeProviders::coros_callback() const {
    return activity::coros_callback_url_with_state(coros.state) + "&requestId=" + coros.request_id;
}

// path drops the query, and host is the TLS server name. A host not listed gets 404.
TestResponse FakeProviders::handle(const TestRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string path = request.target.substr(0, request.target.find('?'));
    const std::string& host = request.server_name;
    if (host == kCorosRelayHost) {
        return relay(request, path);
    }
    for (const auto& region : kGarminEndpoints) {
        if (host == region.sso_host) {
            return sso(request, path);
        }
        if (host == region.token_host) {
            return token(request);
        }
        if (host == region.api_host) {
            return connect(request, path);
        }
    }
    return respond(404);
}

TestResponse FakeProviders::relay(const TestRequest& request, const std::string& path) {
    const std::string base = "/velotrace/coros/";
    // A request is authorized only with a non-empty issued token, a linked connection and an exact
    // bearer header. After a DELETE unlinks, later calls get 401.
    const bool authorized = !coros.token.empty() && coros.linked &&
                            request.header("Authorization") == "Bearer " + coros.token;
    // The start records the client's challenge and state and issues a fixed 43-character request
    // id. The authorize URL carries the state behind the escaped "cr:vtc:" prefix.
    if (path == base + "oauth/coros/start" && request.method == "POST") {
        const Json body = Json::parse(request.body);
        coros.challenge = body.at("challenge");
        coros.state = body.at("state");
        coros.request_id = std::string(43, 'q');
        return json_answer(
            200, {{"requestId", coros.request_id},
                  {"authorizationURL", std::string("https://") + activity::kCorosAuthorizeHosts[0] +
                                           "/oauth2/authorize?client_id=vtc&state=cr%3Avtc%3A" +
                                           coros.state}});
    }
    if (path == base + "oauth/coros/complete" && request.method == "POST") {
        const Json body = Json::parse(request.body);
        const std::string verifier = body.at("verifier");
        // The S256 check the relay makes before it trusts the caller.
        if (body.at("requestId") != coros.request_id ||
            base64url(sha256_of(verifier)) != coros.challenge) {
            return json_answer(400, {{"error", "invalid_grant"}});
        }
        // The token is derived from the verifier, so the same verifier always yields the same
        // token.
        coros.token = base64url(sha256_of("token:" + verifier));
        coros.linked = true;
        return json_answer(200, {{"sessionToken", coros.token}});
    }
    if (!authorized) {
        return json_answer(401, {{"error", "unauthorized"}});
    }
    // Any method on the connection path reports linked; only DELETE sets it to false first.
    if (path == base + "connection") {
        if (request.method == "DELETE") {
            coros.linked = false;
        }
        return json_answer(200, {{"linked", coros.linked}});
    }
    if (path == base + "activities" && request.method == "GET") {
        return respond(200, R"({"activities":)" + coros.activities + "}");
    }
    // Each FIT download is counted, and its answer can be delayed by coros.fit_delay, so a
    // download can still be in flight while a test acts.
    if (path == base + "activities/fit" && request.method == "POST") {
        ++coros.fit_downloads;
        return respond(200, coros.fit).delayed(coros.fit_delay);
    }
    return respond(404);
}

// exp is one hour after now. The counter goes into both the payload and the refresh token, so each
// issue gives a new pair and the previous refresh token stops matching.
std::string FakeProviders::issue_access_token() {
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     3600;
    garmin.access_token =
        jwt(R"({"exp":)" + std::to_string(exp) + R"(,"client_id":"FAKE_CLIENT","n":)" +
            std::to_string(++garmin.token_counter) + "}");
    garmin.refresh_token = "refresh-" + std::to_string(garmin.token_counter);
    return garmin.access_token;
}

TestResponse FakeProviders::sso(const TestRequest& request, const std::string& path) {
    // Both sign-in paths need the target to contain this fixed client, locale and service text;
    // anything else gets 400.
    if (request.target.find("?clientId=QVB_ZAV_HELM&locale=en-US&service=https%3A%2F%2F") ==
        std::string::npos) {
        return respond(400);
    }
    const Json body = Json::parse(request.body);
    if (path == "/mobile/api/login") {
        if (body.at("password") != garmin.password) {
            return json_answer(200, {{"responseStatus", {{"type", "INVALID_USERNAME_PASSWORD"}}}});
        }
        // MFA users get a session cookie derived from the login body, scoped by domain to /mobile,
        // plus a second cookie limited to the login path. verifyCode then requires a Cookie header
        // of exactly the session cookie; any other Cookie header, or none, gets 401.
        if (garmin.mfa_users.count(body.at("username")) != 0) {
            garmin.sso_cookie = base64url(sha256_of(request.body)).substr(0, 20);
            return json_answer(200, {{"responseStatus", {{"type", "MFA_REQUIRED"}}},
                                     {"customerMfaInfo", {{"mfaLastMethodUsed", "email"}}}})
                .with_header("Set-Cookie", "SESSION=" + garmin.sso_cookie + "; Domain=." +
                                               kGarminEndpoints[0].domain +
                                               "; Path=/mobile; Secure; HttpOnly")
                .with_header("Set-Cookie", "LOGIN_ONLY=1; Path=/mobile/api/login");
        }
        return json_answer(
            200, {{"responseStatus", {{"type", "SUCCESSFUL"}}}, {"serviceTicketId", "ST-plain"}});
    }
    if (path == "/mobile/api/mfa/verifyCode") {
        if (request.header("Cookie") != "SESSION=" + garmin.sso_cookie) {
            return json_answer(401, {{"responseStatus", {{"type", "SESSION_EXPIRED"}}}});
        }
        if (body.at("mfaVerificationCode") != garmin.mfa_code) {
            return json_answer(200, {{"responseStatus", {{"type", "INVALID_MFA_CODE"}}}});
        }
        return json_answer(
            200, {{"responseStatus", {{"type", "SUCCESSFUL"}}}, {"serviceTicketId", "ST-mfa"}});
    }
    return respond(404);
}

TestResponse FakeProviders::token(const TestRequest& request) {
    const auto fields = form_of(request.body);
    const std::string basic = request.header("Authorization").value_or("");
    // The Basic credentials must decode to the form's client_id followed by ':' as the last
    // character, which means an empty secret.
    const std::string credentials = base64_decode(basic.substr(basic.find(' ') + 1));
    const std::string client_id = credentials.substr(0, credentials.find(':'));
    if (fields.at("client_id") != client_id || credentials.back() != ':') {
        return json_answer(400, {{"error", "invalid_client"}});
    }
    // A refresh needs the latest refresh token. A successful refresh issues a new pair and
    // increments refreshes.
    if (fields.at("grant_type") == "refresh_token") {
        if (fields.at("refresh_token") != garmin.refresh_token) {
            return json_answer(401, {{"error", "invalid_grant"}});
        }
        ++garmin.refreshes;
        return json_answer(
            200, {{"access_token", issue_access_token()}, {"refresh_token", garmin.refresh_token}});
    }
    // Ids in refused_client_ids get unauthorized_client only on a ticket exchange, because a
    // refresh returns before this check.
    for (const std::string& refused : garmin.refused_client_ids) {
        if (refused == client_id) {
            return json_answer(401, {{"error", "unauthorized_client"}});
        }
    }
    // Any ticket that begins "ST-" is accepted.
    if (fields.at("service_ticket").rfind("ST-", 0) != 0) {
        return json_answer(400, {{"error", "invalid_ticket"}});
    }
    return json_answer(
        200, {{"access_token", issue_access_token()}, {"refresh_token", garmin.refresh_token}});
}

TestResponse FakeProviders::connect(const TestRequest& request, const std::string& path) {
    // Only the latest access token is accepted. The empty check stops a bare "Bearer " from
    // matching before any token has been issued.
    if (request.header("Authorization") != "Bearer " + garmin.access_token ||
        garmin.access_token.empty()) {
        return json_answer(401, {{"error", "expired"}});
    }
    if (path == "/activitylist-service/activities/search/activities") {
        // The rate limit comes back as status 200 with the code inside the body.
        if (garmin.rate_limit_lists) {
            return json_answer(200, {{"error", {{"status-code", "429"}}}});
        }
        return respond(200, R"([{"activityId":21001,"activityName":"Lunch ride",)"
                            R"("startTimeGMT":"2024-03-01 08:15:00","distance":20000.5,)"
                            R"("duration":3600,"activityType":{"typeKey":"cycling"}}])");
    }
    // Only activity 21001, the one the list returns, has a download.
    if (path == "/download-service/files/activity/21001") {
        return respond(200, garmin.zip).with_header("Content-Type", "application/zip");
    }
    return respond(404);
}

} // namespace vtc::test
