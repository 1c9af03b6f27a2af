// Garmin sign-in and tokens through a scripted runtime: the stored session, sign-in with and
// without a verification code, the ticket exchange, refresh and the retry after status 401.

#include "activity_import/common/provider_hosts.h"
#include "activity_import/garmin/client.h"
#include "platform/encoding/hex.h"
#include "tests/activity_import/scripted_runtime.h"
#include "tests/activity_import/test_encodings.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc::activity;
using vtc::test::answer;
using vtc::test::error_of;
using vtc::test::header;
using vtc::test::jwt;
using vtc::test::ScriptedRuntime;
using vtc::test::text;

// The first endpoint set is the international one. The verification test reads index 1 for the
// China hosts.
const GarminEndpoints& kInternational = kGarminEndpoints[0];
// A fixed clock, so expiry and refresh-due checks give the same result on every run.
constexpr std::int64_t kNow = 1700000000;

// Builds a token endpoint answer. The refresh token is left out when empty, so tests can check
// that the previous one is kept.
std::string token_answer(const std::string& access, const std::string& refresh = "") {
    Json body{{"access_token", access}};
    if (!refresh.empty()) {
        body["refresh_token"] = refresh;
    }
    return body.dump();
}

// Builds a stored credential in the shape the client writes. expiresAt is left out for nullopt,
// which lets tests cover an expiry taken from the token or an unknown expiry.
std::string stored(const std::string& access, const std::string& refresh,
                   std::optional<std::int64_t> expires, const std::string& region = "international",
                   const std::string& client = "CLIENT_1") {
    Json session{{"accessToken", access},
                 {"clientID", client},
                 {"refreshToken", refresh},
                 {"region", region}};
    if (expires) {
        session["expiresAt"] = *expires;
    }
    return session.dump();
}

std::string path_of(const Request& request) {
    const std::size_t start = request.url.find('/', 8);
    return request.url.substr(start, request.url.find('?') - start);
}

// The client is built lazily, so a test can write the stored credential first. Tests that rewrite
// it reset client_, and the next client() builds a new client from it.
class GarminFlows : public ::testing::Test {
protected:
    GarminFlows() { script.now = kNow; }

    GarminClient& client() {
        if (!client_) {
            client_.emplace(script.runtime());
        }
        return *client_;
    }
    // The default expiry is an hour after kNow, well outside the refresh window, so no refresh is
    // sent unless a test asks for one.
    void connect(std::optional<std::int64_t> expires = kNow + 3600,
                 const std::string& refresh = "refresh-1") {
        script.credentials()["garmin"] = stored("access-1", refresh, expires);
        ASSERT_TRUE(client().is_connected());
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const Request& request : script.requests()) {
            out.push_back(path_of(request));
        }
        return out;
    }

    ScriptedRuntime script;
    std::optional<GarminClient> client_;
};

TEST_F(GarminFlows, StoredSessions) {
    struct Case {
        const char* name;
        std::string text;
        bool connected;
        std::optional<std::int64_t> expires;
    };
    // Region and client id are matched exactly: "China" and "Client_1" are refused. A textual
    // expiresAt still connects but leaves the expiry unknown. A missing expiry is read from the
    // JWT's exp claim.
    const Case cases[] = {
        {"complete", stored("a", "r", 123), true, 123},
        {"China", stored("a", "r", 123, "china"), true, 123},
        {"no refresh token", stored("a", "", 123), true, 123},
        {"expiry from the token", stored(jwt(R"({"exp":1700000500})"), "r", std::nullopt), true,
         1700000500},
        {"expiry as text",
         R"({"accessToken":"a","clientID":"C","expiresAt":"123",)"
         R"("refreshToken":"r","region":"international"})",
         true, std::nullopt},
        {"region China", stored("a", "r", 123, "China"), false, std::nullopt},
        {"lower-case client id", stored("a", "r", 123, "international", "Client_1"), false,
         std::nullopt},
        {"empty access token", stored("", "r", 123), false, std::nullopt},
        {"control byte in a token", stored("a\x01", "r", 123), false, std::nullopt},
        {"not JSON", "{", false, std::nullopt},
        {"not an object", "[]", false, std::nullopt},
    };
    for (const Case& c : cases) {
        ScriptedRuntime fresh;
        fresh.credentials()["garmin"] = c.text;
        GarminClient restored(fresh.runtime());
        EXPECT_EQ(restored.is_connected(), c.connected) << c.name;
        if (c.connected) {
            EXPECT_EQ(restored.session()->expires_at, c.expires) << c.name;
        }
        // Reading a stored session never rewrites it, whether the session was accepted or refused.
        EXPECT_EQ(fresh.credentials()["garmin"], c.text) << c.name; // left as it was
    }
    ScriptedRuntime failing;
    Runtime broken = failing.runtime();
    // A throwing credential read leaves the client signed out, and the region falls back to
    // International.
    broken.read_credential = [](const std::string&) -> std::string { throw Error("x"); };
    EXPECT_FALSE(GarminClient(broken).is_connected());
    EXPECT_EQ(GarminClient(broken).region(), GarminRegion::International);
}

