// The runtime's HTTPS exchange against a TLS server on 127.0.0.1; the product's host names are
// routed there through CONNECT_TO, so port 443 and the certificate's name check stay intact.

#include "activity_import/common/provider_hosts.h"
#include "activity_import/runtime/https_exchange.h"
#include "activity_import/runtime/runtime.h"
#include "tests/activity_import/memory_keys.h"
#include "tests/activity_import/scripted_runtime.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_test_server.h"

#include <gtest/gtest.h>

#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace vtc::activity;
using namespace std::chrono_literals;
using vtc::test::error_of;
using vtc::test::respond;
using vtc::test::TestCertificateAuthority;
using vtc::test::TlsTestServer;

// The three names the fixture's server answers for: the relay host, the sign-in host of the first
// Garmin entry and the API host of the second. Each is routed to the local server by name, so the
// certificate check still sees the real host.
const std::string kRelay = kCorosRelayHost;
const std::string kSso = kGarminEndpoints[0].sso_host;
const std::string kChinaApi = kGarminEndpoints[1].api_host;

// Builds a relay request with every other field at its Request default, so each test changes only
// the field it checks.
Request relay_request(std::string path = "/velotrace/coros/connection") {
    Request request;
    request.url = "https://" + kRelay + path;
    return request;
}

// Members are built in declaration order, not in initializer order. Because of that, temp, ca and
// server exist before the runtime's constructor reads them, and the runtime is destroyed first.
// The routing sends the three host names to the server and trusts ca.
class HttpsRuntime : public ::testing::Test {
protected:
    HttpsRuntime()
        : runtime(WindowsRuntime::Seams{
              temp.path(), std::make_shared<vtc::test::MemoryKeys>(),
              vtc::test::routing(ca, {server.connect_to(kRelay), server.connect_to(kSso),
                                      server.connect_to(kChinaApi)})}) {}

    // Runs one exchange through the runtime; a failed exchange throws Error.
    Response perform(const Request& request) { return runtime.runtime().http(request); }

    // Returns the Error an exchange threw, or an empty optional when the exchange returned.
    std::optional<Error> failure(const Request& request) {
        return error_of([&] { perform(request); });
    }

    vtc::test::TempDir temp;
    TestCertificateAuthority ca;
    TlsTestServer server{ca, {kRelay, kSso, kChinaApi}};
    WindowsRuntime runtime;
};

