/*
 * Tests the diagnostics transport's send path against a local TLS server that the routing
 * overrides put in place of the ingest host. SetUp fills a DiagnosticsTransport with the temp
 * folder, the switches, the envelope URL, the routing and a fake clock. Each test queues scripted
 * answers on the server, calls send through the fixture and checks four things: the settled flag,
 * the response handed back, what the server received and the budget file written to the folder.
 * Moving `fake_day` starts a new day, which opens a fresh daily budget.
 */
#include "diagnostics/transport.h"

#include "diagnostics/files.h"
#include "diagnostics/sentry/internal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_test_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using vtc::test::read_file;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* host = "ingest.example.invalid";
constexpr const char* url = "https://ingest.example.invalid:443/api/42/envelope/";

// A global that outlives each test, so SetUp resets it to day 20000. The transport reads it
// through `state.today`, and incrementing it moves every later send to the next day.
std::atomic<std::uint64_t> fake_day{20000};
std::uint64_t today() noexcept {
    return fake_day.load();
}

// A scripted server answer: its status, its extra header lines and how long the server waits
// before it answers.
vtc::test::TestResponse answer(int status,
                               std::vector<std::pair<std::string, std::string>> headers = {},
                               std::chrono::milliseconds delay = {}) {
    vtc::test::TestResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.delay = delay;
    return response;
}

// An envelope whose event has the given category, padded to `size` bytes when asked.
std::string envelope_body(const char* category, std::size_t size = 0) {
    std::string pad;
    // The item header states the payload length, and its digit count can grow with the padding.
    // One pass may therefore miss the target by a byte or so, and a later round corrects it from
    // the measured size.
    for (int round = 0; round < 3; ++round) {
        json event = {{"event_id", "00000000000000000000000000000001"}, {"pad", pad}};
        if (category != nullptr) {
            event["tags"] = {{"vtc.category", category}};
        }
        std::string payload = event.dump();
        // The envelope layout is an empty envelope header line, then the item header with type and
        // byte length, then the payload, each ended by a newline.
        std::string body = "{}\n" + json({{"type", "event"}, {"length", payload.size()}}).dump() +
                           "\n" + payload + "\n";
        if (size == 0 || body.size() == size) {
            return body;
        }
        pad.resize(pad.size() + size - body.size(), 'x');
    }
    ADD_FAILURE() << "cannot reach the size";
    return {};
}

class Transport : public testing::Test {
protected:
    vtc::test::TempDir dir;
    vtc::test::TestCertificateAuthority ca;
    // The server's certificate comes from the test authority and names `host`, so a connection
    // routed to it passes the name check.
    vtc::test::TlsTestServer server{ca, {host}};
    // The routing sends connections for `host` to the local server's port. The transport still
    // uses `host` for the TLS server name, which is why the request's `server_name` equals `host`.
    vtc::platform::WinHttpTransportOverrides routing =
        vtc::test::routing(ca, {server.connect_to(host)});
    std::atomic<bool> enabled{true};
    std::atomic<bool> stop{false};
    vtc::DiagnosticsTransport state;

    void SetUp() override {
        fake_day = 20000;
        state.folder = dir.path();
        state.enabled = &enabled;
        state.stop = &stop;
        state.envelope_url = url;
        state.routing = &routing;
        state.today = today;
        // Generous limits keep a loaded machine from failing exchanges meant to succeed; the
        // product's limits are exercised where an exchange is meant to fail.
        state.step_timeout = 10s;
        state.exchange_limit = 20s;
    }

    struct Outcome {
        bool settled;
        sentry_http_response_t response;
    };
    // Builds the request the library would hand over. `settled` is the transport's own answer, and
    // the response is whatever the transport wrote into `outcome.response`.
    Outcome send(const std::string& body, const std::string& method = "POST",
                 const std::string& to = url) {
        sentry_http_request_t request;
        request.method = method;
        request.url = to;
        request.body = body;
        request.headers = {{"x-sentry-auth", "Sentry sentry_key=k"},
                           {"content-type", "application/x-sentry-envelope"}};
        // Value-initialised, so the status and header strings start empty when the transport
        // leaves them untouched.
        Outcome outcome{};
        outcome.settled = vtc::DiagnosticsTransport::send(state, &request, &outcome.response);
        return outcome;
    }
};

