// The client and the manifest transport against a real TLS server on 127.0.0.1; the configured
// host names are routed to it through CONNECT_TO, so port 443 and the name check stay intact.

#include "net/api_route.h"
#include "net/hosts.h"
#include "net/http_backend.h"
#include "net/http_client.h"
#include "net/update_transport.h"
#include "tests/net/fake_backend.h"
#include "tests/net/manifest_text.h"
#include "tests/support/tls_test_server.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace vtc::windows_http;
using namespace std::chrono_literals;
using vtc::test::respond;
using vtc::test::ResultBox;
using vtc::test::TestCertificateAuthority;
using vtc::test::TlsTestServer;

// The name the test server's certificate is issued for and the client is configured with; the
// routing redirects only the connection, so the name check still runs against this host.
constexpr char kHost[] = "api.example.invalid";

// Creates a client on the real WinHTTP backend with the given overrides, so its requests reach a
// loopback server while the config keeps the public host name.
std::unique_ptr<Client> routed_client(const vtc::platform::WinHttpTransportOverrides& overrides,
                                      std::wstring host = L"api.example.invalid") {
    auto config = vtc::test::test_config(std::move(host));
    return Client::create_with_backend(config, create_winhttp_backend(&overrides));
}

// Copies the body bytes into a string for comparisons and readable failure output.
std::string text(const Result& result) {
    return {result.body.begin(), result.body.end()};
}

// Members are built in declaration order: the CA first, then a server whose certificate it issues,
// then a client whose routing trusts that CA and points kHost at that server. TearDown requires
// each test to leave the client able to shut down within 60 s.
class TlsClientTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(client->shutdown(60000)); }

    // Requires the request to be accepted and blocks until the callback delivers a result; if none
    // arrives, an empty Result is returned so the failed expectation is reported instead of
    // dereferencing nothing.
    Result run(Request request) {
        ResultBox box;
        auto started = client->start(std::move(request), box.callback());
        EXPECT_EQ(started.status, StartStatus::Started);
        auto result = box.wait();
        EXPECT_TRUE(result.has_value());
        return result.value_or(Result{});
    }

    TestCertificateAuthority ca;
    TlsTestServer server{ca, {kHost}};
    std::unique_ptr<Client> client =
        routed_client(vtc::test::routing(ca, {server.connect_to(kHost)}));
};

// Each case queues one response and sends one request with its own byte limit. HTTP 404 and 500
// still count as Completed with their body. Every failed kind expects status 0 and an empty body:
// a 300001-byte answer against a 300000 limit, a 302 redirect, and a body cut after 100 of 500
// bytes, which is expected to report error 12030.
TEST_F(TlsClientTest, ExchangesAndTheirOutcomes) {
    struct Case {
        const char* name;
        vtc::test::TestResponse response;
        std::uint64_t limit;
        ResultKind kind;
        std::uint32_t status;
        std::uint32_t error;
        std::string body;
    };
    const Case cases[] = {
        {"success", respond(200, "hello"), 100, ResultKind::Completed, 200, 0, "hello"},
        {"not found", respond(404, "missing"), 100, ResultKind::Completed, 404, 0, "missing"},
        {"server error", respond(500, "broken"), 100, ResultKind::Completed, 500, 0, "broken"},
        {"exactly the limit", respond(200, std::string(300000, 'x')), 300000, ResultKind::Completed,
         200, 0, std::string(300000, 'x')},
        {"one byte over", respond(200, std::string(300001, 'x')), 300000,
         ResultKind::ResponseTooLarge, 0, 0, ""},
        {"redirect", respond(302).with_header("Location", "https://elsewhere.invalid/"), 100,
         ResultKind::RedirectRefused, 0, 0, ""},
        {"truncated body", respond(200, std::string(500, 't')).truncated_after(100), 1000,
         ResultKind::TransportError, 0, 12030, ""},
    };
    for (const auto& c : cases) {
        server.push_response(c.response);
        const Result result = run(vtc::test::test_request(L"/data?x=1", c.limit));
        EXPECT_EQ(result.kind, c.kind) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_TRUE(text(result) == c.body) << c.name;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases)); // a redirect is never followed
    // The server saw kHost as the TLS server name, and the query string reached it unchanged.
    EXPECT_EQ(requests[0].server_name, kHost);
    EXPECT_EQ(requests[0].target, "/data?x=1");
}

