// The weather service against a fake OpenWeather server on 127.0.0.1 over TLS. The client keeps
// the real API host; only its backend is routed to the local server.

#include "platform/system/module.h"
#include "weather/timeline.h"
#include "weather/weather_service.h"

#include "net/http_backend.h"
#include "tests/support/tls_test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The real API host: the client sends it as the TLS server name and in pagination links, while
// routing sends the connection to the local server.
const std::string host(vtc::openweather_api_host);
const std::string api_key = "k3y-Secret_0123456789";
// A next link on the same host over https, of the form the service follows.
const std::string next_base = "https://" + host + "/data/4.0/onecall/timeline/1h";

// Gathers what one subscriber receives.
class Inbox {
public:
    // The callback captures this, so the Inbox must outlive every call the subscription can make.
    // Each result is stored under the mutex and wakes any waiter.
    vtc::WeatherCallback callback() {
        return [this](vtc::WeatherFetchResult result) {
            std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
            changed_.notify_all();
        };
    }
    // Waits up to 60 s for the first result and returns a copy of it, leaving it in place. On a
    // timeout it records a test failure and returns a default result, so the test goes on without
    // hanging.
    vtc::WeatherFetchResult wait() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 60s, [this] { return !results_.empty(); })) {
            ADD_FAILURE() << "no weather result";
            return {};
        }
        return results_.front();
    }
    // Counts every result received, which lets a test check that a subscriber was called exactly
    // once or never.
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return results_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<vtc::WeatherFetchResult> results_;
};

// One hourly entry with temperature 11.5, humidity 80 and condition Rain at the given time.
std::string hour(long long dt) {
    return "{\"dt\":" + std::to_string(dt) +
           ",\"temp\":11.5,\"humidity\":80,\"weather\":[{\"main\":\"Rain\"}]}";
}

// A page with the given hours in the given order. The next field is added only for a non-empty
// link, so a page without one ends the pagination.
std::string page(std::vector<long long> hours, const std::string& next = "") {
    std::string body = "{\"lat\":52.52,\"lon\":13.405,\"data\":[";
    for (std::size_t i = 0; i < hours.size(); ++i) {
        body += (i ? "," : "") + hour(hours[i]);
    }
    body += "]";
    if (!next.empty()) {
        body += ",\"next\":\"" + next + "\"";
    }
    return body + "}";
}

// Waits until every request of the service has ended with its one callback and the worker has
// run all that those callbacks queued: after this, any call a subscriber was going to get has
// happened. Ends the service's client.
bool settle(vtc::WeatherService& weather) {
    // Waits up to 60000 for the client to shut down; a failed shutdown is reported as not settled.
    if (!weather.client().shutdown(60000)) {
        return false;
    }
    // The promise is shared with the posted task, so it stays alive even if the wait times out and
    // settle returns first.
    auto reached = std::make_shared<std::promise<void>>();
    auto done = reached->get_future();
    return weather.post([reached] { reached->set_value(); }) &&
           done.wait_for(60s) == std::future_status::ready;
}

class WeatherServiceTest : public testing::Test {
protected:
    // The server presents a certificate from ca_ for the real API host.
    WeatherServiceTest() : server_(ca_, {host}) {}

    // A fresh service per test: services live for the process, so each one is kept forever.
    vtc::WeatherService& service(std::chrono::nanoseconds lifetime = 60s) {
        vtc::WeatherService::Options options;
        // Only the connection is routed to the local server; the host in the client config stays
        // unchanged.
        auto overrides = vtc::test::routing(ca_, {server_.connect_to(host)});
        // The overrides are captured by value, so the pointer passed to the backend points into
        // the lambda's own copy, which lives as long as the option.
        options.create_client = [overrides](vtc::windows_http::ClientConfig config) {
            return vtc::windows_http::Client::create_with_backend(
                std::move(config), vtc::windows_http::create_winhttp_backend(&overrides));
        };
        // How long a fetch may run before it ends as timed out; the stall test shortens it.
        options.fetch_lifetime = lifetime;
        // Guards the list of kept services, which are never deleted.
        static std::mutex kept_mutex;
        static std::vector<vtc::WeatherService*> kept;
        std::lock_guard lock(kept_mutex);
        kept.push_back(new vtc::WeatherService(std::move(options)));
        return *kept.back();
    }

    // Start 1700000000 is 800 s past the hour 1699999200; the default duration covers three hours.
    static vtc::WeatherRequest request(double start = 1700000000, double duration = 3 * 3600) {
        vtc::WeatherRequest r;
        r.latitude = 52.52;
        r.longitude = 13.405;
        r.start = start;
        r.duration = duration;
        r.api_key = api_key;
        return r;
    }