// Each case changes a valid relay request in exactly one way. A status of 0, an empty operation
// and a server that saw no request together show that the request checks refused it before any
// WinHTTP step.
TEST_F(HttpsRuntime, RequestChecksFailBeforeAnyConnection) {
    struct Case {
        const char* name;
        std::function<void(Request&)> change;
        const char* key;
    };
    const auto header = [](std::string name, std::string value) {
        return [=](Request& r) { r.headers.emplace_back(name, value); };
    };
    const auto url = [](std::string text) { return [=](Request& r) { r.url = text; }; };
    // 67108865 is 64 MiB + 1 (64 × 1048576 + 1), and 2097153 is 2 MiB + 1. The 32763-character
    // value with the name X-A and its ": " already makes 32768 characters.
    const Case cases[] = {
        {"limit 0", [](Request& r) { r.max_response_bytes = 0; }, "activity.tooLarge"},
        {"limit 64 MiB + 1", [](Request& r) { r.max_response_bytes = 67108865; },
         "activity.tooLarge"},
        {"body 2 MiB + 1", [](Request& r) { r.body.resize(2097153); }, "activity.tooLarge"},
        {"lower-case method", [](Request& r) { r.method = "get"; }, "activity.failed"},
        {"other method", [](Request& r) { r.method = "PUT"; }, "activity.failed"},
        {"timeout 0", [](Request& r) { r.timeout_seconds = 0; }, "activity.failed"},
        {"timeout 181", [](Request& r) { r.timeout_seconds = 181; }, "activity.failed"},
        {"65 headers",
         [](Request& r) {
             // 65 headers is one more than the 64 that AnExchangeAndWhatTravels sends
             // successfully.
             r.headers.assign(65, {"X-A", "1"});
         },
         "activity.failed"},
        {"Host", header("Host", "x"), "activity.failed"},
        {"content-length", header("content-length", "1"), "activity.failed"},
        {"CONNECTION", header("CONNECTION", "close"), "activity.failed"},
        {"Transfer-Encoding", header("Transfer-Encoding", "chunked"), "activity.failed"},
        {"underscore in a name", header("X_Y", "1"), "activity.failed"},
        {"space in a name", header("X Y", "1"), "activity.failed"},
        {"empty name", header("", "1"), "activity.failed"},
        {"line feed in a value", header("X-A", "a\nb"), "activity.failed"},
        {"header block over 32768", header("X-A", std::string(32763, 'v')), "activity.failed"},
        {"http scheme", url("http://" + kRelay + "/velotrace/coros"), "activity.failed"},
        {"port 444", url("https://" + kRelay + ":444/velotrace/coros"), "activity.failed"},
        {"user information", url("https://u@" + kRelay + "/velotrace/coros"), "activity.failed"},
        {"fragment", url("https://" + kRelay + "/velotrace/coros#x"), "activity.failed"},
        {"backslash", url("https://" + kRelay + "/velotrace/coros\\x"), "activity.failed"},
        {"space", url("https://" + kRelay + "/velotrace/coros x"), "activity.failed"},
        {"another host", url("https://example.invalid/velotrace/coros"), "activity.failed"},
        {"prefix continued", url("https://" + kRelay + "/velotrace/corosX"), "activity.failed"},
        {"shorter prefix", url("https://" + kRelay + "/velotrace/coro"), "activity.failed"},
        {"percent escape", url("https://" + kRelay + "/velotrace/coros/%61"), "activity.failed"},
        {"dot dot", url("https://" + kRelay + "/velotrace/coros/../x"), "activity.failed"},
        {"ends in dot", url("https://" + kRelay + "/velotrace/coros/a/."), "activity.failed"},
        {"ends in dot dot", url("https://" + kRelay + "/velotrace/coros/a/.."), "activity.failed"},
        {"dot segment", url("https://" + kRelay + "/velotrace/coros/./a"), "activity.failed"},
    };
    // A fresh request per case ensures that a refusal comes from the case's own change, never from
    // one left behind by an earlier case.
    for (const Case& c : cases) {
        Request request = relay_request();
        c.change(request);
        const auto error = failure(request);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->key, c.key) << c.name;
        EXPECT_EQ(error->status, 0) << c.name;
        EXPECT_EQ(error->operation, "") << c.name;
    }
    // Cancellation lasts past this call, so the next valid request is refused as cancelled and is
    // also never sent.
    runtime.cancel();
    EXPECT_EQ(failure(relay_request())->key, "activity.cancelled");
    // A count of zero covers all the cases above and the cancelled request as well.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HostAllowList, AHostEndingInAnAllowedNameIsRefusedBeforeAnyConnection) {
    // Anything glued in front of an allowed host, with or without a dot, names another host.
    // Every such name is routed to the local server with a certificate of its own, so an
    // exchange let through would show there as a connection and come back as an answer.
    std::vector<std::string> allowed = {kCorosRelayHost};
    // The allow list is the relay host plus the sign-in, token and API hosts of each Garmin entry.
    for (const GarminEndpoints& region : kGarminEndpoints) {
        allowed.insert(allowed.end(), {region.sso_host, region.token_host, region.api_host});
    }
    std::vector<std::string> glued;
    for (const std::string& host : allowed) {
        // Five names per allowed host. For example "x." makes a subdomain and "x" makes a longer
        // name that merely ends in the allowed one.
        for (const char* prefix : {"x", "x.", "evil-", "a.b.", "0"}) {
            glued.push_back(prefix + host);
        }
    }
    vtc::test::TempDir temp;
    TestCertificateAuthority ca;
    TlsTestServer server{ca, glued};
    std::vector<std::string> connect_to;
    for (const std::string& name : glued) {
        connect_to.push_back(server.connect_to(name));
    }
    WindowsRuntime runtime(WindowsRuntime::Seams{temp.path(),
                                                 std::make_shared<vtc::test::MemoryKeys>(),
                                                 vtc::test::routing(ca, connect_to)});
    for (const std::string& host : glued) {
        Request request;
        request.url = "https://" + host + "/velotrace/coros/connection";
        const auto error = error_of([&] { runtime.runtime().http(request); });
        // An exchange that returned was let through. The loop moves on so that the missing error
        // is never dereferenced.
        if (!error) {
            ADD_FAILURE() << host << " was reached";
            continue;
        }
        EXPECT_EQ(error->key, "activity.failed") << host;
        EXPECT_EQ(error->operation, "") << host; // refused by the checks, not by a step
        // The bare URL check throws on its own too, so the refusal lies in URL validation rather
        // than later in the exchange.
        EXPECT_THROW(validate_request_url(request.url), Error) << host;
    }
    // A connection count is stricter than a request count: not even a TLS handshake took place.
    EXPECT_EQ(server.connection_count(), 0u);
}

