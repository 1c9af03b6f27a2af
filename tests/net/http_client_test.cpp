/*
 * Drives the HTTP client's state machine through the fake backend. It covers endings by status and
 * size, read sizes, deadlines, cancellation, out-of-turn and overflowing notifications, failed
 * opens and closes, exhausted context ids, fairness, callbacks that re-enter the client, shutdown
 * and lifetime, plus direct checks of EventQueue and CallbackRegistry. FakeClientTest builds one
 * client per test over a shared FakeScript and requires shutdown to succeed in TearDown.
 * ManualClientTest makes the fallback manual, so the test calls winhttp_status_callback itself
 * with the request's context id. block_worker holds the worker inside a callback until release.
 */
#include "net/http_backend.h"
#include "net/http_client.h"
#include "tests/net/fake_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

using namespace vtc::windows_http;
using namespace std::chrono_literals;
using vtc::test::FakeBackend;
using vtc::test::FakeResponse;
using vtc::test::FakeScript;
using vtc::test::ResultBox;
using vtc::test::test_config;
using vtc::test::test_request;

class FakeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here ends SetUp and skips the test body; TearDown then finds no client
        // and does nothing.
        client = Client::create_with_backend(test_config(), std::make_unique<FakeBackend>(script));
        ASSERT_TRUE(client);
    }
    void TearDown() override {
        if (client) {
            // shutdown must succeed within 60 s, so each test must leave no request pending. Tests
            // that cannot, reset client themselves.
            EXPECT_TRUE(client->shutdown(60000));
        }
    }

    // Blocks the worker inside a completion callback until release() is called, so that the
    // test can arrange what the worker finds on its next scan.
    void block_worker() {
        // The gate's callback signals that it is running, then waits on gate_release, so
        // block_worker returns only once the worker is inside it. release may be called only once,
        // because a promise takes one value.
        script->responses[L"/gate"] = vtc::test::fake_response(200, "g");
        gate_operation = client
                             ->start(test_request(L"/gate"),
                                     [this](Result) {
                                         gate_entered.set_value();
                                         gate_release.get_future().wait();
                                     })
                             .operation;
        gate_entered.get_future().wait();
    }
    void release() { gate_release.set_value(); }

    Result run(Request request) {
        ResultBox box;
        auto started = client->start(std::move(request), box.callback());
        EXPECT_EQ(started.status, StartStatus::Started);
        auto result = box.wait();
        EXPECT_TRUE(result.has_value());
        // If no result arrived in time, the failed expectation is recorded and a default Result is
        // returned, so callers can still compare its fields.
        return result.value_or(Result{});
    }

    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    std::unique_ptr<Client> client;
    Operation gate_operation;
    std::promise<void> gate_entered;
    std::promise<void> gate_release;
};

TEST_F(FakeClientTest, ResponsesEndByStatusAndSize) {
    struct Case {
        std::uint32_t status;
        std::size_t body_size;
        std::uint64_t limit;
        ResultKind kind;
        std::uint32_t status_out;
        std::size_t body_out;
    };
    // A body one byte over the request's limit ends as ResponseTooLarge with neither status nor
    // body. A 3xx status is refused as a redirect, and statuses 99 and 1000 are transport errors.
    // 404 and 500 complete with their bodies, and no case carries an error code.
    const Case cases[] = {
        {200, 0, 10, ResultKind::Completed, 200, 0},
        {200, 200000, 200000, ResultKind::Completed, 200, 200000}, // exactly the limit
        {200, 200001, 200000, ResultKind::ResponseTooLarge, 0, 0}, // one byte over
        {404, 5, 100, ResultKind::Completed, 404, 5},
        {500, 5, 100, ResultKind::Completed, 500, 5},
        {302, 0, 100, ResultKind::RedirectRefused, 0, 0},
        {1000, 0, 100, ResultKind::TransportError, 0, 0},
        {99, 0, 100, ResultKind::TransportError, 0, 0},
    };
    for (const auto& c : cases) {
        script->fallback = vtc::test::fake_response(c.status, std::string(c.body_size, 'b'));
        const Result result = run(test_request(L"/data", c.limit));
        EXPECT_EQ(result.kind, c.kind) << c.status << " " << c.body_size;
        EXPECT_EQ(result.status, c.status_out) << c.status << " " << c.body_size;
        EXPECT_EQ(result.body.size(), c.body_out) << c.status << " " << c.body_size;
        EXPECT_EQ(result.error, 0u);
    }
    // Every request closed its handles and left the table.
    ASSERT_TRUE(client->shutdown(60000));
    // After shutdown, each of the eight requests has made exactly one checked close.
    EXPECT_EQ(script->count("close_handle_checked"), std::size(cases));
}