TEST_F(GarminFlows, RefreshIsDueFromSixtySecondsBefore) {
    struct Case {
        std::optional<std::int64_t> expires;
        bool force;
        std::size_t requests;
    };
    // A refresh is due when expiry is at most 60 seconds after now: kNow+61 sends nothing and
    // kNow+60 sends one request. An unknown expiry is refreshed only when forced.
    const Case cases[] = {
        {kNow + 61, false, 0},    {kNow + 60, false, 1},   {kNow - 5, false, 1},
        {std::nullopt, false, 0}, {std::nullopt, true, 1}, {kNow + 3600, true, 1},
    };
    for (const Case& c : cases) {
        script = ScriptedRuntime();
        script.now = kNow;
        client_.reset();
        connect(c.expires);
        script.push(answer(200, token_answer("access-2")));
        client().refresh_session(c.force);
        EXPECT_EQ(script.requests().size(), c.requests) << c.expires.value_or(0) << c.force;
    }
    // After the loop, script holds the last case: kNow+3600, forced.
    const Request& refresh = script.requests().at(0);
    EXPECT_EQ(refresh.url, std::string("https://") + kInternational.token_host +
                               "/di-oauth2-service/oauth/token");
    EXPECT_EQ(text(refresh.body),
              "grant_type=refresh_token&client_id=CLIENT_1&refresh_token=refresh-1");
    EXPECT_EQ(header(refresh, "Accept"), "application/json");
    // The answer had no refresh token: the old one stays, and the new session is stored.
    EXPECT_EQ(client().session()->access_token, "access-2");
    EXPECT_EQ(client().session()->refresh_token, "refresh-1");
    EXPECT_FALSE(client().session()->expires_at); // not a JWT: unknown
    EXPECT_EQ(script.credentials()["garmin"],
              R"({"accessToken":"access-2","clientID":"CLIENT_1","refreshToken":"refresh-1",)"
              R"("region":"international"})");
}

TEST_F(GarminFlows, RefreshFailures) {
    connect(kNow);
    // Status mapping for the refresh: 400, 401 and 403 ask for a reconnect, 429 is rate limiting
    // and other statuses are a plain failure. The status is kept on the error each time.
    const std::pair<int, const char*> statuses[] = {{400, "garmin.reconnect"},
                                                    {401, "garmin.reconnect"},
                                                    {403, "garmin.reconnect"},
                                                    {429, "garmin.rateLimited"},
                                                    {500, "garmin.failed"}};
    for (const auto& [status, key] : statuses) {
        script.push(answer(status, "{}"));
        const auto error = error_of([&] { client().refresh_session(false); });
        EXPECT_EQ(error->key, key) << status;
        EXPECT_EQ(error->status, status);
    }
    // A 200 answer with an empty access token still means reconnect. A refresh token with a
    // newline is refused as unsupported, and neither answer replaces the stored session.
    script.push(answer(200, token_answer("")));
    EXPECT_EQ(error_of([&] { client().refresh_session(false); })->key, "garmin.reconnect");
    script.push(answer(200, token_answer("a", std::string("r\n"))));
    EXPECT_EQ(error_of([&] { client().refresh_session(false); })->key, "garmin.unsupported");
    EXPECT_EQ(client().session()->access_token, "access-1"); // nothing changed
    client_.reset();
    // Without a refresh token the client cannot refresh at all, and a client with no session
    // refuses even a forced refresh.
    connect(kNow, "");
    EXPECT_EQ(error_of([&] { client().refresh_session(false); })->key, "garmin.reconnect");
    GarminClient empty(ScriptedRuntime().runtime());
    EXPECT_EQ(error_of([&] { empty.refresh_session(true); })->key, "garmin.reconnect");
}