    vtc::test::TestCertificateAuthority ca_;
    vtc::test::TlsTestServer server_;
};

TEST_F(WeatherServiceTest, OnePage) {
    // The hours come in reverse order; the result must be sorted by time.
    server_.push_response(vtc::test::respond(200, page({1700002800, 1699999200})));
    Inbox inbox;
    auto end = vtc::subscribe_weather(service(), request(1700000000, 3600), inbox.callback());
    const auto result = inbox.wait();
    EXPECT_EQ(result.message, "Weather updated.");
    EXPECT_FALSE(result.from_cache);
    ASSERT_EQ(result.records.size(), 2u);
    // Sorting puts 1699999200 first, and 11.5 °C comes back as 12.
    EXPECT_EQ(result.records[0].time, 1699999200.0);
    EXPECT_EQ(result.records[0].temperature, 12);
    EXPECT_EQ(result.records[0].humidity, 80);
    EXPECT_EQ(result.records[0].condition, "Rain");

    ASSERT_EQ(server_.request_count(), 1u);
    const auto sent = server_.requests()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.server_name, host);
    // The start is the request's 1700000000 floored to the hour, 1700000000 - 800 = 1699999200.
    EXPECT_EQ(sent.target, "/data/4.0/onecall/timeline/1h?lat=52.52000000&lon=13.40500000"
                           "&start=1699999200&units=metric&lang=en&appid=" +
                               api_key);
    EXPECT_EQ(sent.header("User-Agent"), "Velotrace/1.0");
    // Ending after the result has arrived causes no further call.
    end();
    EXPECT_EQ(inbox.count(), 1u);
}

TEST_F(WeatherServiceTest, InvalidRequestAnswersAtOnce) {
    auto invalid = request();
    // Longitude 180.5 is past the valid range, so validation fails before any connection.
    invalid.longitude = 180.5;
    Inbox inbox;
    auto end = vtc::subscribe_weather(service(), invalid, inbox.callback());
    // The answer is delivered during subscribe_weather itself, before it returns.
    ASSERT_EQ(inbox.count(), 1u);
    EXPECT_EQ(inbox.wait().message, "Enter a valid OpenWeather request.");
    end();
    EXPECT_EQ(inbox.count(), 1u);
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(WeatherServiceTest, PagesFollowNextLinksAndMergeByHour) {
    // Page 1 ends with 1700002800 and page 2 repeats it, so merging must keep a single 1700002800
    // entry.
    server_.push_response(
        vtc::test::respond(200, page({1699999200, 1700002800}, next_base + "?cursor=2")));
    // A link that names port 443 explicitly is still accepted as the same host.
    server_.push_response(vtc::test::respond(
        200, page({1700002800, 1700006400},
                  "https://" + host + ":443" + "/data/4.0/onecall/timeline/1h?cursor=3")));
    // 1700010800 is the window's end (1699999200 + 3 × 3600).
    server_.push_response(vtc::test::respond(200, page({1700010800}, next_base + "?cursor=4")));
    Inbox inbox;
    auto end = vtc::subscribe_weather(service(), request(), inbox.callback());
    const auto result = inbox.wait();
    ASSERT_EQ(result.message, "Weather updated.");
    std::vector<double> times;
    for (const auto& r : result.records) {
        times.push_back(r.time);
    }
    // The third page reaches the end of the window, so its next link is not followed.
    EXPECT_EQ(times, (std::vector<double>{1699999200, 1700002800, 1700006400, 1700010800}));
    const auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].target, "/data/4.0/onecall/timeline/1h?cursor=2");
    EXPECT_EQ(sent[2].target, "/data/4.0/onecall/timeline/1h?cursor=3");
}

// The window ends at 1699999200 + 3600 × (needed - 1). Page n adds hour 1699999200 + 3600 × (n -
// 1), so the last hour arrives on page needed. With 16 the last allowed page completes the window;
// with 17 the service stops at page 16 and reports the limit.
TEST_F(WeatherServiceTest, AtMostSixteenPages) {
    auto& weather = service();
    // Every page adds the next hour and names a next link; the window closes on page `needed`.
    for (const int needed : {16, 17}) {
        SCOPED_TRACE(needed);
        auto served = std::make_shared<std::atomic<int>>(0);
        server_.set_handler([served](const vtc::test::TestRequest&) {
            // The counter is shared with the handler, which runs on the server's thread.
            const int n = ++*served;
            return vtc::test::respond(200, page({1699999200 + 3600LL * (n - 1)},
                                                next_base + "?page=" + std::to_string(n + 1)));
        });
        Inbox inbox;
        // 1700000000 + 3600 × (needed - 1) - 800 = 1699999200 + 3600 × (needed - 1), an exact
        // hour.
        auto end = vtc::subscribe_weather(weather, request(1700000000, 3600.0 * (needed - 1) - 800),
                                          inbox.callback());
        const auto result = inbox.wait();
        EXPECT_EQ(served->load(), 16);
        if (needed == 16) {
            EXPECT_EQ(result.message, "Weather updated.");
            EXPECT_EQ(result.records.size(), 16u);
        } else {
            EXPECT_EQ(result.message, "Weather timeline exceeds the pagination limit.");
            EXPECT_TRUE(result.records.empty());
        }
    }
}