// The object name is the path plus its query. An empty path becomes "/" (as in "/?clientId=x"),
// and an explicit :443 disappears from it. A percent escape passes under the second API host,
// while the relay's "/%61" is refused in RequestChecksFailBeforeAnyConnection.
TEST(RequestUrl, HostsAndObjectNames) {
    const std::string relay = kRelay;
    struct Case {
        std::string url;
        std::wstring host;
        std::wstring object;
    };
    const Case cases[] = {
        {"https://" + relay + "/velotrace/coros", L"", L"/velotrace/coros"},
        {"https://" + relay + ":443/velotrace/coros/activities?start=20240101&end=20240130", L"",
         L"/velotrace/coros/activities?start=20240101&end=20240130"},
        {"https://" + kSso + "?clientId=x", L"", L"/?clientId=x"},
        {"https://" + kChinaApi + "/any/%2e%2e/path", L"", L"/any/%2e%2e/path"},
    };
    for (const Case& c : cases) {
        const RequestTarget target = validate_request_url(c.url);
        EXPECT_EQ(target.object_name, c.object) << c.url;
    }
    std::string upper = "https://" + relay + "/velotrace/coros";
    for (std::size_t i = 8; i < 8 + relay.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(upper[i]));
    }
    EXPECT_EQ(utf8_from_wide(validate_request_url(upper).host), relay);
}

// Response header values lose their leading and trailing spaces and tabs but keep inner runs of
// spaces, and an empty value survives. The two scripted headers arrive first, ahead of those the
// server adds itself. The request goes out with the runtime's User-Agent, without a Cookie, and
// with Content-Type spelled as given.
TEST_F(HttpsRuntime, AnExchangeAndWhatTravels) {
    server.push_response(respond(201, "answer")
                             .with_header("X-Spaced", " \t value with inner  space \t")
                             .with_header("X-Empty", ""));
    Request request = relay_request("/velotrace/coros/oauth/coros/start");
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"X-Token", "Bearer abc"}};
    request.body = {'{', '}'};
    const Response response = perform(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(vtc::test::text(response.body), "answer");
    ASSERT_GE(response.headers.size(), 3u);
    EXPECT_EQ(response.headers[0],
              (std::pair<std::string, std::string>("X-Spaced", "value with inner  space")));
    EXPECT_EQ(response.headers[1], (std::pair<std::string, std::string>("X-Empty", "")));

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/velotrace/coros/oauth/coros/start");
    EXPECT_EQ(sent[0].server_name, kRelay);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].header("User-Agent"), "Velotrace/1.0");
    EXPECT_FALSE(sent[0].header("Cookie"));
    bool content_type_as_given = false;
    for (const auto& [name, value] : sent[0].headers) {
        content_type_as_given = content_type_as_given || name == "Content-Type";
    }
    EXPECT_TRUE(content_type_as_given);

    server.push_response(respond(200, "gone"));
    Request removal = relay_request();
    removal.method = "DELETE";
    // 64 headers is the most a request may carry; the earlier case shows 65 refused.
    removal.headers.assign(64, {"X-Many", "1"});
    EXPECT_EQ(vtc::test::text(perform(removal).body), "gone");
    EXPECT_EQ(server.requests()[1].method, "DELETE");
}

