#pragma once

// The weather service: one process-wide worker that fetches the hourly OpenWeather timeline,
// shares one fetch between identical requests and hands each fetch's result to its
// subscribers once. Finished results are not kept; callers keep their own caches.
//
// Locking: the service mutex and a fetch's mutex are only ever taken together (std::scoped_lock
// over both, which backs off and retries instead of waiting on the second); no lock is held
// while a subscriber callback runs, so a callback may end its subscription or subscribe again.

#include "net/http_client.h"
#include "weather/weather_types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vtc {

class WeatherService;

using WeatherCallback = std::function<void(WeatherFetchResult)>;

struct Subscriber {
    WeatherCallback callback;
};

// One in-flight fetch. The service's table holds it weakly; the queued task, the page request's
// callback and every subscription function hold it strongly.
struct FetchContext {
    WeatherService* service = nullptr; // the service running this fetch; lives forever
    WeatherRequest request;            // immutable
    std::string key;                   // immutable; holds the API key: never log it
    std::int64_t deadline = 0;         // steady-clock ns, covers all pages; immutable

    std::mutex mutex; // guards everything below
    std::unordered_map<std::uint64_t, std::shared_ptr<Subscriber>> subscribers;
    windows_http::Operation operation; // the page request in flight, empty when none
    std::uint64_t generation = 1;      // bumped when the last subscriber leaves
    std::uint64_t pages = 0;
    std::uint64_t bytes_received = 0;
    std::vector<WeatherRecord> records;
    bool cancelled = false; // never cleared
    bool completed = false; // set once; the table and the operation are empty from then on
};

class WeatherService {
public:
    using ClientFactory =
        std::function<std::unique_ptr<windows_http::Client>(windows_http::ClientConfig)>;

    // What the process-wide service uses; tests build their own services with other values.
    struct Options {
        ClientFactory create_client;      // default: windows_http::Client::create
        std::function<bool()> pin_module; // default: pin this library in memory
        std::chrono::nanoseconds fetch_lifetime = std::chrono::seconds(60);
    };

    // The process-wide service, created on first use and never destroyed.
    static WeatherService& instance();
    // Makes the process-wide service create its client with this factory instead of the real
    // one (tests: a client whose backend reaches a local server). Takes effect when the service
    // starts, at the first subscription; an empty factory goes back to the real client. Only
    // code linked into the binary can call it; nothing outside the process redirects it.
    static void set_process_client_factory(ClientFactory factory);

    // A service must outlive its worker, which never ends: keep it for the life of the process.
    explicit WeatherService(Options options);
    WeatherService(const WeatherService&) = delete;
    WeatherService& operator=(const WeatherService&) = delete;

    // Each runs its step once; concurrent callers wait for it, and a failure stays a failure.
    bool ensure_module_pinned();
    bool ensure_started();

    // Queues a task for the worker; false (task dropped unrun) when the service is not running.
    bool post(std::function<void()> task);

    windows_http::Client& client() { return *client_; }
    std::chrono::nanoseconds fetch_lifetime() const { return options_.fetch_lifetime; }

private:
    friend WeatherSubscription subscribe_weather(WeatherService&, WeatherRequest, WeatherCallback);
    friend void unsubscribe_weather(const std::shared_ptr<FetchContext>&, std::uint64_t);
    friend void complete_fetch(const std::shared_ptr<FetchContext>&, WeatherFetchResult) noexcept;

    bool start();
    void run_worker();

    Options options_;
    std::mutex init_mutex_;
    std::optional<bool> module_pinned_;
    std::optional<bool> started_;
    std::atomic<bool> running_{false}; // the worker runs; read by post without init_mutex_

    std::mutex mutex_; // guards tasks_, fetches_, last_subscriber_id_
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::unordered_map<std::string, std::weak_ptr<FetchContext>> fetches_;
    std::uint64_t last_subscriber_id_ = 0;
    std::unique_ptr<windows_http::Client> client_;
};

// Subscribes to the weather of one request on the process-wide service. The callback runs
// exactly once (before this returns for immediate failures, else on the weather worker),
// unless the subscription is ended first. Never throws.
WeatherSubscription subscribe_weather(WeatherRequest request, WeatherCallback callback);
WeatherSubscription subscribe_weather(WeatherService& service, WeatherRequest request,
                                      WeatherCallback callback);

bool validate_weather_request(const WeatherRequest& request);

// The fields at 17 significant digits joined by ':'. Holds the API key: never log it.
std::string weather_request_key(const WeatherRequest& request);

void unsubscribe_weather(const std::shared_ptr<FetchContext>& context, std::uint64_t id);

// Ends a fetch once: later calls are dropped. Never throws; a throwing callback does not keep
// the result from the other subscribers.
void complete_fetch(const std::shared_ptr<FetchContext>& context,
                    WeatherFetchResult result) noexcept;

// The fetch steps, all on the weather worker except on_timeline_http_result.
void start_timeline_fetch(const std::shared_ptr<FetchContext>& context);
void perform_timeline_request(const std::shared_ptr<FetchContext>& context, std::string url);
void on_timeline_http_result(const std::shared_ptr<FetchContext>& context, std::uint64_t generation,
                             windows_http::Result result);
void handle_timeline_response(const std::shared_ptr<FetchContext>& context,
                              std::uint64_t generation, windows_http::Result result);

std::string transport_failure_message(windows_http::ResultKind kind);

} // namespace vtc
