// The COROS client through a scripted runtime: PKCE with the relay, the callback checks, the
// activity list rules, the FIT download and the status mapping.

#include "activity_import/common/provider_hosts.h"
#include "activity_import/coros/client.h"
#include "tests/activity_import/scripted_runtime.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc::activity;
using vtc::test::answer;
using vtc::test::error_of;
using vtc::test::header;
using vtc::test::ScriptedRuntime;
using vtc::test::text;

// RFC 7636, appendix B: these 32 bytes give this verifier and this S256 challenge.
const std::vector<std::uint8_t> kRfcBytes = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                             125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                             191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
// These are the verifier and S256 challenge that kRfcBytes yields. The fixture's random source
// hands out kRfcBytes, so AuthorizationWithPkce expects the client's verifier to equal kVerifier
// and its start request to carry kChallenge.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Both are 43 characters. StoredTokens and the refused start answers show that 42 and 44
// characters are turned away.
const std::string kRequestId(43, 'R');
const std::string kToken(43, 'T');

// Builds an authorization page on the first allowed host. The state value is placed as it stands,
// so a caller can pass it escaped ("cr%3Avtc%3A...") or raw.
std::string authorize_url(const std::string& state_value) {
    return std::string("https://") + kCorosAuthorizeHosts[0] + kCorosAuthorizePath +
           "?client_id=x&state=" + state_value + "&redirect_uri=https%3A%2F%2Frelay";
}

// Gives the relay's answer to the start request: requestId (43 'R' unless another is given) and an
// authorization URL that carries state_value.
std::string start_answer(const std::string& state_value, const std::string& request = kRequestId) {
    return Json{{"requestId", request}, {"authorizationURL", authorize_url(state_value)}}.dump();
}

// Puts the callback base and '?' before the query, so each case varies only the query.
std::string callback(const std::string& query) {
    return std::string(kCorosCallbackBase) + "?" + query;
}

// Gives one listed activity with a single part. `extra` is inserted before the closing brace to
// add or repeat fields, e.g. activity("a", R"(,"unknown":1)").
std::string activity(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id +
           R"(","name":"Run","mode":8,"subMode":1,"startTime":1709280900.7,)"
           R"("distance":5000,"duration":1500,"parts":[{"index":0,"mode":8,"distance":5000,)"
           R"("duration":1500}])" +
           extra + "}";
}

// Each test gets a fresh ScriptedRuntime. The client is built on first use, so a test can set the
// stored credentials first, and client_.reset() makes the next client() read them again.
class CorosFlows : public ::testing::Test {
protected:
    // With this fill, every random draw gives kRfcBytes, which is why the verifier and the state
    // both come out as kVerifier.
    CorosFlows() { script.random_fill = kRfcBytes; }

    // The client is built on first use from the scripted runtime. Whatever script.credentials()
    // holds at that moment decides is_connected().
    CorosClient& client() {
        if (!client_) {
            client_.emplace(script.runtime());
        }
        return *client_;
    }
    // The client must not be built yet, or must have been reset, because the token is read when
    // client() first constructs it.
    void connect() {
        script.credentials()["coros"] = kToken;
        ASSERT_TRUE(client().is_connected());
    }
    // Queues a well-formed start answer whose state is the escaped "cr:vtc:" prefix plus
    // kVerifier, the state the client draws. Returns the pending authorization.
    CorosPendingAuthorization begin() {
        script.push(answer(200, start_answer("cr%3Avtc%3A" + kVerifier)));
        return client().begin_authorization();
    }

    ScriptedRuntime script;
    std::optional<CorosClient> client_;
};