TEST_F(FakeClientTest, ReadsNeverAskForMoreThanTheAllowance) {
    script->fallback = vtc::test::fake_response(200, std::string(70000, 'x'));
    std::vector<std::uint64_t> progress;
    auto request = test_request(L"/data", 70000);
    // The progress callback throws every time, yet the request still completes, so the client must
    // contain exceptions from on_progress.
    request.on_progress = [&](std::uint64_t size) {
        progress.push_back(size);
        throw std::runtime_error("a failing progress report");
    };
    const Result result = run(std::move(request));
    EXPECT_EQ(result.kind, ResultKind::Completed);
    EXPECT_EQ(result.body.size(), 70000u);
    // Progress is reported with the running total after each read that returned data. The first
    // read asks for 65536 bytes, and the second asks only for the 4464 left of the 70000
    // allowance.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{65536, 70000}));
    EXPECT_EQ(script->count("read_data"), 3u); // 65536, 4464, then the one-byte probe
}

TEST_F(FakeClientTest, PassedDeadlineEndsBeforeAnyHandleIsOpened) {
    auto request = test_request();
    // The deadline is checked before any backend call, so neither session nor request is opened,
    // and the error stays 0.
    request.deadline = std::chrono::steady_clock::now() - 1ms;
    const Result result = run(std::move(request));
    EXPECT_EQ(result.kind, ResultKind::TimedOut);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(script->count("open_session"), 0u);
    EXPECT_EQ(script->count("open_request"), 0u);
}

TEST_F(FakeClientTest, CancelBeforeBeginOpensNothing) {
    // With the worker held in the gate's callback, the new request cannot have begun, so
    // cancelling it must end it without any backend call of its own.
    block_worker();
    ResultBox box;
    auto started = client->start(test_request(), box.callback());
    ASSERT_EQ(started.status, StartStatus::Started);
    started.operation = Operation(); // moving over it cancels the request
    release();
    const auto result = box.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ResultKind::Cancelled);
    EXPECT_EQ(result->error, 0u);
    EXPECT_EQ(script->count("open_request"), 1u); // the gate's only
}