// Redirects are not followed: the 301 is returned as is, and the Location on the sign-in host is
// never requested.
TEST_F(HttpsRuntime, RedirectsComeBackAsTheyAre) {
    server.push_response(respond(301).with_header("Location", "https://" + kSso + "/elsewhere"));
    const Response response = perform(relay_request());
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpsRuntime, ResponseLimits) {
    // Exactly the limit passes; one byte more is refused by its length before the body.
    server.push_response(respond(200, std::string(100000, 'b')));
    Request request = relay_request();
    request.max_response_bytes = 100000;
    EXPECT_EQ(perform(request).body.size(), 100000u);
    // With a Content-Length present, the oversized answer is refused from its header alone, so no
    // status is attached.
    server.push_response(respond(200, std::string(100001, 'b')));
    auto error = failure(request);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.tooLarge");
    EXPECT_EQ(error->status, 0);

    // Without a length the body is counted as it arrives; the error carries the status.
    server.push_response(respond(203, std::string(100001, 'b')).without_length());
    error = failure(request);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.tooLarge");
    EXPECT_EQ(error->status, 203);
    // Exactly the limit still passes when the body has no length.
    server.push_response(respond(200, std::string(100000, 'b')).without_length());
    EXPECT_EQ(perform(request).body.size(), 100000u);
    // A length that is not a number fails the exchange before its body is read.
    server.push_response(respond(200, "abc").with_header("Content-Length", "12a").without_length());
    error = failure(request);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.failed");
    EXPECT_EQ(error->operation, "");
    EXPECT_EQ(error->status, 0);

    TlsTestServer::Handler many_headers = [](const vtc::test::TestRequest&) {
        auto response = respond(200, "x");
        for (int i = 0; i < 255; ++i) { // with Content-Length and Connection: 257
            response.with_header("X-H" + std::to_string(i), "v");
        }
        return response;
    };
    // 255 added headers plus the server's two make 257, one over the most the runtime accepts.
    server.set_handler(many_headers);
    error = failure(relay_request());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.failed");
    EXPECT_EQ(error->operation, "");
    server.set_handler([](const vtc::test::TestRequest&) {
        auto response = respond(200, "x");
        for (int i = 0; i < 254; ++i) { // 256 in all
            response.with_header("X-H" + std::to_string(i), "v");
        }
        return response;
    });
    // 254 added plus the server's two make 256, and all of them reach the Response.
    EXPECT_EQ(perform(relay_request()).headers.size(), 256u);
}

// 12002 is WinHTTP's timeout error. A one-second step limit ends an exchange whose answer would
// otherwise take ten minutes.
TEST_F(HttpsRuntime, StepsTimeOutOnTheirOwn) {
    // The answer would come only after ten minutes: the step's own second ends the wait.
    server.push_response(respond(200, "late").delayed(600s));
    Request request = relay_request();
    request.timeout_seconds = 1;
    const auto error = failure(request);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.failed");
    EXPECT_EQ(error->native_code, 12002u);
    // The second is the waiting step's own: the wait for the answer, or the send itself when a
    // loaded machine takes longer than that to hear that the request went out.
    EXPECT_TRUE(error->operation == "winhttp.receive" || error->operation == "winhttp.send")
        << error->operation;
}