TEST_F(CorosFlows, StoredTokens) {
    // A 42-character token, a 43-character token with '+' and a 44-character token are each
    // refused at construction with coros.reconnect.
    const std::pair<std::string, const char*> cases[] = {
        {std::string(42, 'a'), "coros.reconnect"},
        {std::string(42, 'a') + "+", "coros.reconnect"},
        {std::string(44, 'a'), "coros.reconnect"},
    };
    for (const auto& [stored, key] : cases) {
        ScriptedRuntime fresh;
        fresh.credentials()["coros"] = stored;
        EXPECT_EQ(error_of([&] { CorosClient c(fresh.runtime()); })->key, key);
    }
    // A credential read that throws, and a default Runtime with no functions set, both surface as
    // coros.storageFailed rather than as the thrown key.
    ScriptedRuntime failing;
    Runtime broken = failing.runtime();
    broken.read_credential = [](const std::string&) -> std::string {
        throw Error("activity.cancelled");
    };
    EXPECT_EQ(error_of([&] { CorosClient c(broken); })->key, "coros.storageFailed");
    EXPECT_EQ(error_of([] { CorosClient c(Runtime{}); })->key, "coros.storageFailed");
    // The fixture's store is empty at this point, so the client is not connected. Resetting it and
    // storing kToken then connects it.
    EXPECT_FALSE(client().is_connected());
    client_.reset();
    connect();
    EXPECT_EQ(client().session_token(), kToken);
}

TEST_F(CorosFlows, AuthorizationWithPkce) {
    const CorosPendingAuthorization pending = begin();
    EXPECT_EQ(pending.verifier, kVerifier);
    EXPECT_EQ(pending.state, kVerifier); // the scripted random source repeats itself
    EXPECT_EQ(pending.requestId, kRequestId);
    EXPECT_EQ(pending, client().pending());
    // The first request is the start: a JSON POST to the relay with no Authorization header,
    // carrying the challenge and the state. It has a 20 second timeout and a 2 MiB (2097152 byte)
    // answer limit.
    const Request& start = script.requests().at(0);
    EXPECT_EQ(start.method, "POST");
    EXPECT_EQ(start.url,
              "https://" + std::string(kCorosRelayHost) + "/velotrace/coros/oauth/coros/start");
    EXPECT_EQ(text(start.body),
              R"({"app":"vtc","challenge":")" + kChallenge + R"(","state":")" + kVerifier + "\"}");
    EXPECT_EQ(header(start, "Content-Type"), "application/json");
    EXPECT_FALSE(header(start, "Authorization"));
    EXPECT_EQ(start.timeout_seconds, 20);
    EXPECT_EQ(start.max_response_bytes, 2097152u);

    // Completing consumes two answers, in this order: the relay's session token for the request id
    // and verifier, then a connection check that reports linked.
    script.push(answer(200, Json{{"sessionToken", kToken}}.dump()));
    script.push(answer(200, R"({"linked":true})"));
    // The trailing "&extra=" shows that an extra pair with an empty value is accepted.
    client().complete_authorization(
        callback("requestId=" + kRequestId + "&state=" + kVerifier + "&extra="), pending);
    EXPECT_TRUE(client().is_connected());
    EXPECT_EQ(script.credentials()["coros"], kToken);
    // A completed sign-in clears the pending authorization.
    EXPECT_EQ(client().pending(), CorosPendingAuthorization());
    const Request& complete = script.requests().at(1);
    EXPECT_EQ(text(complete.body),
              R"({"requestId":")" + kRequestId + R"(","verifier":")" + kVerifier + "\"}");
    // The check is the first request that carries the new token as a bearer header.
    const Request& check = script.requests().at(2);
    EXPECT_EQ(check.method, "GET");
    EXPECT_EQ(check.url, "https://" + std::string(kCorosRelayHost) + "/velotrace/coros/connection");
    EXPECT_EQ(header(check, "Authorization"), "Bearer " + kToken);
    // Once connected, a new sign-in is refused until the client disconnects.
    EXPECT_EQ(error_of([&] { client().begin_authorization(); })->key, "coros.disconnectFirst");
}