TEST(EnvelopeUrl, ComesFromTheDsn) {
    EXPECT_EQ(
        vtc::envelope_url_from_dsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example/42"),
        "https://o1.ingest.example:443/api/42/envelope/");
    EXPECT_EQ(vtc::envelope_url_from_dsn("https://k@h:8443/7"), "https://h:8443/api/7/envelope/");
    // The project is taken without the trailing slashes, as the library takes it.
    EXPECT_EQ(vtc::envelope_url_from_dsn("https://k@h/42/"), "https://h:443/api/42/envelope/");
    EXPECT_EQ(vtc::envelope_url_from_dsn("https://k@h/42//"), "https://h:443/api/42/envelope/");
    // These are, in order: empty, plain http, no key, no project path, and a path holding only a
    // slash.
    for (const char* bad : {"", "http://k@h/1", "https://h/1", "https://k@h", "https://k@h/"}) {
        EXPECT_FALSE(vtc::envelope_url_from_dsn(bad)) << bad;
    }
}

TEST_F(Transport, SendsAHandledEnvelopeOncePerDay) {
    server.push_response(answer(200));
    const auto body = envelope_body("handled");
    auto first = send(body);
    EXPECT_TRUE(first.settled);
    EXPECT_EQ(first.response.status, 200);
    ASSERT_EQ(server.request_count(), 1u);
    auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.server_name, host);
    EXPECT_EQ(request.header("x-sentry-auth"), "Sentry sentry_key=k");
    EXPECT_EQ(request.header("User-Agent"), "VTC Diagnostics");
    EXPECT_EQ(request.body, body);
    // The budget file records day 20000 as spent for the plug-in's handled stream.
    EXPECT_EQ(read_file(dir.path() / "diagnostics-native-budget"), "VTC-DIAGNOSTICS-1\n20000\n0\n");

    // The same day again: "delivered", and nothing leaves.
    auto second = send(envelope_body("handled"));
    EXPECT_TRUE(second.settled);
    EXPECT_EQ(second.response.status, 200);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Transport, TakesBodiesUpToTwoMebibytes) {
    server.push_response(answer(200));
    // One byte over the limit is settled without a request and spends no budget, so the body of
    // exactly the limit still goes out the same day.
    EXPECT_TRUE(send(envelope_body("handled", vtc::max_envelope_body + 1)).settled);
    EXPECT_FALSE(fs::exists(dir.path() / "diagnostics-native-budget"));
    EXPECT_TRUE(send(envelope_body("handled", vtc::max_envelope_body)).settled);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(read_file(dir.path() / "diagnostics-native-budget"), "VTC-DIAGNOSTICS-1\n20000\n0\n");
}

TEST_F(Transport, RefusesWhatItMayNotSend) {
    const auto handled = envelope_body("handled");
    struct Case {
        const char* name;
        std::string body;
        std::string method = "POST";
        std::string to = url;
    };
    // Each refused case is answered 200 and settled, so the library treats it as delivered and
    // drops it, and the server sees nothing.
    const Case cases[] = {
        {"empty body", ""},
        {"another endpoint", handled, "POST",
         "https://ingest.example.invalid:443/api/42/minidump/"},
        {"not a POST", handled, "PUT"},
        {"not an envelope", "garbage"},
        {"no category", envelope_body(nullptr)},
        {"unknown category", envelope_body("transaction")},
        {"crash from the plug-in", envelope_body("crash")},
    };
    for (const auto& c : cases) {
        auto outcome = send(c.body, c.method, c.to);
        EXPECT_TRUE(outcome.settled) << c.name;
        EXPECT_EQ(outcome.response.status, 200) << c.name;
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "diagnostics-native-budget"));

    // Off, stopping, shut down or opted out.
    std::vector<std::function<void()>> switches = {
        [&] { enabled = false; }, [&] { stop = true; }, [&] { state.shutdown = true; },
        [&] { vtc::write_diagnostics_consent(dir.path(), false); }};
    // All four conditions are restored before flipping one, so each pass isolates a single reason
    // to refuse.
    for (auto& flip : switches) {
        enabled = true;
        stop = false;
        state.shutdown = false;
        vtc::write_diagnostics_consent(dir.path(), true);
        flip();
        auto outcome = send(handled);
        EXPECT_TRUE(outcome.settled);
        EXPECT_EQ(outcome.response.status, 200);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Transport, CompanionSendsOneCrashEnvelopePerDay) {
    // As the companion, crash envelopes are accepted. They use their own daily budget file,
    // separate from the handled stream's.
    state.manager = true;
    server.push_response(answer(200));
    server.push_response(answer(200));
    EXPECT_TRUE(send(envelope_body("crash")).settled);
    EXPECT_TRUE(send(envelope_body("crash")).settled);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(send(envelope_body("handled")).settled); // its own stream
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_TRUE(fs::exists(dir.path() / "diagnostics-manager-crash-budget"));
    EXPECT_TRUE(fs::exists(dir.path() / "diagnostics-manager-budget"));
}

