/*
 * Tests the cancellable wait around a client request, and the choice between the primary and
 * alternate API routes, against fake WinHTTP backends driven by a shared script. FakeHost owns a
 * script and a client built on a FakeBackend over it. A hung script keeps a request pending until
 * the test sends a handle-closing callback, after the client has closed the handle. ApiRouteTest
 * installs FakeHost clients with override_api_clients and clears them in TearDown, and
 * perform_api_request runs through the fixture's one wait. A last test reads the time zone key
 * from the TZ environment variable.
 */
#include "net/api_route.h"
#include "net/cancellable_wait.h"
#include "platform/system/regional.h"
#include "tests/net/fake_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace vtc::windows_http;
using namespace std::chrono_literals;
using vtc::test::FakeBackend;
using vtc::test::FakeScript;
using vtc::test::test_config;
using vtc::test::test_request;

// Members initialise in declaration order, so the script exists before the backend is given a
// shared pointer to it. The test keeps its own reference to the script for counting calls.
struct FakeHost {
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    std::unique_ptr<Client> client =
        Client::create_with_backend(test_config(), std::make_unique<FakeBackend>(script));

    // Any request not scripted otherwise gets this fallback response, by default status 200 with
    // body answer.
    explicit FakeHost(std::uint32_t status = 200, std::string body = "answer") {
        script->fallback = vtc::test::fake_response(status, std::move(body));
    }
    // Shuts the client down with 5000 as its wait bound, also in tests that already shut it down
    // themselves. The destructor body runs before members are destroyed, so this happens while
    // client and script still exist.
    ~FakeHost() {
        if (client) {
            client->shutdown(5000);
        }
    }
    // Marks the fallback response manual so the request stays pending; the tests that use this end
    // it only by cancelling and calling release_closed.
    void hang() { script->fallback.manual = true; }
    // Releases a hung request that the client already closed.
    void release_closed() {
        // Polls until the client has closed the request handle, then delivers the handle-closing
        // notification for the first recorded request context so the hung request can finish.
        while (script->count("close_handle_checked") == 0) {
            std::this_thread::sleep_for(1ms);
        }
        winhttp_status_callback(nullptr, script->context(0),
                                vtc::platform::WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, nullptr, 0);
    }
    void wait_for_send() {
        // Polls every millisecond until the request has been sent, so a cancel issued afterwards
        // meets a request in flight rather than one not yet opened.
        while (script->count("send_request") == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
};

// A cancel made before perform is kept, so perform returns Cancelled without opening any request.
TEST(CancellableWait, CancelBeforePerformSendsNothing) {
    FakeHost host;
    CancellableWait wait;
    wait.cancel();
    EXPECT_EQ(wait.perform(*host.client, test_request()).kind, ResultKind::Cancelled);
    EXPECT_EQ(host.script->count("open_request"), 0u);
}

TEST(CancellableWait, CancelFromAnotherThreadEndsTheWait) {
    FakeHost host;
    host.hang();
    CancellableWait wait;
    // The canceller waits for the send, cancels, then releases the closed handle so perform can
    // return. The wait stays cancelled: a later perform also returns Cancelled and opens no second
    // request.
    std::thread canceller([&] {
        host.wait_for_send();
        wait.cancel();
        host.release_closed();
    });
    EXPECT_EQ(wait.perform(*host.client, test_request()).kind, ResultKind::Cancelled);
    canceller.join();
    EXPECT_EQ(wait.perform(*host.client, test_request()).kind, ResultKind::Cancelled);
    EXPECT_EQ(host.script->count("open_request"), 1u);
}

// While one perform is in flight on another thread, a second perform on the same wait is refused
// with InternalError and opens nothing. The first still ends Cancelled once cancel and
// release_closed run.
TEST(CancellableWait, OneRequestAtATime) {
    FakeHost host;
    host.hang();
    CancellableWait wait;
    auto first =
        std::async(std::launch::async, [&] { return wait.perform(*host.client, test_request()); });
    host.wait_for_send();
    EXPECT_EQ(wait.perform(*host.client, test_request()).kind, ResultKind::InternalError);
    wait.cancel();
    host.release_closed();
    EXPECT_EQ(first.get().kind, ResultKind::Cancelled);
    EXPECT_EQ(host.script->count("open_request"), 1u);
}

// A request built from L"bad" is refused as InvalidRequest without spoiling the wait, which then
// completes twice in a row. After shutdown, perform reports ClientStopped.
TEST(CancellableWait, RefusedStartsAndReuse) {
    FakeHost host;
    CancellableWait wait;
    EXPECT_EQ(wait.perform(*host.client, test_request(L"bad")).kind, ResultKind::InvalidRequest);
    const Result first = wait.perform(*host.client, test_request());
    EXPECT_EQ(first.kind, ResultKind::Completed);
    EXPECT_EQ(std::string(first.body.begin(), first.body.end()), "answer");
    EXPECT_EQ(wait.perform(*host.client, test_request()).kind, ResultKind::Completed);
    ASSERT_TRUE(host.client->shutdown(60000));
    EXPECT_EQ(wait.perform(*host.client, test_request()).kind, ResultKind::ClientStopped);
}

// Only the exact zone name China Standard Time, compared case-sensitively, together with geo 45 or
// -1 picks the alternate route. Other geo values with that zone do not, and neither do other
// zones.
TEST(ApiRoute, RegionRule) {
    struct Case {
        const wchar_t* zone;
        std::int32_t geo;
        bool alternate;
    };
    const Case cases[] = {
        {L"China Standard Time", 45, true},   {L"China Standard Time", -1, true},
        {L"China Standard Time", 104, false}, {L"China Standard Time", 151, false},
        {L"China Standard Time", 237, false}, {L"china standard time", 45, false},
        {L"Taipei Standard Time", 45, false}, {L"UTC", 45, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_alternate_region(c.zone, c.geo), c.alternate) << c.geo;
    }
    // Asia/Shanghai and Asia/Taipei map to Windows zone keys, while an unmapped name comes back
    // widened and unchanged. geo_id_from_locale gives 45 for zh_CN, 104 for zh_HK and -1 for
    // C.UTF-8.
    EXPECT_EQ(vtc::platform::windows_time_zone_key("Asia/Shanghai"), L"China Standard Time");
    EXPECT_EQ(vtc::platform::windows_time_zone_key("Asia/Taipei"), L"Taipei Standard Time");
    EXPECT_EQ(vtc::platform::windows_time_zone_key("Europe/Paris"), L"Europe/Paris");
    EXPECT_EQ(vtc::platform::geo_id_from_locale("zh_CN.UTF-8"), 45);
    EXPECT_EQ(vtc::platform::geo_id_from_locale("zh_HK.UTF-8"), 104);
    EXPECT_EQ(vtc::platform::geo_id_from_locale("C.UTF-8"), -1);
}

// Without retry, only the three listed transport errors switch routes. With retry, another
// transport error, a timeout, 404 and the 5xx statuses also switch. 200, 403, a refused redirect,
// a cancel and a too-large response switch in neither mode.
TEST(ApiRoute, WhenToTryTheOtherRoute) {
    auto result = [](ResultKind kind, std::uint32_t error, std::uint32_t status) {
        Result r;
        r.kind = kind;
        r.error = error;
        r.status = status;
        return r;
    };
    struct Case {
        Result result;
        bool without_retry;
        bool with_retry;
    };
    const Case cases[] = {
        {result(ResultKind::TransportError, 12007, 0), true, true},
        {result(ResultKind::TransportError, 12029, 0), true, true},
        {result(ResultKind::TransportError, 12175, 0), true, true},
        {result(ResultKind::TransportError, 12030, 0), false, true},
        {result(ResultKind::TimedOut, 0, 0), false, true},
        {result(ResultKind::Completed, 0, 404), false, true},
        {result(ResultKind::Completed, 0, 500), false, true},
        {result(ResultKind::Completed, 0, 503), false, true},
        {result(ResultKind::Completed, 0, 200), false, false},
        {result(ResultKind::Completed, 0, 403), false, false},
        {result(ResultKind::RedirectRefused, 0, 0), false, false},
        {result(ResultKind::Cancelled, 0, 0), false, false},
        {result(ResultKind::ResponseTooLarge, 0, 0), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(should_try_other_route(c.result, false), c.without_retry)
            << static_cast<int>(c.result.kind) << " " << c.result.error << " " << c.result.status;
        EXPECT_EQ(should_try_other_route(c.result, true), c.with_retry)
            << static_cast<int>(c.result.kind) << " " << c.result.error << " " << c.result.status;
    }
}

class ApiRouteTest : public ::testing::Test {
protected:
    // Clears the overridden clients after each test, so no later test reaches clients of a
    // FakeHost that has already been destroyed.
    void TearDown() override { override_api_clients(nullptr, nullptr, false); }

    // Requests /api with the given time budget, passing 1 << 20, that is 1048576, as
    // test_request's second argument.
    Result perform(bool retry, std::chrono::milliseconds budget = 5s) {
        return perform_api_request(wait, test_request(L"/api", 1 << 20, budget), retry);
    }

    // Shared by every perform in a test, so one cancel on it covers both attempts of a route pair.
    CancellableWait wait;
};

TEST_F(ApiRouteTest, FailsOverOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::uint32_t primary_status;
        std::uint32_t primary_error; // of send_request
        bool retry;
        bool second_attempt;
    };
    const Case cases[] = {
        {"name not resolved", 200, 12007, false, true},
        {"other transport error", 200, 12030, false, false},
        {"other transport error, retry", 200, 12030, true, true},
        {"200", 200, 0, true, false},
        {"403", 403, 0, true, false},
        {"301", 301, 0, true, false},
        {"404", 404, 0, false, false},
        {"404, retry", 404, 0, true, true},
        {"500, retry", 500, 0, true, true},
        {"503, retry", 503, 0, true, true},
    };
    // Each case builds fresh hosts. The alternate always answers 503, so whenever a second attempt
    // happens the result is 503, whatever the primary gave. The primary is opened exactly once in
    // every case.
    for (const auto& c : cases) {
        FakeHost primary(c.primary_status);
        FakeHost alternate(503, "alternate");
        if (c.primary_error != 0) {
            // Failing send_request with this code makes the primary's attempt a transport error
            // instead of an answer with a status.
            primary.script->fail("send_request", c.primary_error);
        }
        // false keeps the primary route preferred, as the check below confirms.
        override_api_clients(primary.client.get(), alternate.client.get(), false);
        EXPECT_FALSE(prefers_alternate_route());
        const Result result = perform(c.retry);
        EXPECT_EQ(alternate.script->count("open_request"), c.second_attempt ? 1u : 0u) << c.name;
        if (c.second_attempt) {
            // The second attempt's answer is returned, whatever it is.
            EXPECT_EQ(result.status, 503u) << c.name;
        }
        EXPECT_EQ(primary.script->count("open_request"), 1u) << c.name;
    }
}

// With the alternate preferred, it goes first and its 200 ends the call, so the primary is never
// opened. Route value 7, outside the enum, maps to the primary client.
TEST_F(ApiRouteTest, PreferredRouteGoesFirst) {
    FakeHost primary(200, "primary");
    FakeHost alternate(200, "alternate");
    override_api_clients(primary.client.get(), alternate.client.get(), true);
    EXPECT_TRUE(prefers_alternate_route());
    const Result result = perform(true);
    EXPECT_EQ(std::string(result.body.begin(), result.body.end()), "alternate");
    EXPECT_EQ(primary.script->count("open_request"), 0u);
    EXPECT_EQ(api_client(static_cast<NetworkRoute>(7)), primary.client.get());
}

// The hung primary is closed when its 1000 ms budget runs out, and the closer thread then releases
// it. The alternate gets a fresh full budget, so its deadline lies at least 1990 ms after start,
// which is 1000 plus 1000 less 10 ms of slack.
TEST_F(ApiRouteTest, SecondAttemptGetsTheSameBudget) {
    FakeHost primary;
    primary.hang();
    FakeHost alternate;
    override_api_clients(primary.client.get(), alternate.client.get(), false);
    std::thread closer([&] { primary.release_closed(); });
    const auto start = std::chrono::steady_clock::now();
    // The second attempt has the whole second for its few steps.
    const Result result = perform(true, 1000ms);
    closer.join();
    EXPECT_EQ(result.kind, ResultKind::Completed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    // The script's mutex guards requests, which the backend may write from other threads.
    std::lock_guard lock(alternate.script->mutex);
    ASSERT_EQ(alternate.script->requests.size(), 1u);
    // The deadline moved later by the time the first attempt took.
    EXPECT_GE(alternate.script->requests[0].deadline - start, 1990ms);
}

// Cancelling the shared wait while the primary hangs returns Cancelled, and the alternate is never
// opened, even with retry on.
TEST_F(ApiRouteTest, CancelDuringTheFirstAttemptNeverReachesTheSecond) {
    FakeHost primary;
    primary.hang();
    FakeHost alternate;
    override_api_clients(primary.client.get(), alternate.client.get(), false);
    std::thread canceller([&] {
        primary.wait_for_send();
        wait.cancel();
        primary.release_closed();
    });
    EXPECT_EQ(perform(true).kind, ResultKind::Cancelled);
    canceller.join();
    EXPECT_EQ(alternate.script->count("open_request"), 0u);
}

// With no alternate client, the primary's failure comes back unchanged, error code included, and a
// stopped primary gives ClientStopped.
TEST_F(ApiRouteTest, WithoutTheOtherRouteTheFirstAnswerStands) {
    FakeHost stand_in;
    override_api_clients(stand_in.client.get(), nullptr, false);
    stand_in.script->fail("send_request", 12029);
    // The first route fails and there is no other.
    EXPECT_EQ(perform(true).error, 12029u);
    FakeHost stopped;
    ASSERT_TRUE(stopped.client->shutdown(60000));
    override_api_clients(stopped.client.get(), nullptr, false);
    EXPECT_EQ(perform(true).kind, ResultKind::ClientStopped);
}

// The old TZ value is copied into restore before setenv, since setenv may invalidate the pointer
// getenv returned. A colon-prefixed IANA name must map to the Windows key. Afterwards TZ is put
// back, or unset if it was absent, so other tests see the original environment.
TEST(Regional, TimeZoneFromTheEnvironment) {
    const char* saved = std::getenv("TZ");
    const std::string restore = saved != nullptr ? saved : "";
    ::setenv("TZ", ":Asia/Shanghai", 1);
    std::wstring key;
    EXPECT_TRUE(vtc::platform::time_zone_key_name(key));
    EXPECT_EQ(key, L"China Standard Time");
    if (saved != nullptr) {
        ::setenv("TZ", restore.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
}

} // namespace