TEST_F(WeatherServiceTest, FailuresCarryFixedMessagesAndNoKey) {
    std::string oversized = page({1700000000});
    // Pads the body with 4194304 extra bytes, beyond the body limit the client is configured with.
    oversized.insert(oversized.size() - 1, ",\"pad\":\"" + std::string(4194304, 'x') + "\"");
    struct Case {
        vtc::test::TestResponse response;
        std::string message;
    };
    // The first two links are refused, one for a foreign host and one for plain http. The fourth
    // body is truncated JSON, and the fifth parses but has no data field.
    const Case cases[] = {
        {vtc::test::respond(200, page({1699999200}, "https://evil.invalid/data/4.0/onecall/"
                                                    "timeline/1h?appid=x")),
         "Weather pagination URL is invalid."},
        {vtc::test::respond(200,
                            page({1699999200}, "http://" + host + "/data/4.0/onecall/timeline/1h")),
         "Weather pagination URL is invalid."},
        {vtc::test::respond(200, oversized), "Weather response is empty or too large."},
        {vtc::test::respond(200, ""), "Weather response is empty or too large."},
        {vtc::test::respond(200, "{\"data\":[" + hour(1) + "]"),
         "Weather response could not be parsed."},
        {vtc::test::respond(200, "{}"), "Weather response has no timeline data."},
        {vtc::test::respond(401, "{\"cod\":401,\"message\":\"Invalid API key\"}"),
         "API key cannot access OpenWeather One Call 4.0."},
        {vtc::test::respond(429), "OpenWeather request limit reached."},
        {vtc::test::respond(503), "OpenWeather request failed."},
        {vtc::test::respond(302).with_header("Location", next_base),
         "Weather redirect was rejected."},
    };
    auto& weather = service();
    for (const auto& c : cases) {
        server_.push_response(c.response);
        Inbox inbox;
        auto end = vtc::subscribe_weather(weather, request(), inbox.callback());
        const auto result = inbox.wait();
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(result.records.empty());
        // No message may carry the request's key.
        EXPECT_EQ(result.message.find(api_key), std::string::npos);
    }
    // One request per case: the pages with links got no second request.
    EXPECT_EQ(server_.request_count(), std::size(cases)); // no link was followed
}