TEST_F(CorosFlows, RelayAnswersToTheStartThatAreRefused) {
    const std::string good_state = "cr%3Avtc%3A" + kVerifier;
    const std::string other_host =
        "https://example.invalid" + std::string(kCorosAuthorizePath) + "?state=" + good_state;
    // Cases in order: a 44-character request id, a request id containing '+', an authorization URL
    // on another host, a state without the "cr:vtc:" prefix, a state one character too long, a
    // doubled state parameter, an object with a repeated requestId and no URL, and a body that is
    // not an object.
    const std::string answers[] = {
        start_answer(good_state, std::string(44, 'R')),
        start_answer(good_state, std::string(42, 'R') + "+"),
        Json{{"requestId", kRequestId}, {"authorizationURL", other_host}}.dump(),
        start_answer(kVerifier),
        start_answer("cr:vtc:" + kVerifier + "x"),
        start_answer(good_state + "&state=" + good_state),
        R"({"requestId":")" + kRequestId + R"(","requestId":")" + kRequestId + "\"}",
        "[]",
    };
    // Each refusal leaves no pending authorization behind, so a refused start cannot be completed
    // later.
    for (const std::string& body : answers) {
        script.push(answer(200, body));
        const auto error = error_of([&] { client().begin_authorization(); });
        ASSERT_TRUE(error) << body;
        EXPECT_EQ(error->key, "coros.failed") << body;
        EXPECT_EQ(client().pending(), CorosPendingAuthorization()) << body;
    }
    script.push(answer(200, start_answer("cr:vtc:" + kVerifier)));
    EXPECT_EQ(client().begin_authorization().state, kVerifier); // a raw ':' is fine too
    // A random source that gives 31 bytes instead of 32 makes begin_authorization fail with
    // coros.failed.
    Runtime no_random = script.runtime();
    no_random.random_bytes = [](std::size_t) { return Bytes(31); };
    EXPECT_EQ(error_of([&] { CorosClient(no_random).begin_authorization(); })->key, "coros.failed");
}

TEST_F(CorosFlows, CallbacksThatAreRefused) {
    const CorosPendingAuthorization pending = begin();
    const std::string id = "requestId=" + kRequestId;
    const std::string state = "state=" + kVerifier;
    // Cases in order: a repeated state, a trailing '&', a non-hex escape, escapes for a line feed
    // and a backslash, a truncated escape, a request id other than the pending one, no state, a
    // fragment, and an upper-case scheme. Then each error value follows with the key it maps to;
    // an unknown value falls back to coros.failed.
    const std::pair<std::string, const char*> cases[] = {
        {callback(state + "&" + state + "&" + id), "coros.invalidCallback"},
        {callback(state + "&" + id + "&"), "coros.invalidCallback"},
        {callback(state + "&" + id + "&x=%zz"), "coros.invalidCallback"},
        {callback(state + "&" + id + "&x=%0A"), "coros.invalidCallback"},
        {callback(state + "&" + id + "&x=%5C"), "coros.invalidCallback"},
        {callback(state + "&" + id + "&x=%4"), "coros.invalidCallback"},
        {callback(state + "&requestId=" + std::string(43, 'Q')), "coros.invalidCallback"},
        {callback(id), "coros.invalidCallback"},
        {callback(state + "&" + id + "#f"), "coros.invalidCallback"},
        {"VTC-COROS://oauth/coros?" + state + "&" + id, "coros.invalidCallback"},
        {callback(state + "&" + id + "&error=denied"), "coros.denied"},
        {callback(state + "&" + id + "&error=permission_denied"), "coros.permissionDenied"},
        {callback(state + "&" + id + "&error=rate_limited"), "coros.rateLimited"},
        {callback(state + "&" + id + "&error=reconnect"), "coros.reconnect"},
        {callback(state + "&" + id + "&error=xyz"), "coros.failed"},
    };
    for (const auto& [url, key] : cases) {
        const auto error = error_of([&] { client().complete_authorization(url, pending); });
        ASSERT_TRUE(error) << url;
        EXPECT_EQ(error->key, key) << url;
        // Status 0 shows the callback was refused locally, with no HTTP answer behind the error.
        EXPECT_EQ(error->status, 0) << url;
    }
    // The pending authorization passed in must equal the client's own. Changing only its URL is
    // enough to refuse the callback.
    CorosPendingAuthorization other = pending;
    other.authorizationURL += "&x";
    EXPECT_EQ(
        error_of([&] { client().complete_authorization(callback(state + "&" + id), other); })->key,
        "coros.invalidCallback");
    EXPECT_EQ(script.requests().size(), 1u); // only the start went out
    EXPECT_EQ(client().pending(), pending);  // kept after a failure
}