// A POST with a body and explicit headers reaches the server as given. The empty header is sent
// with an empty value, the User-Agent comes from the client configuration, and no Expect or
// Content-Type header is added.
TEST_F(TlsClientTest, SendsTheHeadersAsGiven) {
    server.push_response(respond(200, "ok"));
    auto request = vtc::test::test_request();
    request.method = Method::Post;
    request.body = {'p', 'o', 's', 't'};
    request.headers = {{L"X-Empty", L""}, {L"Accept", L"application/json"}};
    EXPECT_EQ(run(std::move(request)).kind, ResultKind::Completed);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "post");
    EXPECT_EQ(r.header("User-Agent"), "Velotrace/1.0");
    EXPECT_EQ(r.header("X-Empty"), "");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_FALSE(r.header("Content-Type"));
}

TEST_F(TlsClientTest, StallingServerMeetsTheDeadline) {
    // The answer would come only after ten minutes: the deadline ends the request first.
    server.push_response(respond(200, "late").delayed(600s));
    // A 300 ms deadline ends the request long before the delayed answer; error 0 distinguishes a
    // deadline from a transport failure.
    const Result result = run(vtc::test::test_request(L"/data", 100, 300ms));
    EXPECT_EQ(result.kind, ResultKind::TimedOut);
    EXPECT_EQ(result.error, 0u);
}

// The server sends 100 of 1000 bytes and then stalls. The first progress callback fulfils the
// promise, so the cancel lands mid-transfer, and the flag stops set_value from running twice,
// which would throw. The partial body is discarded in the Cancelled result.
TEST_F(TlsClientTest, CancelMidTransfer) {
    server.push_response(respond(200, std::string(1000, 'c')).stalled_after(100));
    ResultBox box;
    std::promise<void> first_bytes;
    bool signalled = false;
    auto request = vtc::test::test_request(L"/data", 1000);
    request.on_progress = [&](std::uint64_t) {
        if (!signalled) {
            signalled = true;
            first_bytes.set_value();
        }
    };
    auto started = client->start(std::move(request), box.callback());
    first_bytes.get_future().wait();
    started.operation.cancel();
    const auto result = box.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ResultKind::Cancelled);
    EXPECT_TRUE(result->body.empty());
}

// Both clients trust only the trusted CA. One reaches a server whose certificate another CA
// issued, the other a port that refuses connections. Each must end as a TransportError with its
// own expected code and count as route-unreachable, and the impostor never receives an HTTP
// request.
TEST(TlsClientFailures, UntrustedAndRefused) {
    TestCertificateAuthority trusted;
    TestCertificateAuthority stranger;
    TlsTestServer impostor(stranger, {kHost});
    auto untrusted = routed_client(vtc::test::routing(trusted, {impostor.connect_to(kHost)}));
    const vtc::test::RefusingPort closed;
    auto refused = routed_client(
        vtc::test::routing(trusted, {vtc::test::connect_to_entry(kHost, closed.port())}));
    for (auto [client, error] : {std::pair{untrusted.get(), 12175u}, {refused.get(), 12029u}}) {
        CancellableWait wait;
        const Result result = wait.perform(*client, vtc::test::test_request());
        EXPECT_EQ(result.kind, ResultKind::TransportError);
        EXPECT_EQ(result.error, error);
        EXPECT_TRUE(is_route_unreachable(result));
        EXPECT_TRUE(client->shutdown(60000));
    }
    EXPECT_EQ(impostor.request_count(), 0u);
}