TEST_F(WeatherServiceTest, StallPastTheDeadlineTimesOut) {
    // This response stops partway and never finishes, so only the fetch deadline can end it.
    server_.push_response(vtc::test::respond(200, page({1699999200})).stalled_after(5));
    // Long enough for a loaded machine to deliver the request before the fetch ends: the joiner
    // must find it in flight.
    auto& weather = service(10s);
    Inbox first;
    Inbox joiner;
    auto end_first = vtc::subscribe_weather(weather, request(), first.callback());
    // Waits until the server sees the request, or until the fetch has already ended.
    while (server_.request_count() == 0 && first.count() == 0) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(server_.request_count(), 1u) << "the fetch ended before its request arrived";
    // Joins the fetch in flight, and ends with it at its deadline: no request of its own.
    auto end_joiner = vtc::subscribe_weather(weather, request(), joiner.callback());
    EXPECT_EQ(joiner.wait().message, "Weather request timed out.");
    EXPECT_EQ(first.wait().message, "Weather request timed out.");
    // The joiner sent nothing of its own.
    EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(WeatherServiceTest, IdenticalRequestsShareOneFetch) {
    // No answer before every subscription is in: each one finds the fetch in flight.
    std::promise<void> subscribed;
    const std::shared_future<void> all_in = subscribed.get_future().share();
    // Every request blocks until all four subscriptions exist, so none of them finds the fetch
    // already finished.
    server_.set_handler([all_in](const vtc::test::TestRequest&) {
        all_in.wait_for(60s);
        return vtc::test::respond(200, page({1699999200}));
    });
    auto& weather = service();
    Inbox first;
    Inbox second;
    Inbox other;
    std::atomic<int> thrown{0};
    // A subscriber that throws must not keep the others of its fetch from being called.
    auto throwing = [&](vtc::WeatherFetchResult) {
        ++thrown;
        throw std::runtime_error("subscriber failure");
    };
    auto end_first = vtc::subscribe_weather(weather, request(), first.callback());
    auto end_throwing = vtc::subscribe_weather(weather, request(), throwing);
    auto end_second = vtc::subscribe_weather(weather, request(), second.callback());
    auto refreshed = request();
    // Refresh is part of the request key, so this subscription starts a second fetch.
    refreshed.refresh = true; // never shares with the plain request
    auto end_other = vtc::subscribe_weather(weather, refreshed, other.callback());
    subscribed.set_value();

    const auto a = first.wait();
    const auto b = second.wait();
    EXPECT_EQ(a.message, "Weather updated.");
    EXPECT_EQ(b.message, a.message);
    ASSERT_EQ(b.records.size(), a.records.size());
    EXPECT_EQ(other.wait().message, "Weather updated.");
    // One shared fetch for the three plain requests and one for the refreshed request.
    EXPECT_EQ(server_.request_count(), 2u);

    // Finished fetches are not kept: the same request fetches again.
    Inbox later;
    auto end_later = vtc::subscribe_weather(weather, request(), later.callback());
    EXPECT_EQ(later.wait().message, "Weather updated.");
    EXPECT_EQ(server_.request_count(), 3u);
    // Read only now: the first fetch's subscribers are called one after another, on the thread
    // that has since delivered the later fetch.
    EXPECT_EQ(thrown.load(), 1);
    // The first Inbox was called once, even with a throwing subscriber beside it.
    EXPECT_EQ(first.count(), 1u);
}

TEST_F(WeatherServiceTest, EndedSubscriptionIsNeverCalled) {
    // The first answer would come only after ten minutes: the subscription ends while its
    // fetch is in flight.
    server_.push_response(vtc::test::respond(200, page({1699999200})).delayed(600s));
    server_.push_response(vtc::test::respond(200, page({1699999200})));
    auto& weather = service();
    Inbox ended;
    auto end = vtc::subscribe_weather(weather, request(), ended.callback());
    while (server_.request_count() == 0) {
        std::this_thread::sleep_for(5ms);
    }
    end();
    end(); // a second call changes nothing

    Inbox fresh; // does not join the cancelled fetch
    auto end_fresh = vtc::subscribe_weather(weather, request(), fresh.callback());
    EXPECT_EQ(fresh.wait().message, "Weather updated.");
    // After settling, any late call to the ended subscription would already have happened.
    ASSERT_TRUE(settle(weather));
    EXPECT_EQ(ended.count(), 0u);
    EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(WeatherServiceTest, ConcurrentSubscribersEachGetOneResult) {
    server_.set_handler([](const vtc::test::TestRequest&) {
        return vtc::test::respond(200, page({1699999200})).delayed(20ms);
    });
    auto& weather = service();
    constexpr int threads = 4;
    constexpr int rounds = 25;
    // One Inbox per subscription, indexed t × rounds + i.
    std::vector<Inbox> inboxes(threads * rounds);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Three distinct starts, so the subscriptions spread over three request keys and
                // share fetches within each.
                auto r = request(1700000000 + 3600.0 * (i % 3));
                auto end = vtc::subscribe_weather(weather, r, inboxes[t * rounds + i].callback());
                // Every fourth subscription is ended at once, possibly before its fetch answers.
                if (i % 4 == 3) {
                    end();
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    for (int i = 0; i < threads * rounds; ++i) {
        // (t × 25 + i) % 25 = i, so this skips exactly the subscriptions ended above.
        if (i % rounds % 4 != 3) {
            EXPECT_EQ(inboxes[i].wait().message, "Weather updated.");
        }
    }
    ASSERT_TRUE(settle(weather));
    for (auto& inbox : inboxes) {
        // Ended subscriptions may have been called before ending, but never more than once.
        EXPECT_LE(inbox.count(), 1u);
    }
}

TEST(WeatherServiceStart, FailedStartFailsEveryLaterSubscription) {
    struct Case {
        bool pin_works;
        int expected_creations;
    };
    // When pinning fails, no client is ever created. When it succeeds, the client is created once
    // and its null result is remembered, so the second subscription fails without another attempt.
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.pin_works);
        auto creations = std::make_shared<std::atomic<int>>(0);
        vtc::WeatherService::Options options;
        options.pin_module = [c] { return c.pin_works; };
        options.create_client = [creations](vtc::windows_http::ClientConfig config) {
            ++*creations;
            EXPECT_EQ(config.user_agent, L"Velotrace/1.0");
            EXPECT_EQ(config.port, 443);
            EXPECT_TRUE(config.https);
            // The client's body limit is 4194304 bytes and its timeout 15000 ms.
            EXPECT_EQ(config.max_response_body, 4194304u);
            EXPECT_EQ(config.timeout_ms, 15000);
            return std::unique_ptr<vtc::windows_http::Client>();
        };
        // Never started, so no worker outlives it.
        auto weather = std::make_unique<vtc::WeatherService>(std::move(options));
        for (int i = 0; i < 2; ++i) {
            Inbox inbox;
            vtc::WeatherRequest r;
            r.api_key = "key";
            // The failure answers at once, during subscribe_weather, without any worker.
            auto end = vtc::subscribe_weather(*weather, r, inbox.callback());
            ASSERT_EQ(inbox.count(), 1u);
            EXPECT_EQ(inbox.wait().message, "Weather transport could not initialize.");
            end();
        }
        EXPECT_EQ(creations->load(), c.expected_creations);
    }
}

TEST(WeatherServiceStart, PinsTheCodeThatHoldsIt) {
    EXPECT_TRUE(vtc::platform::pin_own_module());
    EXPECT_TRUE(vtc::WeatherService::instance().ensure_module_pinned());
}

TEST(WeatherRequestRules, ValidationAndKey) {
    vtc::WeatherRequest base;
    base.latitude = 52.52;
    base.longitude = 13.405;
    base.start = 1700000000;
    base.duration = 3600;
    base.api_key = "abc";
    EXPECT_EQ(vtc::weather_request_key(base),
              "52.520000000000003:13.404999999999999:1700000000:3600:en:abc:0");
    auto refreshed = base;
    refreshed.refresh = true;
    EXPECT_NE(vtc::weather_request_key(refreshed), vtc::weather_request_key(base));
    auto nudged = base;
    nudged.latitude = std::nextafter(base.latitude, 90.0);
    EXPECT_NE(vtc::weather_request_key(nudged), vtc::weather_request_key(base));

    struct Case {
        const char* what;
        void (*change)(vtc::WeatherRequest&);
        bool valid;
    };
    // The limits are inclusive: latitude 90 and a 60-day duration pass, while one more half second
    // fails. Keys may have up to 256 characters, with no spaces. Languages may have up to 32
    // characters; underscore and hyphen are allowed but digits are not.
    const Case cases[] = {
        {"as is", [](vtc::WeatherRequest&) {}, true},
        {"lat NaN", [](vtc::WeatherRequest& r) { r.latitude = std::nan(""); }, false},
        {"lat 90", [](vtc::WeatherRequest& r) { r.latitude = 90; }, true},
        {"lon 180.5", [](vtc::WeatherRequest& r) { r.longitude = 180.5; }, false},
        {"start -1", [](vtc::WeatherRequest& r) { r.start = -1; }, false},
        {"duration 0", [](vtc::WeatherRequest& r) { r.duration = 0; }, true},
        {"duration 60 d", [](vtc::WeatherRequest& r) { r.duration = 5184000; }, true},
        {"duration 60 d + 0.5", [](vtc::WeatherRequest& r) { r.duration = 5184000.5; }, false},
        {"end past 9999",
         [](vtc::WeatherRequest& r) {
             // Per the case name, a start at the last allowed second means a duration of 1 puts
             // the end past the limit.
             r.start = 253402300799;
             r.duration = 1;
         },
         false},
        {"empty key", [](vtc::WeatherRequest& r) { r.api_key.clear(); }, false},
        {"key 256", [](vtc::WeatherRequest& r) { r.api_key.assign(256, 'k'); }, true},
        {"key 257", [](vtc::WeatherRequest& r) { r.api_key.assign(257, 'k'); }, false},
        {"key space", [](vtc::WeatherRequest& r) { r.api_key = "a b"; }, false},
        {"empty language", [](vtc::WeatherRequest& r) { r.language.clear(); }, false},
        {"zh_cn", [](vtc::WeatherRequest& r) { r.language = "zh_cn"; }, true},
        {"zh-TW", [](vtc::WeatherRequest& r) { r.language = "zh-TW"; }, true},
        {"language 33", [](vtc::WeatherRequest& r) { r.language.assign(33, 'a'); }, false},
        {"language digit", [](vtc::WeatherRequest& r) { r.language = "e1"; }, false},
    };
    for (const auto& c : cases) {
        auto r = base;
        c.change(r);
        EXPECT_EQ(vtc::validate_weather_request(r), c.valid) << c.what;
    }
}

} // namespace