// The hand-off and the client read a callback by one rule: what the hand-off would refuse to
// pass on, the client refuses to complete. Each of these was once passed over by the client,
// whose own reading let a piece go without '=' and let %XX give a space, a quote, '#', '<' or a
// byte above 0x7E, and let '"', '\'', '<' and '>' stand as they are.
TEST_F(CorosFlows, TheClientReadsTheCallbackAsTheHandOffDoes) {
    // The bare pair passes the shared reader, so each refusal below comes from the appended extra
    // alone.
    const CorosPendingAuthorization pending = begin();
    const std::string pair = "state=" + kVerifier + "&requestId=" + kRequestId;
    ASSERT_TRUE(coros_callback_state(callback(pair)).has_value());
    for (const std::string extra : {"&flag", "&note=a%20b", "&x=%22", "&x=%23", "&x=%3C", "&x=%27",
                                    "&x=%C3%A9", "&x=\"q\"", "&x='", "&x=<b>"}) {
        const std::string url = callback(pair + extra);
        EXPECT_FALSE(coros_callback_state(url).has_value()) << url;
        const auto error = error_of([&] { client().complete_authorization(url, pending); });
        ASSERT_TRUE(error) << url;
        EXPECT_EQ(error->key, "coros.invalidCallback") << url;
    }
    EXPECT_EQ(script.requests().size(), 1u); // only the start went out
}

TEST_F(CorosFlows, CancelledAfterTheTokenRevokesIt) {
    const CorosPendingAuthorization pending = begin();
    // This handler answers by URL instead of from a queue. The complete request sets
    // script.cancelled while returning a token, and every other request, the revoke included, gets
    // linked false.
    script.set_handler([&](const Request& request) {
        if (request.url.ends_with("oauth/coros/complete")) {
            script.cancelled = true; // the user cancels while the relay answers
            return answer(200, Json{{"sessionToken", kToken}}.dump());
        }
        return answer(200, R"({"linked":false})");
    });
    const auto error = error_of([&] {
        client().complete_authorization(callback("state=" + kVerifier + "&requestId=" + kRequestId),
                                        pending);
    });
    EXPECT_EQ(error->key, "activity.cancelled");
    // Three requests go out: the start, the complete, and a DELETE that revokes the token just
    // issued. No connection check is sent. The revoke is not cancellable, so it goes out although
    // cancelled is already set.
    ASSERT_EQ(script.requests().size(), 3u);
    const Request& revoke = script.requests()[2];
    EXPECT_EQ(revoke.method, "DELETE");
    EXPECT_FALSE(revoke.cancellable);
    EXPECT_EQ(header(revoke, "Authorization"), "Bearer " + kToken);
    EXPECT_FALSE(client().is_connected());
    EXPECT_EQ(script.credentials().count("coros"), 0u);
}

TEST_F(CorosFlows, AFailedStoreRevokesTheNewConnection) {
    const CorosPendingAuthorization pending = begin();
    // The token arrives but storing it fails. The client then revokes the session with a DELETE,
    // stays disconnected and reports coros.storageFailed.
    script.write_fails = true;
    script.push(answer(200, Json{{"sessionToken", kToken}}.dump()));
    script.push(answer(200, R"({"linked":false})"));
    EXPECT_EQ(error_of([&] {
                  client().complete_authorization(
                      callback("state=" + kVerifier + "&requestId=" + kRequestId), pending);
              })->key,
              "coros.storageFailed");
    EXPECT_EQ(script.requests().back().method, "DELETE");
    EXPECT_FALSE(client().is_connected());
}