TEST_F(GarminFlows, TokenAnswers) {
    GarminSession base;
    base.client_id = "EXCHANGE_ID";
    base.refresh_token = "old";
    // The token's client_id claim replaces the exchange id, and a returned refresh token replaces
    // the old one.
    GarminSession session = parse_token_response(
        token_answer(jwt(R"({"exp":1700009999,"client_id":"FROM_TOKEN_1"})"), "new"), base);
    EXPECT_EQ(session.client_id, "FROM_TOKEN_1");
    EXPECT_EQ(session.refresh_token, "new");
    EXPECT_EQ(session.expires_at, 1700009999);
    session =
        parse_token_response(token_answer(jwt(R"({"exp":"soon","client_id":"lower_case"})")), base);
    EXPECT_EQ(session.client_id, "EXCHANGE_ID");
    EXPECT_EQ(session.refresh_token, "old");
    EXPECT_FALSE(session.expires_at);
    // Payload decoding yields an empty object for a missing dot, undecodable base64 or a payload
    // of 16385 characters. Extra '=' padding is tolerated.
    EXPECT_EQ(jwt_payload("no dots"), Json::object());
    EXPECT_EQ(jwt_payload("a.!!!.c"), Json::object());
    EXPECT_EQ(jwt_payload("a." + std::string(16385, 'A')), Json::object());
    EXPECT_EQ(jwt_payload(jwt(R"({"x":1})") + "==="), Json::parse(R"({"x":1})"));
    // A floating exp of 1.5e9 becomes the integer 1500000000.
    EXPECT_EQ(jwt_expiry(jwt(R"({"exp":1.5e9})")), 1500000000);
    // 9.3e18 is above the int64 maximum (about 9.22e18) and the unsigned maximum is far above it,
    // so both give nullopt. -9.2e18 still fits.
    EXPECT_EQ(json_to_int64(Json(9.3e18)), std::nullopt);
    EXPECT_EQ(json_to_int64(Json(-9.2e18)), -9200000000000000000);
    EXPECT_EQ(json_to_int64(Json(18446744073709551615ull)), std::nullopt);
}

TEST_F(GarminFlows, SignInWithoutACode) {
    script.push(
        answer(200, R"({"responseStatus":{"type":"SUCCESSFUL"},"serviceTicketId":"ST-1"})"));
    script.push(answer(200, token_answer(jwt(R"({"exp":1700003600})"), "refresh")));
    script.push(answer(200, "[]"));
    // sign_in returns false when no code is needed. Spaces around the email are trimmed, while the
    // password is sent exactly as typed.
    EXPECT_FALSE(
        client().sign_in("  user@example.invalid \n", "  pass word", GarminRegion::International));
    EXPECT_TRUE(client().is_connected());
    // A successful sign-in runs login, ticket exchange and a one-item list probe (start=0,
    // limit=1) in that order.
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"/mobile/api/login", "/di-oauth2-service/oauth/token",
                                        "/activitylist-service/activities/search/activities"}));
    const Request& login = script.requests()[0];
    EXPECT_EQ(login.url,
              std::string("https://") + kInternational.sso_host +
                  "/mobile/api/login?clientId=QVB_ZAV_HELM&locale=en-US&service=" +
                  vtc::platform::percent_encode(garmin_service_url(GarminRegion::International)));
    EXPECT_EQ(text(login.body), R"({"captchaToken":"","password":"  pass word","rememberMe":true,)"
                                R"("username":"user@example.invalid"})");
    // Four headers with no Cookie, because the jar is empty before the first login answer.
    ASSERT_EQ(login.headers.size(), 4u); // no cookie yet
    EXPECT_EQ(header(login, "Origin"), std::string("https://") + kInternational.sso_host);
    EXPECT_EQ(header(login, "Content-Type"), "application/json");
    const Request& exchange = script.requests()[1];
    EXPECT_EQ(text(exchange.body),
              "service_ticket=ST-1&client_id=PELTRO_HUSKAVY_QUIBEX_FYNWELZ_OT_7318X9&service_url=" +
                  vtc::platform::percent_encode(garmin_service_url(GarminRegion::International)) +
                  "&grant_type=" + vtc::platform::percent_encode(garmin_grant_uri()));
    EXPECT_EQ(header(exchange, "Accept"), "application/json,text/html;q=0.9,*/*;q=0.8");
    EXPECT_NE(script.requests()[2].url.find("start=0&limit=1"), std::string::npos);
    const Json saved = Json::parse(script.credentials()["garmin"]);
    EXPECT_EQ(saved["clientID"], "PELTRO_HUSKAVY_QUIBEX_FYNWELZ_OT_7318X9");
    EXPECT_EQ(saved["expiresAt"], 1700003600);
    EXPECT_EQ(saved["region"], "international");
    // The jar is emptied once the sign-in completes.
    EXPECT_TRUE(client().cookies().empty());
}