// The API hosts of net/hosts.h, each on its own loopback server.
class ApiHostsTest : public ::testing::Test {
protected:
    // Each API host is routed to its own server through one shared CA, and both clients are
    // installed as the API clients. The destructor clears that override before shutting the
    // clients down.
    ApiHostsTest() {
        primary_client = routed_client(
            vtc::test::routing(ca, {primary.connect_to(vtc::hosts::kPrimaryApiHostUtf8)}),
            vtc::hosts::kPrimaryApiHost);
        alternate_client = routed_client(
            vtc::test::routing(ca, {alternate.connect_to(vtc::hosts::kAlternateApiHostUtf8)}),
            vtc::hosts::kAlternateApiHost);
        override_api_clients(primary_client.get(), alternate_client.get(), false);
    }
    ~ApiHostsTest() override {
        override_api_clients(nullptr, nullptr, false);
        primary_client->shutdown(5000);
        alternate_client->shutdown(5000);
    }

    TestCertificateAuthority ca;
    TlsTestServer primary{ca, {vtc::hosts::kPrimaryApiHostUtf8}};
    TlsTestServer alternate{ca, {vtc::hosts::kAlternateApiHostUtf8}};
    std::unique_ptr<Client> primary_client;
    std::unique_ptr<Client> alternate_client;
};

// The primary slot is swapped for a client whose server's certificate comes from an unknown CA.
// The TLS failure makes perform_api_request move on to the alternate, whose answer is returned.
// The normal clients are restored before the impostor client shuts down.
TEST_F(ApiHostsTest, UntrustedPrimaryFailsOverToTheAlternate) {
    TestCertificateAuthority stranger;
    TlsTestServer impostor(stranger, {vtc::hosts::kPrimaryApiHostUtf8});
    auto impostor_client = routed_client(
        vtc::test::routing(ca, {impostor.connect_to(vtc::hosts::kPrimaryApiHostUtf8)}),
        vtc::hosts::kPrimaryApiHost);
    override_api_clients(impostor_client.get(), alternate_client.get(), false);
    alternate.push_response(respond(200, "from the alternate"));
    CancellableWait wait;
    const Result result = perform_api_request(wait, vtc::test::test_request(L"/api"), false);
    EXPECT_EQ(result.kind, ResultKind::Completed);
    EXPECT_EQ(text(result), "from the alternate");
    EXPECT_EQ(alternate.requests().at(0).server_name, vtc::hosts::kAlternateApiHostUtf8);
    override_api_clients(primary_client.get(), alternate_client.get(), false);
    impostor_client->shutdown(5000);
}

// The request counts afterwards show which hosts were asked. A 404 or 503 on the primary moves on
// to the alternate, while a 401 or a 16385-byte body stays final on the primary; the oversized
// body reports http_status 0. Against the manifest's build 45, running build 45 is UpToDate, 44 is
// UpdateAvailable, and 0 is rejected as InvalidManifest.
TEST_F(ApiHostsTest, ManifestChecks) {
    using vtc::WindowsUpdateCheckStatus;
    const std::string manifest = vtc::test::manifest_json(vtc::test::manifest_members());
    struct Case {
        const char* name;
        std::vector<vtc::test::TestResponse> primary_answers;
        std::vector<vtc::test::TestResponse> alternate_answers;
        std::int32_t running;
        WindowsUpdateCheckStatus status;
        std::int32_t http_status;
    };
    const Case cases[] = {
        {"valid, same build",
         {respond(200, manifest)},
         {},
         45,
         WindowsUpdateCheckStatus::UpToDate,
         200},
        {"running build 0",
         {respond(200, manifest)},
         {},
         0,
         WindowsUpdateCheckStatus::InvalidManifest,
         200},
        {"404 then valid",
         {respond(404)},
         {respond(200, manifest)},
         44,
         WindowsUpdateCheckStatus::UpdateAvailable,
         200},
        {"404 on both",
         {respond(404)},
         {respond(404)},
         44,
         WindowsUpdateCheckStatus::NotPublished,
         404},
        {"401 is final", {respond(401)}, {}, 44, WindowsUpdateCheckStatus::TransportFailed, 401},
        {"503 on both",
         {respond(503)},
         {respond(503)},
         44,
         WindowsUpdateCheckStatus::TransportFailed,
         503},
        {"too large",
         {respond(200, std::string(16385, ' '))},
         {},
         44,
         WindowsUpdateCheckStatus::TransportFailed,
         0},
    };
    for (const auto& c : cases) {
        // The servers persist across cases, so counts are taken before each case and compared as
        // differences.
        const std::size_t primary_before = primary.request_count();
        const std::size_t alternate_before = alternate.request_count();
        for (const auto& answer : c.primary_answers) {
            primary.push_response(answer);
        }
        for (const auto& answer : c.alternate_answers) {
            alternate.push_response(answer);
        }
        vtc::WindowsUpdateHttpTransport transport("en");
        const auto result = vtc::check_windows_update(transport, c.running);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.http_status, c.http_status) << c.name;
        EXPECT_EQ(primary.request_count() - primary_before, c.primary_answers.size()) << c.name;
        EXPECT_EQ(alternate.request_count() - alternate_before, c.alternate_answers.size())
            << c.name;
    }
    // The first request shows the query and the Accept header the update transport sends.
    const auto request = primary.requests().at(0);
    EXPECT_EQ(request.target, "/velotrace/api/windows-app-update?notes=1&lang=en");
    EXPECT_EQ(request.header("Accept"), "application/json");
}