TEST_F(CorosFlows, ActivityLists) {
    connect();
    // The third entry repeats id "a" and adds an unknown field. The list still has two entries in
    // first-seen order, and the unknown field does not make the answer refused.
    script.push(answer(200, R"({"activities":[)" + activity("a") + "," + activity("b") + "," +
                                activity("a", R"(,"unknown":1)") + "]}"));
    const auto list = client().list_activities("20240101", "20240130");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "a");
    // startTime 1709280900.7 becomes 1709280900; the fraction is dropped.
    EXPECT_EQ(list[0].start, 1709280900);
    EXPECT_EQ(list[0].mode, 8);
    EXPECT_EQ(list[0].subMode, 1);
    ASSERT_EQ(list[0].parts.size(), 1u);
    EXPECT_EQ(list[0].parts[0].distance, 5000);
    EXPECT_EQ(list[1].id, "b");
    // The range goes out as the start and end query parameters on the activities path.
    EXPECT_EQ(script.requests()[0].url,
              "https://" + std::string(kCorosRelayHost) +
                  "/velotrace/coros/activities?start=20240101&end=20240130");

    // Builds 10001 activities, a list that is refused.
    std::string many = R"({"activities":[)";
    for (int i = 0; i < 10001; ++i) {
        many += (i ? "," : "") + activity(std::to_string(i));
    }
    // Builds one activity with 129 parts, which is refused.
    std::string parts = R"({"activities":[{"id":"p","name":"","mode":1,"subMode":1,)"
                        R"("startTime":0,"distance":0,"duration":0,"parts":[)";
    for (int i = 0; i < 129; ++i) {
        parts += std::string(i ? "," : "") + R"({"index":1,"mode":1,"distance":1,"duration":1})";
    }
    // Refused, in order: too many activities; too many parts; mode written as 1.0; mode
    // 2147483648, one past the int32 maximum; distance -1; empty id; part index -1; start time
    // 9223372036854775808, one past the int64 maximum; a repeated activities key; 65 nested
    // arrays, which make 66 containers with the outer object; activities as an object; and no
    // activities key. Each replace length (8, 15, 9, 12) is the length of the text it matches.
    const std::string refused[] = {
        many + "]}",
        parts + "]}]}",
        R"({"activities":[)" + activity("m", R"(,"mode":1.0)") + "]}",
        R"({"activities":[)" +
            activity("x").replace(activity("x").find("\"mode\":8"), 8, "\"mode\":2147483648") +
            "]}",
        R"({"activities":[)" +
            activity("x").replace(activity("x").find("\"distance\":5000"), 15, "\"distance\":-1") +
            "]}",
        R"({"activities":[)" + activity("") + "]}",
        R"({"activities":[)" +
            activity("x").replace(activity("x").find("\"index\":0"), 9, "\"index\":-1") + "]}",
        R"({"activities":[)" +
            activity("x").replace(activity("x").find("1709280900.7"), 12, "9223372036854775808") +
            "]}",
        R"({"activities":[],"activities":[]})",
        R"({"activities":)" + std::string(65, '[') + std::string(65, ']') + "}",
        R"({"activities":{}})",
        R"({"other":[]})",
    };
    // substr(0, 80) keeps the failure message short for the 10001-activity body.
    for (const std::string& body : refused) {
        script.push(answer(200, body));
        const auto error = error_of([&] { client().list_activities("20240101", "20240130"); });
        ASSERT_TRUE(error) << body.substr(0, 80);
        EXPECT_EQ(error->key, "coros.failed") << body.substr(0, 80);
    }
    // 64 nested arrays inside the object (65 containers) pass the depth rule.
    script.push(answer(200, R"({"activities":[],"x":)" + std::string(64, '[') +
                                std::string(64, ']') + "}"));
    // Deep arrays under an unknown key are accepted while they stay within the depth rule, and an
    // empty list is a valid answer.
    EXPECT_TRUE(client().list_activities("20240101", "20240130").empty());

    // Dates are checked before any request. February 30, an end before the start and a seven-digit
    // day each fail without sending anything.
    const std::size_t sent = script.requests().size();
    for (const auto& [first, last] : {std::pair<std::string, std::string>{"20240230", "20240301"},
                                      {"20240301", "20240201"},
                                      {"2024031", "20240401"}}) {
        EXPECT_EQ(error_of([&] { client().list_activities(first, last); })->key, "coros.failed");
    }
    EXPECT_EQ(script.requests().size(), sent);
}