TEST_F(GarminFlows, SignInWithACodeCarriesTheCookies) {
    // Set-Cookie names are matched in any case. The LOGIN_ONLY cookie's path /mobile/api/login is
    // not a prefix of the verify path, so only SESSION is sent there.
    script.push(answer(200, R"({"responseStatus":{"type":"MFA_REQUIRED"}})",
                       {{"Set-Cookie", "SESSION=abc; Path=/mobile/api; HttpOnly"},
                        {"set-cookie", "LOGIN_ONLY=1; Path=/mobile/api/login"}}));
    EXPECT_TRUE(client().sign_in("user@example.invalid", "pw", GarminRegion::China));
    ASSERT_TRUE(client().pending());
    // With no last-used method in the answer, the pending sign-in defaults to "email".
    EXPECT_EQ(client().pending()->mfa_method, "email");
    EXPECT_EQ(client().region(), GarminRegion::China);
    EXPECT_FALSE(client().is_connected());

    // The verification answer is judged by its body: a 409 carrying SUCCESSFUL and a ticket is
    // accepted. The code is trimmed before it is sent.
    script.push(
        answer(409, R"({"responseStatus":{"type":"SUCCESSFUL"},"serviceTicketId":"ST-2"})"));
    script.push(answer(200, token_answer("access", "refresh")));
    script.push(answer(200, "[]"));
    client().verify_mfa(" 123456 ");
    EXPECT_TRUE(client().is_connected());
    EXPECT_FALSE(client().pending());
    EXPECT_TRUE(client().cookies().empty());
    const Request& verify = script.requests()[1];
    EXPECT_EQ(verify.url.substr(0, verify.url.find('?')), std::string("https://") +
                                                              kGarminEndpoints[1].sso_host +
                                                              "/mobile/api/mfa/verifyCode");
    EXPECT_EQ(text(verify.body), R"({"mfaMethod":"email","mfaSetup":false,)"
                                 R"("mfaVerificationCode":"123456","reconsentList":[],)"
                                 R"("rememberMyBrowser":true})");
    EXPECT_EQ(header(verify, "Cookie"), "SESSION=abc");
    EXPECT_EQ(Json::parse(script.credentials()["garmin"])["region"], "china");
}