TEST_F(FakeClientTest, DestroyingTheOperationCancelsOnce) {
    // In manual mode the request stays in its sending state, so only the destruction of the
    // operation at the end of the block can end it.
    script->fallback.manual = true;
    ResultBox box;
    {
        auto started = client->start(test_request(), box.callback());
        ASSERT_EQ(started.status, StartStatus::Started);
        while (script->count("send_request") == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    const auto result = box.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ResultKind::Cancelled);
    // The close is pending until HANDLE_CLOSING arrives; a late error changes nothing.
    const std::uint64_t context = script->context(0);
    // The record's contents do not matter: the request already ended as Cancelled, and this error
    // arrives while only its close is pending.
    vtc::platform::WinHttpAsyncResult failure{5, 12030};
    winhttp_status_callback(nullptr, context, vtc::platform::WINHTTP_CALLBACK_STATUS_REQUEST_ERROR,
                            &failure, sizeof(failure));
    winhttp_status_callback(nullptr, context, vtc::platform::WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING,
                            nullptr, 0);
    EXPECT_TRUE(client->shutdown(60000));
    client.reset();
    // One result only: neither the late error nor HANDLE_CLOSING led to a second callback.
    EXPECT_EQ(box.size(), 1u);
    // After removal the id is unknown: a late notification neither queues nor wakes anything.
    EXPECT_FALSE(CallbackRegistry::instance().find(context));
    winhttp_status_callback(nullptr, context, vtc::platform::WINHTTP_CALLBACK_STATUS_READ_COMPLETE,
                            nullptr, 0);
}

// Manual mode: the test plays WinHTTP and sends notifications in its own order.
class ManualClientTest : public FakeClientTest {
protected:
    void SetUp() override {
        FakeClientTest::SetUp();
        script->fallback.manual = true;
    }

    // Starts one request and waits until it is sending; answers its context id.
    std::uint64_t start_sending(ResultBox& box) {
        const std::size_t before = script->count("send_request");
        // Assigning over operation destroys the previous one, which cancels it, so a test that
        // needs an earlier request alive moves it out first.
        operation = client->start(test_request(L"/data", 100), box.callback()).operation;
        while (script->count("send_request") == before) {
            std::this_thread::sleep_for(1ms);
        }
        // Takes the context at index before as this request's. This holds while every earlier
        // request set its context once and reached send_request.
        return script->context(before);
    }

    static void notify(std::uint64_t context, std::uint32_t status, void* info = nullptr,
                       std::uint32_t length = 0) {
        winhttp_status_callback(nullptr, context, status, info, length);
    }

    Operation operation;
};

TEST_F(ManualClientTest, NotificationsOutOfTurnFailTheRequest) {
    using namespace vtc::platform;
    WinHttpAsyncResult later{5, ERROR_WINHTTP_CONNECTION_ERROR};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> statuses;
        std::uint32_t error;
        ResultKind kind;
    };
    // The statuses are sent while the request waits for send completion. Out-of-turn notices fail
    // it with error 5023. A SECURE_FAILURE's error is kept over the later REQUEST_ERROR's, and a
    // REQUEST_ERROR without its record gives 12004. A HANDLE_CREATED notice is ignored, so the
    // REDIRECT after it still decides.
    const Case cases[] = {
        {"headers while sending",
         {WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE},
         5023,
         ResultKind::TransportError},
        {"closing before completion",
         {WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING},
         5023,
         ResultKind::TransportError},
        {"secure failure decides",
         {WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR},
         12175,
         ResultKind::TransportError},
        {"error without its record",
         {WINHTTP_CALLBACK_STATUS_REQUEST_ERROR},
         12004,
         ResultKind::TransportError},
        {"redirect", {WINHTTP_CALLBACK_STATUS_REDIRECT}, 0, ResultKind::RedirectRefused},
        {"created is ignored",
         {WINHTTP_CALLBACK_STATUS_HANDLE_CREATED, WINHTTP_CALLBACK_STATUS_REDIRECT},
         0,
         ResultKind::RedirectRefused},
    };
    for (const auto& c : cases) {
        ResultBox box;
        const std::uint64_t context = start_sending(box);
        for (const std::uint32_t status : c.statuses) {
            // After a SECURE_FAILURE the REQUEST_ERROR carries another error, which must not
            // win; alone it comes without its record.
            const bool with_record =
                status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && c.statuses.size() == 2;
            // Only the REQUEST_ERROR that follows SECURE_FAILURE gets a full record. Every other
            // notice passes a null pointer with a length of 3.
            notify(context, status, with_record ? &later : nullptr,
                   with_record ? sizeof(later) : 3);
        }
        const auto result = box.wait();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->kind, c.kind) << c.name;
        EXPECT_EQ(result->error, c.error) << c.name;
        // Each case ends with HANDLE_CLOSING, so the request leaves the table and TearDown's
        // shutdown can finish.
        notify(context, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
    }
}

TEST_F(ManualClientTest, SeventeenQueuedEventsOverflow) {
    ResultBox box;
    const std::uint64_t context = start_sending(box);
    block_worker();
    // The request is already sending when the worker is held, so all seventeen notices queue for
    // it. That is one more than the sixteen slots, so the request fails with error 122.
    for (int i = 0; i < 17; ++i) {
        notify(context, vtc::platform::WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
    }
    release();
    const auto result = box.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ResultKind::TransportError);
    EXPECT_EQ(result->error, 122u);
    notify(context, vtc::platform::WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
}

TEST_F(ManualClientTest, FailedCloseStopsTheClient) {
    ResultBox first;
    ResultBox second;
    start_sending(first);
    // Moving the first operation out keeps it alive while start_sending replaces operation with
    // the second.
    Operation other = std::move(operation);
    start_sending(second);
    // Every checked close now fails with 6. Cancelling the first request hits that failure, after
    // which the client stops: it cancels the second request itself and refuses new starts.
    script->fail("close_handle_checked", 6);
    other.cancel();
    const auto result = first.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ResultKind::Cancelled);
    // The other request is cancelled by the client itself.
    const auto cancelled = second.wait();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->kind, ResultKind::Cancelled);

    bool called = false;
    const auto refused = client->start(test_request(), [&](Result) { called = true; });
    EXPECT_EQ(refused.status, StartStatus::NotRunning);
    EXPECT_FALSE(client->shutdown(50)); // the abandoned request never leaves
    EXPECT_FALSE(called);
    client.reset(); // parked with its worker
}