// An answer over the runtime's limit says what was too large: the list, or the FIT file.
TEST_F(CorosFlows, ATooLargeListIsSaidToBeTheList) {
    connect();
    // For a list, the runtime's activity.tooLarge becomes activity.listTooLarge and keeps its
    // status. The same error from download_fit passes through unchanged.
    script.push_error(Error("activity.tooLarge", 200));
    const auto error = error_of([&] { client().list_activities("20240101", "20240130"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.listTooLarge");
    EXPECT_EQ(error->status, 200);
    ActivitySummary summary;
    summary.id = "a";
    script.push_error(Error("activity.tooLarge", 200));
    EXPECT_EQ(error_of([&] { client().download_fit(summary, 0); })->key, "activity.tooLarge");
}

TEST_F(CorosFlows, FitDownloads) {
    connect();
    ActivitySummary summary;
    summary.id = "act-1";
    summary.mode = 8;
    summary.subMode = 3;
    // A 12-byte answer is accepted as a FIT file; its first 11 bytes alone are refused further
    // down as coros.invalidFit.
    const std::string fit("\x0c\x10\x00\x00\x00\x00\x00\x00.FIT", 12);
    script.push(answer(200, fit));
    EXPECT_EQ(text(client().download_fit(summary, 2)), fit);
    const Request& sent = script.requests()[0];
    // The body holds the summary's id, mode and subMode with the part number, keys in alphabetical
    // order.
    EXPECT_EQ(text(sent.body), R"({"id":"act-1","mode":8,"part":2,"subMode":3})");
    EXPECT_EQ(sent.timeout_seconds, 90);
    // Downloads get 90 seconds and a 64 MiB (67108864 byte) limit, against 20 seconds and 2 MiB
    // for the start.
    EXPECT_EQ(sent.max_response_bytes, 67108864u);
    // A JSON error body sent with status 200 is not a FIT file: coros.invalidFit keeps the 200.
    script.push(answer(200, R"({"error":"no"})"));
    auto error = error_of([&] { client().download_fit(summary, 0); });
    EXPECT_EQ(error->key, "coros.invalidFit");
    EXPECT_EQ(error->status, 200);
    script.push(answer(200, fit.substr(0, 11)));
    EXPECT_EQ(error_of([&] { client().download_fit(summary, 0); })->key, "coros.invalidFit");
    // For downloads, 404 and 413 have their own keys; StatusMapping shows the same codes give
    // coros.failed for a list.
    const std::pair<int, const char*> statuses[] = {
        {404, "coros.fitUnavailable"}, {413, "coros.fitTooLarge"}, {409, "coros.reconnect"}};
    for (const auto& [status, key] : statuses) {
        script.push(answer(status));
        error = error_of([&] { client().download_fit(summary, 0); });
        EXPECT_EQ(error->key, key);
        EXPECT_EQ(error->status, status);
    }
    // A negative part and an empty id are refused before any request goes out.
    const std::size_t sent_count = script.requests().size();
    EXPECT_EQ(error_of([&] { client().download_fit(summary, -1); })->key, "coros.failed");
    summary.id.clear();
    EXPECT_EQ(error_of([&] { client().download_fit(summary, 0); })->key, "coros.failed");
    EXPECT_EQ(script.requests().size(), sent_count);
}

TEST_F(CorosFlows, StatusMapping) {
    connect();
    // Maps HTTP statuses for a list request. Each error keeps the HTTP status it came from.
    const std::pair<int, const char*> cases[] = {
        {401, "coros.reconnect"}, {409, "coros.reconnect"}, {403, "coros.permissionDenied"},
        {404, "coros.failed"},    {413, "coros.failed"},    {429, "coros.rateLimited"},
        {204, "coros.failed"},    {500, "coros.failed"},
    };
    for (const auto& [status, key] : cases) {
        script.push(answer(status, "{}"));
        const auto error = error_of([&] { client().list_activities("20240101", "20240102"); });
        EXPECT_EQ(error->key, key) << status;
        EXPECT_EQ(error->status, status);
    }
    // A transport error from the runtime passes through with its key and operation unchanged.
    script.push_error(Error("activity.failed", "winhttp.send", 12029));
    const auto passed = error_of([&] { client().check_connection(); });
    EXPECT_EQ(passed->key, "activity.failed");
    EXPECT_EQ(passed->operation, "winhttp.send");
    // linked must be a JSON boolean; the string "yes" is refused.
    script.push(answer(200, R"({"linked":"yes"})"));
    EXPECT_EQ(error_of([&] { client().check_connection(); })->key, "coros.failed");
}

TEST_F(CorosFlows, Disconnecting) {
    client().disconnect(); // not connected: nothing at all
    EXPECT_TRUE(script.requests().empty());
    client_.reset();
    connect();
    // When the store fails, disconnect reports coros.storageFailed and the client stays connected.
    script.write_fails = true;
    script.push(answer(200, R"({"linked":false})"));
    EXPECT_EQ(error_of([&] { client().disconnect(); })->key, "coros.storageFailed");
    EXPECT_TRUE(client().is_connected());
    script.write_fails = false;
    script.push(answer(200, R"({"linked":false})"));
    client().disconnect();
    EXPECT_FALSE(client().is_connected());
    EXPECT_EQ(script.credentials().count("coros"), 0u);
    EXPECT_EQ(script.requests().back().method, "DELETE");
    // A disconnect asked for by the user is cancellable, unlike the revoke after a cancelled
    // sign-in.
    EXPECT_TRUE(script.requests().back().cancellable);
}

TEST(CorosText, DaysQueriesAndEncodings) {
    // Days are eight digits, year then month then day, with Gregorian leap years: 2000 and 2024
    // have February 29, while 1900 and 2023 do not. Year 0000, month 13, day 00 and other lengths
    // are refused.
    for (const char* day : {"20000229", "20240229", "20241231", "00010101"}) {
        EXPECT_TRUE(is_valid_day(day)) << day;
    }
    for (const char* day : {"19000229", "20230229", "20240230", "00000101", "20241301", "20240100",
                            "2024010", "2024-1-1", "202401011"}) {
        EXPECT_FALSE(is_valid_day(day)) << day;
    }
    const std::string page =
        std::string("https://") + kCorosAuthorizeHosts[0] + kCorosAuthorizePath + "?";
    // On the authorize page, escapes decode in either case and '+' stays a plus. A UTF-8 pair
    // decodes to its raw bytes, and %20 gives a space, which the callback rule refuses.
    EXPECT_EQ(parse_authorize_url(page + "a=a%2Db%2d+c&b=%C3%A9&c=%20"),
              (QueryPairs{{"a", "a-b-+c"}, {"b", "\xC3\xA9"}, {"c", " "}}));
    // Refused: a lone or short '%', a non-hex digit, and escapes for DEL, backslash, NUL and line
    // feed.
    for (const char* bad : {"%", "%2", "%G1", "%7F", "%5c", "%00", "%0A"}) {
        EXPECT_EQ(error_of([&] { parse_authorize_url(page + "x=" + bad); })->key, "coros.failed")
            << bad;
    }
    // state plus k1 to k63 makes 64 pairs, which pass; a 65th pair is refused.
    std::string pieces = page + "state=x";
    for (int i = 1; i < 64; ++i) {
        pieces += "&k" + std::to_string(i) + "=v";
    }
    EXPECT_EQ(parse_authorize_url(pieces).size(), 64u);
    EXPECT_EQ(error_of([&] { parse_authorize_url(pieces + "&k64=v"); })->key, "coros.failed");
    EXPECT_TRUE(parse_authorize_url(page).empty());
    // On the authorize page a piece without '=' reads as an empty value, which the callback rule
    // refuses.
    EXPECT_EQ(parse_authorize_url(page + "a&b="), (QueryPairs{{"a", ""}, {"b", ""}}));
    // Refused: an empty key, a trailing '&', a fragment, no '?', a callback URL in place of an
    // authorize page, and a URL of 8194 characters, that is 8192 plus "=1".
    for (const std::string& bad :
         {page + "=v", page + "a=1&", page + "a=1#f", page.substr(0, page.size() - 1),
          callback("state=x"), page + std::string(8192 - page.size(), 'a') + "=1"}) {
        EXPECT_EQ(error_of([&] { parse_authorize_url(bad); })->key, "coros.failed") << bad;
    }
    // The second allowed host is accepted as well.
    const std::string test_page =
        std::string("https://") + kCorosAuthorizeHosts[1] + kCorosAuthorizePath + "?state=x";
    EXPECT_EQ(parse_authorize_url(test_page).at("state"), "x");
    // kVerifier, 43 base64url characters, passes as a session token; 42 characters with '='
    // appended does not.
    EXPECT_TRUE(is_session_token(kVerifier));
    EXPECT_FALSE(is_session_token(kVerifier.substr(1) + "="));
}

} // namespace