TEST_F(GarminFlows, SignInRefusals) {
    const std::string method129(129, 'm');
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* key;
        std::string operation;
    };
    // For status 200, a refusal has status 0 and no operation. Any other status sets operation to
    // garmin.sso_login.<region>.<type>, where the type is invalid_json, missing when
    // responseStatus is absent, other when the type is unknown, or the type itself. A 500 stays a
    // failure even when its body names the password as wrong.
    const Case cases[] = {
        {"wrong password", 200, R"({"responseStatus":{"type":"INVALID_USERNAME_PASSWORD"}})",
         "garmin.credentials", ""},
        {"captcha", 200, R"({"responseStatus":{"type":"CAPTCHA_REQUIRED"}})", "garmin.blocked", ""},
        {"unknown type", 200, R"({"responseStatus":{"type":"LOCKED"},"serviceTicketId":"ST"})",
         "garmin.unsupported", ""},
        {"no ticket", 200, R"({"responseStatus":{"type":"SUCCESSFUL"}})", "garmin.unsupported", ""},
        {"long method", 200,
         R"({"responseStatus":{"type":"MFA_REQUIRED"},"customerMfaInfo":{"mfaLastMethodUsed":")" +
             method129 + "\"}}",
         "garmin.unsupported", ""},
        {"401 not JSON", 401, "<html>", "garmin.failed",
         "garmin.sso_login.international.invalid_json"},
        {"401 wrong password", 401, R"({"responseStatus":{"type":"INVALID_USERNAME_PASSWORD"}})",
         "garmin.credentials", "garmin.sso_login.international.INVALID_USERNAME_PASSWORD"},
        {"400 captcha", 400, R"({"responseStatus":{"type":"CAPTCHA_REQUIRED"}})", "garmin.blocked",
         "garmin.sso_login.international.CAPTCHA_REQUIRED"},
        {"400 other", 400, R"({"responseStatus":{"type":"ODD"}})", "garmin.failed",
         "garmin.sso_login.international.other"},
        {"403", 403, "{}", "garmin.blocked", "garmin.sso_login.international.missing"},
        {"429", 429, "[]", "garmin.rateLimited", "garmin.sso_login.international.missing"},
        {"500 wrong password", 500, R"({"responseStatus":{"type":"INVALID_USERNAME_PASSWORD"}})",
         "garmin.failed", "garmin.sso_login.international.INVALID_USERNAME_PASSWORD"},
    };
    for (const Case& c : cases) {
        script.push(answer(c.status, c.body));
        const auto error = error_of([&] {
            client().sign_in("u@example.invalid", "secret-pw", GarminRegion::International);
        });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->key, c.key) << c.name;
        EXPECT_EQ(error->operation, c.operation) << c.name;
        EXPECT_EQ(error->status, c.status == 200 ? 0 : c.status) << c.name;
        // The password must never appear in an error message.
        EXPECT_EQ(std::string(error->what()).find("secret-pw"), std::string::npos);
        EXPECT_FALSE(client().pending()) << c.name;
    }
    script.push(answer(401, "x"));
    EXPECT_EQ(error_of([&] { client().sign_in("u@x", "p", GarminRegion::China); })->operation,
              "garmin.sso_login.china.invalid_json");
    const std::size_t sent = script.requests().size();
    // Blank emails, empty passwords, a 4097-byte email and a 65537-byte password are refused as
    // credentials before any request is sent.
    for (const auto& [email, password] : {std::pair<std::string, std::string>{" \t ", "pw"},
                                          {"u@x", ""},
                                          {std::string(4097, 'u'), "pw"},
                                          {"u@x", std::string(65537, 'p')}}) {
        EXPECT_EQ(
            error_of([&] { client().sign_in(email, password, GarminRegion::International); })->key,
            "garmin.credentials");
    }
    EXPECT_EQ(script.requests().size(), sent);
}

// The redirect is not followed, so one request is sent and the error reports status 302. The
// cookie from the redirect stays in the jar until the next sign-in empties it.
TEST_F(GarminFlows, ARedirectedSignInKeepsItsCookiesAndIsNotFollowed) {
    script.push(
        answer(302, "", {{"Set-Cookie", "R=1"}, {"Location", "https://elsewhere.invalid/"}}));
    const auto error = error_of([&] { client().sign_in("u@x", "p", GarminRegion::International); });
    EXPECT_EQ(error->key, "garmin.failed");
    EXPECT_EQ(error->status, 302);
    EXPECT_EQ(error->operation, "garmin.sso_login.international.invalid_json");
    EXPECT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(client().cookie_header("/mobile/api/login"), "R=1");
    // The next sign-in starts with an empty jar.
    script.push(answer(200, R"({"responseStatus":{"type":"MFA_REQUIRED"}})"));
    ASSERT_TRUE(client().sign_in("u@x", "p", GarminRegion::International));
    EXPECT_FALSE(header(script.requests()[1], "Cookie"));
}