TEST_F(FakeClientTest, OpeningFailuresEndAsTransportErrors) {
    script->fail("open_session", 12007);
    Result result = run(test_request());
    EXPECT_EQ(result.kind, ResultKind::TransportError);
    EXPECT_EQ(result.error, 12007u);
    {
        std::lock_guard lock(script->mutex);
        script->failures.clear();
        // The map is changed directly, so the lock is taken here as the helper methods would.
        script->failures["set_status_callback"] = 87;
    }
    result = run(test_request());
    EXPECT_EQ(result.error, 87u);
    ASSERT_TRUE(client->shutdown(60000));         // handles close after the callback returned
    EXPECT_EQ(script->count("open_session"), 2u); // a failed session is tried again
    // Request and connection at once (no callback was installed), then the session at exit.
    EXPECT_EQ(script->count("close_handle"), 3u);
    EXPECT_EQ(script->count("close_handle_checked"), 0u);
    // The first request failed at open_session, before set_context, so context(0) belongs to the
    // second request, whose registry entry must be gone.
    EXPECT_FALSE(CallbackRegistry::instance().find(script->context(0)));
}

TEST_F(FakeClientTest, ExhaustedContextIdsAreAnInternalError) {
    // With the next id at its largest value, the request cannot get a usable id and ends as
    // InternalError with error 8.
    CallbackRegistry::instance().set_next_id_for_testing(std::numeric_limits<std::uint64_t>::max());
    const Result result = run(test_request());
    // The counter is reset right after the run, before any check, so later tests still get ids
    // whatever the checks find.
    CallbackRegistry::instance().set_next_id_for_testing(std::uint64_t{1} << 40);
    EXPECT_EQ(result.kind, ResultKind::InternalError);
    EXPECT_EQ(result.error, 8u);
}

TEST_F(FakeClientTest, FastRequestDoesNotStarveOthers) {
    script->responses[L"/endless"] = vtc::test::fake_response(200, "", true);
    script->responses[L"/small"] = vtc::test::fake_response(200, "small");
    ResultBox endless;
    // /endless answers one byte per read and would never finish within its 600 s budget. The small
    // request must still complete meanwhile, so the worker has to switch between requests.
    auto forever = client->start(test_request(L"/endless", 1 << 20, 600s), endless.callback());
    ResultBox small;
    auto quick = client->start(test_request(L"/small", 100, 60s), small.callback());
    const auto result = small.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ResultKind::Completed);
    EXPECT_EQ(endless.size(), 0u);
    // Cancelling ends the endless request, so its callback arrives and TearDown's shutdown can
    // succeed.
    forever.operation.cancel();
    ASSERT_TRUE(endless.wait());
}

TEST_F(FakeClientTest, CallbacksMayStartRequestsButNotShutDown) {
    script->fallback = vtc::test::fake_response(200, "x");
    ResultBox inner;
    Operation inner_operation;
    std::promise<bool> shutdown_answer;
    auto outer = client->start(test_request(), [&](Result) {
        // Inside a callback, shutdown answers false rather than waiting out its 1000 ms, while
        // start is still allowed. The inner request then completes normally.
        shutdown_answer.set_value(client->shutdown(1000));
        inner_operation = client->start(test_request(), inner.callback()).operation;
    });
    EXPECT_FALSE(shutdown_answer.get_future().get());
    const auto result = inner.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ResultKind::Completed);
}

TEST_F(FakeClientTest, ShutdownDrainsAndRefusesLaterStarts) {
    script->fallback.manual = true;
    ResultBox box;
    auto started = client->start(test_request(), box.callback());
    while (script->count("send_request") == 0) {
        std::this_thread::sleep_for(1ms);
    }
    const std::uint64_t context = script->context(0);
    // Plays the platform: once shutdown has made its checked close, it sends HANDLE_CLOSING,
    // without which the drain could not finish.
    std::thread closer([&] {
        while (script->count("close_handle_checked") == 0) {
            std::this_thread::sleep_for(1ms);
        }
        winhttp_status_callback(nullptr, context,
                                vtc::platform::WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, nullptr, 0);
    });
    EXPECT_TRUE(client->shutdown(60000));
    closer.join();
    ASSERT_TRUE(box.wait());
    EXPECT_EQ(box.wait()->kind, ResultKind::Cancelled);
    bool called = false;
    // After a successful shutdown, start is refused and the callback is never run.
    EXPECT_EQ(client->start(test_request(), [&](Result) { called = true; }).status,
              StartStatus::NotRunning);
    EXPECT_FALSE(called);
    client.reset();
}