// A 404 on both hosts makes each check NotPublished, and only the lang query value is compared.
// zh-Hant, ja and zh-Hans pass through unchanged, while ko, zh-TW and de fall back to en.
TEST_F(ApiHostsTest, LanguageCancelAndReset) {
    for (const auto& [language, expected] :
         {std::pair<std::string, std::string>{"zh-Hant", "zh-Hant"},
          {"ko", "en"},
          {"zh-TW", "en"},
          {"ja", "ja"}}) {
        primary.push_response(respond(404));
        alternate.push_response(respond(404));
        vtc::WindowsUpdateHttpTransport transport(language);
        EXPECT_EQ(vtc::check_windows_update(transport, 45).status,
                  vtc::WindowsUpdateCheckStatus::NotPublished);
        EXPECT_EQ(primary.requests().back().target,
                  "/velotrace/api/windows-app-update?notes=1&lang=" + expected);
    }
    EXPECT_EQ(vtc::manifest_language_code("zh-Hans"), L"zh-Hans");
    EXPECT_EQ(vtc::manifest_language_code("de"), L"en");

    // A transport cancelled before the check fails at once with http_status 0 and never reaches
    // the server. After reset, the same transport completes a normal check.
    const std::size_t before = primary.request_count();
    vtc::WindowsUpdateHttpTransport transport("en");
    transport.cancel();
    auto result = vtc::check_windows_update(transport, 45);
    EXPECT_EQ(result.status, vtc::WindowsUpdateCheckStatus::TransportFailed);
    EXPECT_EQ(result.http_status, 0);
    EXPECT_EQ(primary.request_count(), before);

    transport.reset();
    primary.push_response(respond(200, vtc::test::manifest_json(vtc::test::manifest_members())));
    result = vtc::check_windows_update(transport, 45);
    EXPECT_EQ(result.status, vtc::WindowsUpdateCheckStatus::UpToDate);
    EXPECT_EQ(result.release.build, 45);
}

// The transport is shared so the async lambda keeps it alive. Polling until the primary has the
// request makes the cancel arrive while the check waits on the delayed answer, and the unused
// alternate shows a cancel does not fail over.
TEST_F(ApiHostsTest, CancelFromAnotherThreadEndsTheCheck) {
    // The answer would come only after ten minutes: the check ends with the cancel.
    primary.push_response(respond(200, "slow").delayed(600s));
    auto transport = std::make_shared<vtc::WindowsUpdateHttpTransport>("en");
    auto check = std::async(std::launch::async,
                            [transport] { return vtc::check_windows_update(*transport, 45); });
    while (primary.request_count() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    transport->cancel();
    const auto result = check.get();
    EXPECT_EQ(result.status, vtc::WindowsUpdateCheckStatus::TransportFailed);
    EXPECT_EQ(result.http_status, 0);
    EXPECT_EQ(alternate.request_count(), 0u);
}

} // namespace