TEST_F(GarminFlows, VerificationRefusalsKeepThePendingSignIn) {
    // Without a pending sign-in, verify_mfa is refused as a credentials error.
    EXPECT_EQ(error_of([&] { client().verify_mfa("123"); })->key, "garmin.credentials");
    script.push(answer(200,
                       R"({"responseStatus":{"type":"MFA_REQUIRED"},)"
                       R"("customerMfaInfo":{"mfaLastMethodUsed":"sms"}})",
                       {{"Set-Cookie", "S=1"}}));
    ASSERT_TRUE(client().sign_in("u@x", "p", GarminRegion::International));
    EXPECT_EQ(client().pending()->mfa_method, "sms");
    EXPECT_EQ(error_of([&] { client().verify_mfa(" \r\n"); })->key, "garmin.credentials");
    struct Case {
        int status;
        std::string body;
        const char* key;
    };
    // Every verification refusal keeps the pending sign-in and its cookie, so the user can enter
    // the code again.
    const Case cases[] = {
        {409, R"({"responseStatus":{"type":"INVALID"}})", "garmin.mfaRejected"},
        {200, R"({"responseStatus":{"type":"SUCCESSFUL"},"serviceTicketId":""})",
         "garmin.mfaRejected"},
        {200, R"({"responseStatus":{"type":"CAPTCHA_REQUIRED"}})", "garmin.blocked"},
        {401, "{}", "garmin.credentials"},
        {400, "{}", "garmin.credentials"},
        {500, "{}", "garmin.failed"},
    };
    for (const Case& c : cases) {
        script.push(answer(c.status, c.body));
        const auto error = error_of([&] { client().verify_mfa("123456"); });
        EXPECT_EQ(error->key, c.key) << c.status;
        EXPECT_EQ(error->status, c.status);
        EXPECT_TRUE(client().pending()) << c.status;
        EXPECT_EQ(client().cookie_header("/mobile/api/mfa/verifyCode"), "S=1") << c.status;
    }
    // A failure after the code was accepted clears the jar; the pending sign-in stays.
    script.push(answer(200, R"({"responseStatus":{"type":"SUCCESSFUL"},"serviceTicketId":"ST"})"));
    script.push(answer(429, "{}"));
    EXPECT_EQ(error_of([&] { client().verify_mfa("123456"); })->key, "garmin.rateLimited");
    EXPECT_TRUE(client().pending());
    EXPECT_TRUE(client().cookies().empty());
    EXPECT_FALSE(client().is_connected());
}

TEST_F(GarminFlows, TicketExchangeTriesTheClientIds) {
    // Exchange tries the client ids in turn on 401, 400 or a 200 without a usable token. After the
    // fourth id also fails, the result is unsupported with the last status.
    script.push(answer(401, "{}"));
    script.push(answer(400, "{}"));
    script.push(answer(200, R"({"token_type":"none"})"));
    script.push(answer(401, "{}"));
    auto error =
        error_of([&] { client().exchange_service_ticket("ST", GarminRegion::International); });
    EXPECT_EQ(error->key, "garmin.unsupported");
    EXPECT_EQ(error->status, 401);
    ASSERT_EQ(script.requests().size(), 4u);
    EXPECT_EQ(header(script.requests()[3], "Authorization"),
              "Basic UEVMVFJPX0hVU0tBVllfUVVJQkVYX1pBVl9PVDo="); // "PELTRO_HUSKAVY_QUIBEX_ZAV_OT:"
    // A 429 stops the attempts at once: only one more request goes out.
    script.push(answer(429, "{}"));
    error = error_of([&] { client().exchange_service_ticket("ST", GarminRegion::International); });
    EXPECT_EQ(error->key, "garmin.rateLimited");
    EXPECT_EQ(script.requests().size(), 5u);
    // For China the second id succeeds with 201, and the session takes that id and the region.
    script.push(answer(401, "{}"));
    script.push(answer(201, token_answer("tok")));
    const GarminSession session = client().exchange_service_ticket("ST", GarminRegion::China);
    EXPECT_EQ(session.client_id, "PELTRO_HUSKAVY_QUIBEX_FYNWELZ_OT_6147W8");
    EXPECT_EQ(session.region, GarminRegion::China);
    EXPECT_EQ(session.access_token, "tok");
}

// A failed credential write leaves both the in-memory session and the stored one untouched, and
// disconnect fails the same way.
TEST_F(GarminFlows, AFailedStoreKeepsThePreviousSession) {
    connect();
    script.write_fails = true;
    script.push(answer(200, R"({"responseStatus":{"type":"SUCCESSFUL"},"serviceTicketId":"ST"})"));
    script.push(answer(200, token_answer("new-access")));
    script.push(answer(200, "[]"));
    EXPECT_EQ(error_of([&] { client().sign_in("u@x", "p", GarminRegion::International); })->key,
              "garmin.storageFailed");
    EXPECT_EQ(client().session()->access_token, "access-1");
    EXPECT_EQ(Json::parse(script.credentials()["garmin"])["accessToken"], "access-1");
    EXPECT_EQ(error_of([&] { client().disconnect(); })->key, "garmin.storageFailed");
    EXPECT_TRUE(client().is_connected());
    script.write_fails = false;
    const std::size_t sent = script.requests().size();
    // Disconnecting only deletes the stored credential. No request reaches the vendor.
    client().disconnect();
    EXPECT_FALSE(client().is_connected());
    EXPECT_EQ(script.credentials().count("garmin"), 0u);
    EXPECT_EQ(script.requests().size(), sent); // nothing goes to the vendor
}