TEST_F(Transport, PassesStatusAndRateLimitHeadersOn) {
    struct Case {
        vtc::test::TestResponse answer;
        int status;
        std::string retry_after;
        std::string rate_limits;
    };
    const Case cases[] = {
        {answer(429, {{"Retry-After", "60"}, {"X-Sentry-Rate-Limits", "60:error:key"}}), 429, "60",
         "60:error:key"},
        {answer(429, {{"Retry-After", "6\xc3\xa9"}}), 429, "", ""},
        {answer(429, {{"Retry-After", std::string(1025, '1')}}), 429, "", ""},
        {answer(302, {{"Location", "https://ingest.example.invalid/elsewhere"}}), 302, "", ""},
    };
    for (const auto& c : cases) {
        // A new day for each case, so the previous case's spent budget does not swallow this send.
        ++fake_day;
        server.push_response(c.answer);
        auto before = server.request_count();
        auto outcome = send(envelope_body("handled"));
        EXPECT_TRUE(outcome.settled);
        EXPECT_EQ(outcome.response.status, c.status);
        EXPECT_EQ(outcome.response.retry_after, c.retry_after);
        EXPECT_EQ(outcome.response.rate_limits, c.rate_limits);
        EXPECT_EQ(server.request_count(), before + 1); // a redirect is not followed
    }
}

TEST_F(Transport, FailedExchangeKeepsTheDaySpent) {
    // A default-constructed transport supplies the product's limits, replacing the generous test
    // limits from SetUp.
    state.step_timeout = vtc::DiagnosticsTransport{}.step_timeout;
    state.exchange_limit = vtc::DiagnosticsTransport{}.exchange_limit;
    // The answer would come only after ten minutes: the exchange's limits end it first.
    server.push_response(answer(200, {}, 600s));
    auto outcome = send(envelope_body("handled"));
    EXPECT_FALSE(outcome.settled);
    // The exchange failed, yet the day is already recorded as spent.
    EXPECT_EQ(read_file(dir.path() / "diagnostics-native-budget"), "VTC-DIAGNOSTICS-1\n20000\n0\n");

    // An endpoint that does not answer at all fails too; the next day is spent regardless.
    ++fake_day;
    vtc::test::RefusingPort refusing;
    // A port that refuses connections takes the place of the server for `host`.
    routing.connect_to = {vtc::test::connect_to_entry(host, refusing.port())};
    EXPECT_FALSE(send(envelope_body("handled")).settled);
    EXPECT_EQ(read_file(dir.path() / "diagnostics-native-budget"), "VTC-DIAGNOSTICS-1\n20001\n0\n");
}

TEST_F(Transport, ASlowAnswerEndsAtTheDeadline) {
    // One header line every 150 ms keeps every single step alive (steps here may take 10 s, so
    // that only the limit of the whole exchange can end it); the exchange ends at that limit,
    // not with the answer that 40 lines later would settle it.
    state.exchange_limit = vtc::DiagnosticsTransport{}.exchange_limit;
    server.push_response(answer(200).dripped(40, 150ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send(envelope_body("handled")).settled);
    // Only a lower bound: it shows the send waited rather than giving up at once, without
    // asserting the exact limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST_F(Transport, StoppingEndsAnExchangeInProgress) {
    server.push_response(answer(200).dripped(100, 150ms));
    const auto start = std::chrono::steady_clock::now();
    // Raises `stop` 300 ms in, well before the 100 lines at 150 ms (15 s) would complete the
    // answer.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    // Not settled: left alone, the answer would settle it after 15 s, within the exchange's
    // 20 s.
    EXPECT_FALSE(send(envelope_body("handled")).settled);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_GE(took, 300ms);
}

TEST_F(Transport, ACertificateForAnotherHostIsRefused) {
    vtc::test::TlsTestServer impostor(ca, {"other.example.invalid"});
    impostor.push_response(answer(200));
    // The impostor presents a certificate for another name, so the handshake fails before any
    // request reaches it.
    routing.connect_to = {impostor.connect_to(host)};
    EXPECT_FALSE(send(envelope_body("handled")).settled);
    // No request arriving shows the refusal happened during the handshake, before anything was
    // sent.
    EXPECT_EQ(impostor.request_count(), 0u);
}

} // namespace