TEST(ClientLifetime, DestroyingTheClientLetsRequestsFinish) {
    auto script = std::make_shared<FakeScript>();
    script->fallback = vtc::test::fake_response(200, "still delivered");
    auto client = Client::create_with_backend(test_config(), std::make_unique<FakeBackend>(script));
    ASSERT_TRUE(client);
    // The request's callback waits until the client is gone: a destructor that joined the
    // worker would wait for it for ever.
    std::promise<void> destroyed;
    auto gone = destroyed.get_future().share();
    ResultBox box;
    auto started = client->start(test_request(), [gone, deliver = box.callback()](Result result) {
        gone.wait();
        deliver(std::move(result));
    });
    // Resetting must return while the request's callback is still blocked on gone, leaving the
    // worker to deliver the result afterwards.
    client.reset();
    destroyed.set_value();
    const auto result = box.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ResultKind::Completed);
    EXPECT_EQ(std::string(result->body.begin(), result->body.end()), "still delivered");
}

TEST(ClientCreation, RefusesBadConfigurationsAndBackends) {
    auto config = test_config();
    // A port of 80 is refused by create.
    config.port = 80;
    EXPECT_FALSE(Client::create(config));
    EXPECT_FALSE(Client::create_with_backend(test_config(), nullptr));
    auto real = Client::create(test_config());
    ASSERT_TRUE(real);
    EXPECT_FALSE(real->shutdown(0)); // not allowed on a production client
    bool called = false;
    // A path without a leading slash is refused at start, and its callback is never run.
    EXPECT_EQ(real->start(test_request(L"no slash"), [&](Result) { called = true; }).status,
              StartStatus::InvalidRequest);
    EXPECT_FALSE(called);
    // An empty operation handle may be cancelled and moved freely.
    Operation empty;
    empty.cancel();
    Operation moved = std::move(empty);
    EXPECT_TRUE(moved.empty());
}

TEST(EventQueue, HoldsSixteenEventsFirstInFirstOut) {
    EventQueue queue;
    for (std::uint64_t i = 0; i < EventQueue::kCapacity; ++i) {
        // kCapacity pushes succeed. The next push fails and sets an overflow flag, while the
        // events already stored remain.
        EXPECT_TRUE(queue.push(Event{EventKind::ReadComplete, i, 0}));
    }
    EXPECT_FALSE(queue.push(Event{EventKind::ReadComplete, 99, 0}));
    EXPECT_TRUE(queue.has_pending());
    Event event;
    ASSERT_TRUE(queue.pop(event));
    // The popped event is the first one pushed.
    EXPECT_EQ(event.bytes, 0u);
    // take_overflow reports the overflow once and clears it.
    EXPECT_TRUE(queue.take_overflow());
    EXPECT_FALSE(queue.take_overflow());
    // clear empties the queue, so has_pending and pop both report nothing.
    queue.clear();
    EXPECT_FALSE(queue.has_pending());
    EXPECT_FALSE(queue.pop(event));
}

TEST(CallbackRegistry, RemovesOnlyTheEntryItWasGiven) {
    auto& registry = CallbackRegistry::instance();
    // An entry is made even with no client and no operation; its notifications are simply dropped.
    auto entry = registry.add(nullptr, nullptr);
    ASSERT_TRUE(entry);
    // stranger is a separate object carrying the same id. remove compares the entry itself, not
    // just the id, so removal is refused and the original stays findable.
    auto stranger = std::make_shared<CallbackRegistryEntry>(*entry);
    EXPECT_FALSE(registry.remove(entry->id, stranger));
    EXPECT_EQ(registry.find(entry->id), entry);
    // An entry without client or operation drops its notifications.
    deliver_event(entry->id, Event{EventKind::SendComplete, 0, 0});
    EXPECT_TRUE(registry.remove(entry->id, entry));
    EXPECT_FALSE(registry.find(entry->id));
    // A second removal of the same entry fails because its id is already gone.
    EXPECT_FALSE(registry.remove(entry->id, entry));
}

} // namespace