TEST_F(GarminFlows, ListsRetryOnceAfterARejectedToken) {
    connect();
    // A 401 on the list triggers one refresh and one retry with the new bearer token, and
    // start/limit pass through to the query.
    script.push(answer(401, "{}"));
    script.push(answer(200, token_answer("access-2")));
    script.push(answer(200, R"([{"activityId":7}])"));
    const auto page = client().list_activities(20, 20);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].id, "7");
    EXPECT_EQ(header(script.requests()[2], "Authorization"), "Bearer access-2");
    EXPECT_NE(script.requests()[2].url.find("start=20&limit=20"), std::string::npos);

    // A second 401 after the refresh gives up with reconnect, yet the refreshed token stays
    // stored.
    script.push(answer(401, "{}"));
    script.push(answer(200, token_answer("access-3")));
    script.push(answer(401, "{}"));
    const auto error = error_of([&] { client().list_activities(0, 20); });
    EXPECT_EQ(error->key, "garmin.reconnect");
    EXPECT_EQ(error->status, 401);
    EXPECT_EQ(client().session()->access_token, "access-3"); // the refresh stays stored

    const std::size_t sent = script.requests().size();
    // Other statuses fail without a refresh. Limits of 0 and 1001 are refused before any request.
    script.push(answer(500, "{}"));
    EXPECT_EQ(error_of([&] { client().list_activities(0, 20); })->status, 500);
    EXPECT_EQ(script.requests().size(), sent + 1); // no refresh
    for (const std::uint64_t limit : {0ull, 1001ull}) {
        EXPECT_EQ(error_of([&] { client().list_activities(0, limit); })->key, "garmin.failed");
    }
    EXPECT_EQ(script.requests().size(), sent + 1);
}

// An answer over the limit says what was too large: the list, or the activity's file.
TEST_F(GarminFlows, ATooLargeListIsSaidToBeTheList) {
    connect();
    // A transport tooLarge error is renamed by the operation: listTooLarge for lists and
    // garmin.tooLarge for downloads. A list of about 2 MiB is refused the same way after it
    // arrives.
    script.push_error(Error("activity.tooLarge", 200));
    auto error = error_of([&] { client().list_activities(0, 20); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.listTooLarge");
    EXPECT_EQ(error->status, 200);
    script.push(answer(200, "[" + std::string(2097152, ' ') + "]"));
    EXPECT_EQ(error_of([&] { client().list_activities(0, 20); })->key, "activity.listTooLarge");
    script.push_error(Error("activity.tooLarge", 200));
    error = error_of([&] { client().download_activity("123"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "garmin.tooLarge");
}

TEST_F(GarminFlows, DueTokensAreRefreshedFirst) {
    // Expiry 30 seconds ahead lies inside the 60-second window, so the download is preceded by a
    // refresh.
    connect(kNow + 30);
    script.push(answer(200, token_answer("fresh", "refresh-2")));
    script.push(answer(200, "PK"));
    EXPECT_EQ(text(client().download_activity("123")), "PK");
    EXPECT_EQ(paths()[0], "/di-oauth2-service/oauth/token");
    EXPECT_EQ(header(script.requests()[1], "Authorization"), "Bearer fresh");
    // An activity id of 21 digits is refused without a request. A client without a session asks
    // for a reconnect.
    EXPECT_EQ(error_of([&] { client().download_activity(std::string(21, '1')); })->key,
              "garmin.failed");
    EXPECT_EQ(script.requests().size(), 2u);
    GarminClient signed_out(ScriptedRuntime().runtime());
    EXPECT_EQ(error_of([&] { signed_out.list_activities(0, 20); })->key, "garmin.reconnect");
    EXPECT_EQ(error_of([&] { signed_out.download_activity("1"); })->key, "garmin.reconnect");
}

TEST_F(GarminFlows, CancellationPassesUnchanged) {
    connect();
    // A cancelled runtime turns list, sign-in and disconnect into activity.cancelled, and nothing
    // is sent.
    script.cancelled = true;
    EXPECT_EQ(error_of([&] { client().list_activities(0, 20); })->key, "activity.cancelled");
    EXPECT_EQ(error_of([&] { client().sign_in("u@x", "p", GarminRegion::International); })->key,
              "activity.cancelled");
    EXPECT_EQ(error_of([&] { client().disconnect(); })->key, "activity.cancelled");
    EXPECT_TRUE(script.requests().empty());
}

} // namespace