// The second runtime trusts only ca, while the impostor's certificate comes from another
// authority. The TLS handshake therefore fails inside the send, and 12175 is WinHTTP's
// secure-channel failure.
TEST_F(HttpsRuntime, AnUntrustedServerFailsTheSend) {
    TestCertificateAuthority stranger;
    TlsTestServer impostor(stranger, {kRelay});
    WindowsRuntime other(WindowsRuntime::Seams{
        temp.path(), nullptr, vtc::test::routing(ca, {impostor.connect_to(kRelay)})});
    const auto error = error_of([&] { other.runtime().http(relay_request()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.failed");
    EXPECT_EQ(error->operation, "winhttp.send");
    EXPECT_EQ(error->native_code, 12175u);
}

TEST_F(HttpsRuntime, CancelDuringARead) {
    // The answer stops partway through its body, so the exchange is left waiting in a read.
    server.push_response(respond(200, std::string(5000, 's')).stalled_after(100));
    auto pending = std::async(std::launch::async, [&] { return failure(relay_request()); });
    // The test waits until the server has the request, then gives the client another 100 ms to
    // reach its read before cancelling.
    while (server.request_count() == 0) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_THROW(runtime.reset(), Error); // the exchange holds the slot
    runtime.cancel();
    // The 60-second bound keeps the test from hanging if cancellation never reaches the read.
    ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
    const auto error = pending.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.cancelled");
    // The slot is free again, and reset ends the cancellation.
    runtime.reset();
    server.push_response(respond(200, "again"));
    EXPECT_EQ(vtc::test::text(perform(relay_request()).body), "again");
}

// The handler holds the first exchange open until the second has failed. The second must fail at
// once as activity.failed without being sent, and a server count of 1 proves it never left.
TEST_F(HttpsRuntime, OneExchangeAtATime) {
    // The first exchange is answered only once the second was refused.
    std::promise<void> refused;
    const std::shared_future<void> second_refused = refused.get_future().share();
    server.set_handler([second_refused](const vtc::test::TestRequest&) {
        // The bounded wait lets the handler return even when a failed assertion means set_value is
        // never reached.
        second_refused.wait_for(60s);
        return respond(200, "first");
    });
    auto first = std::async(std::launch::async, [&] { return perform(relay_request()); });
    while (server.request_count() == 0) {
        std::this_thread::sleep_for(5ms);
    }
    const auto error = failure(relay_request());
    refused.set_value();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.failed");
    EXPECT_EQ(vtc::test::text(first.get().body), "first");
    EXPECT_EQ(server.request_count(), 1u);
}

// A request with cancellable set to false is sent even though cancellation is already in force.
// The 300 ms delay keeps it in flight while the second cancel lands, and it still returns 200.
TEST_F(HttpsRuntime, TheUncancellableRequestStillLeaves) {
    runtime.cancel();
    server.push_response(respond(200, "{\"linked\":false}").delayed(300ms));
    Request revoke = relay_request();
    revoke.method = "DELETE";
    revoke.cancellable = false;
    revoke.timeout_seconds = 90;
    auto pending = std::async(std::launch::async, [&] { return perform(revoke); });
    while (server.request_count() == 0) {
        std::this_thread::sleep_for(5ms);
    }
    runtime.cancel(); // a second cancel does not reach it either
    EXPECT_EQ(pending.get().status, 200);
    // Cancellation persists for ordinary requests; only reset ends it.
    EXPECT_EQ(failure(relay_request())->key, "activity.cancelled");
}

TEST(RuntimeMembers, RandomHashClockAndText) {
    // random_bytes accepts 0 to 65536 bytes and refuses 65537.
    EXPECT_EQ(random_bytes(65536).size(), 65536u);
    EXPECT_TRUE(random_bytes(0).empty());
    EXPECT_EQ(error_of([] { random_bytes(65537); })->key, "activity.failed");
    const Bytes digest = sha256({});
    EXPECT_EQ(digest.size(), 32u);
    // SHA-256 of empty input starts with e3 and ends with 55.
    EXPECT_EQ(digest[0], 0xe3);
    EXPECT_EQ(digest[31], 0x55);
    // Hashing is refused above 64 MiB (67108865 bytes) as too large.
    EXPECT_EQ(error_of([] { sha256(Bytes(67108865)); })->key, "activity.tooLarge");
    const std::int64_t now = unix_now();
    EXPECT_GT(now, 1700000000);

    // U+00E9 takes two UTF-8 bytes and U+1F6B2 takes four, yet each is a single wchar_t here, so
    // wchar_t holds a whole code point.
    EXPECT_EQ(wide_from_utf8("a\xC3\xA9\xF0\x9F\x9A\xB2"), (std::wstring{L'a', 0xE9, 0x1F6B2}));
    EXPECT_EQ(utf8_from_wide(std::wstring{L'a', 0xE9, 0x1F6B2}), "a\xC3\xA9\xF0\x9F\x9A\xB2");
    // 0xC3 begins a two-byte sequence, but "(" is not a continuation byte, so decoding fails. A
    // lone surrogate (0xD800) likewise cannot be encoded.
    const auto decode = error_of([] { wide_from_utf8("\xC3("); });
    ASSERT_TRUE(decode);
    EXPECT_EQ(decode->operation, "utf8.decode");
    const auto encode =
        error_of([] { utf8_from_wide(std::wstring(1, static_cast<wchar_t>(0xD800))); });
    ASSERT_TRUE(encode);
    EXPECT_EQ(encode->operation, "utf8.encode");
}

TEST(ResponseHeaders, RawBlocks) {
    // The status line is skipped and lines after the empty line are ignored. Values are trimmed of
    // spaces and tabs but names are not. The wide character 0xE9 comes out as the UTF-8 bytes C3
    // A9.
    const auto parsed = parse_raw_response_headers(
        L"HTTP/1.1 200 OK\r\nName : \t v \r\nSet-Cookie: a=b; Path=/\r\nX-Latin: caf\xE9\r\n\r\n"
        L"Ignored: after the end\r\n");
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0].first, "Name "); // names are not trimmed
    EXPECT_EQ(parsed[0].second, "v");
    EXPECT_EQ(parsed[1].second, "a=b; Path=/");
    EXPECT_EQ(parsed[2].second, "caf\xC3\xA9");
    // A final line without its CRLF is dropped, so only A is returned.
    EXPECT_EQ(parse_raw_response_headers(L"HTTP/1.1 200 OK\r\nA: 1\r\nB: 2").size(), 1u);
    // Empty input, a status line alone or cut short, and a header line without a colon all fail.
    for (const wchar_t* bad : {L"", L"H", L"HTTP/1.1 200 OK", L"HTTP/1.1 200 OK\r\nno colon\r\n"}) {
        EXPECT_EQ(error_of([&] { parse_raw_response_headers(bad); })->key, "activity.failed")
            << static_cast<int>(std::wcslen(bad));
    }
    std::wstring block = L"HTTP/1.1 200 OK\r\n";
    // 256 header lines parse, while 257 fail, the same limit the exchange applies.
    for (int i = 0; i < 256; ++i) {
        block += L"X: y\r\n";
    }
    EXPECT_EQ(parse_raw_response_headers(block + L"\r\n").size(), 256u);
    EXPECT_TRUE(error_of([&] { parse_raw_response_headers(block + L"X: y\r\n\r\n"); }));
}

TEST(ResponseHeaders, ContentLength) {
    // The name is matched without regard to case ("Content-LENGTH"). The value must be plain
    // digits with no sign, and it cannot be empty. A value too large to hold counts as too large
    // rather than malformed, and leading zeros are allowed ("0007" fits a limit of 7).
    const auto check = [](std::string value, std::uint64_t limit) -> std::string {
        const auto error = error_of([&] {
            check_content_length({{"Content-LENGTH", value}}, limit);
        });
        return error ? error->key : "ok";
    };
    EXPECT_EQ(check("100", 100), "ok");
    EXPECT_EQ(check("101", 100), "activity.tooLarge");
    EXPECT_EQ(check("12a", 1000), "activity.failed");
    EXPECT_EQ(check("", 1000), "activity.failed");
    EXPECT_EQ(check("+5", 1000), "activity.failed");
    EXPECT_EQ(check("99999999999999999999999999", 67108864), "activity.tooLarge");
    EXPECT_EQ(check("8", 7), "activity.tooLarge");
    EXPECT_EQ(check("0007", 7), "ok");
}

// An exchange is over when it returns: processes that end right after a failed one leave nothing
// of it in the HTTP layer (the sanitizer builds' leak checker would report it at exit).
TEST(HttpsExchangeEnd, NothingOfAnExchangeOutlivesIt) {
    // Runs the exchange_exit_child program, which exits 0 only when its exchange failed in
    // winhttp.send. It exits 3 for any other Error and 4 when the exchange returned.
    std::string program = VTC_EXCHANGE_EXIT_CHILD;
    char* argv[] = {program.data(), nullptr};
    for (int run = 0; run < 10; ++run) {
        pid_t pid = 0;
        // The child inherits this process's environment unchanged.
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WIFEXITED is false when the child ended by a signal. That case fails the run just as a
        // nonzero status would.
        ASSERT_TRUE(WIFEXITED(status)) << "run " << run;
        ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run;
    }
}

} // namespace
