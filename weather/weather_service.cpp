/*
 * Runs one process-wide weather worker and shares a fetch between identical requests.
 * subscribe_weather validates the request and starts the service lazily: it pins the module,
 * creates the HTTPS client and spawns a detached worker that drains a task queue. It then joins a
 * live FetchContext with the same key, or registers a fresh one in the weak fetches_ table and
 * posts start_timeline_fetch. unsubscribe_weather drops one subscriber and cancels the fetch when
 * the last one leaves. complete_fetch ends a fetch once and delivers its result outside the locks,
 * which are always the service and context mutexes taken together.
 */
#include "weather/weather_service.h"

#include "platform/system/module.h"
#include "weather/timeline.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <thread>
#include <utility>

namespace vtc {
namespace {

// Upper bound for both start and start + duration in validate_weather_request.
constexpr double max_unix_time = 253402300799.0;
// Response cap given to the client config: 4 MiB.
constexpr std::uint64_t max_response_body = 4194304;

// Only the message is set, so records stay empty and from_cache stays false.
WeatherFetchResult failure(std::string message) {
    WeatherFetchResult result;
    result.message = std::move(message);
    return result;
}

// A subscriber's exception must not reach the service or keep the result from the others.
void deliver(const WeatherCallback& callback, WeatherFetchResult result) noexcept {
    if (!callback) {
        return;
    }
    try {
        callback(std::move(result));
    } catch (...) {
    }
}

// Returned as the subscription whenever the callback was already called immediately, so ending
// that subscription does nothing.
void do_nothing() noexcept {}

// Whether the table entry names this very context, without taking a strong reference that
// could end up freeing some other context while the locks are held.
bool names(const std::weak_ptr<FetchContext>& entry, const std::shared_ptr<FetchContext>& context) {
    // Two pointers that are each not ordered before the other share one control block; this still
    // works after the entry has expired.
    return !entry.owner_before(context) && !context.owner_before(entry);
}

bool is_language_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Fills in only the empty hooks, so a service built with its own factory or pin function keeps
// them.
WeatherService::Options complete_options(WeatherService::Options options) {
    if (!options.create_client) {
        options.create_client = [](windows_http::ClientConfig config) {
            return windows_http::Client::create(std::move(config));
        };
    }
    if (!options.pin_module) {
        options.pin_module = [] { return platform::pin_own_module(); };
    }
    return options;
}

std::mutex& process_factory_mutex() {
    static std::mutex mutex;
    return mutex;
}

WeatherService::ClientFactory& process_factory() {
    static WeatherService::ClientFactory factory; // guarded by process_factory_mutex()
    return factory;
}

} // namespace

WeatherService& WeatherService::instance() {
    // The pointer is set once under the static-initialization guard and never deleted, so the
    // detached worker, which uses this service forever, cannot outlive it.
    static WeatherService* const service = [] {
        Options options;
        options.create_client = [](windows_http::ClientConfig config) {
            // The factory is copied under its mutex and called after the lock is released, so a
            // slow factory does not block set_process_client_factory.
            ClientFactory factory;
            {
                std::lock_guard lock(process_factory_mutex());
                factory = process_factory();
            }
            if (factory) {
                return factory(std::move(config));
            }
            return windows_http::Client::create(std::move(config));
        };
        return new WeatherService(std::move(options));
    }();
    return *service;
}

void WeatherService::set_process_client_factory(ClientFactory factory) {
    std::lock_guard lock(process_factory_mutex());
    process_factory() = std::move(factory);
}

WeatherService::WeatherService(Options options) : options_(complete_options(std::move(options))) {}

bool WeatherService::ensure_module_pinned() {
    std::lock_guard lock(init_mutex_);
    // The first outcome is cached, an exception counting as false, so a failed pin is never
    // retried.
    if (!module_pinned_) {
        bool pinned = false;
        try {
            pinned = options_.pin_module();
        } catch (...) {
        }
        module_pinned_ = pinned;
    }
    return *module_pinned_;
}

bool WeatherService::ensure_started() {
    std::lock_guard lock(init_mutex_);
    // Same once-only rule as pinning: if start throws or client creation fails, started_ stays
    // false and no worker ever exists.
    if (!started_) {
        bool ok = false;
        try {
            ok = start();
        } catch (...) {
        }
        started_ = ok;
    }
    return *started_;
}

bool WeatherService::start() {
    windows_http::ClientConfig config;
    config.user_agent = L"Velotrace/1.0";
    config.host.assign(openweather_api_host.begin(), openweather_api_host.end());
    config.port = 443;
    config.https = true;
    config.max_request_body = 1;
    config.max_response_body = max_response_body;
    config.timeout_ms = 15000;
    client_ = options_.create_client(std::move(config));
    if (!client_) {
        return false;
    }
    // The worker exists before running_ is published, so post accepts tasks only once something
    // will drain them.
    std::thread(&WeatherService::run_worker, this).detach();
    running_.store(true, std::memory_order_release);
    return true;
}

// Never returns. A task's exception is swallowed because one escaping the thread function would
// terminate the process.
void WeatherService::run_worker() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
        }
    }
}

bool WeatherService::post(std::function<void()> task) {
    if (!running_.load(std::memory_order_acquire)) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Notifying after the lock is released lets the woken worker take mutex_ at once.
    wake_.notify_one();
    return true;
}

// Accepts finite coordinates in range, start within [0, max_unix_time] and duration up to 5184000
// s whose sum stays in range. For example, start = max_unix_time - 10 with duration 20 is
// rejected. The key must be 1–256 printable non-space ASCII characters and the language 1–32
// letters, '-' or '_'.
bool validate_weather_request(const WeatherRequest& request) {
    const auto in = [](double v, double lo, double hi) {
        return std::isfinite(v) && v >= lo && v <= hi;
    };
    if (!in(request.latitude, -90.0, 90.0) || !in(request.longitude, -180.0, 180.0) ||
        !in(request.start, 0.0, max_unix_time) || !in(request.duration, 0.0, 5184000.0) ||
        request.start + request.duration > max_unix_time) {
        return false;
    }
    if (request.api_key.empty() || request.api_key.size() > 256) {
        return false;
    }
    for (const char c : request.api_key) {
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
            return false;
        }
    }
    if (request.language.empty() || request.language.size() > 32) {
        return false;
    }
    for (const char c : request.language) {
        if (!is_language_char(c)) {
            return false;
        }
    }
    return true;
}

std::string weather_request_key(const WeatherRequest& request) {
    std::ostringstream key;
    // The classic locale keeps the separators from varying with the global locale. 17 significant
    // digits give distinct doubles distinct text; for example 51.5 prints as "51.5".
    key.imbue(std::locale::classic());
    // No number or language can contain ':' and the refresh flag is the one last character, so the
    // key text between them is unambiguous even if it holds ':'.
    key << std::setprecision(17) << request.latitude << ':' << request.longitude << ':'
        << request.start << ':' << request.duration << ':' << request.language << ':'
        << request.api_key << ':' << (request.refresh ? '1' : '0');
    return key.str();
}

// Constructing the service can throw; that failure reaches the callback before this returns.
WeatherSubscription subscribe_weather(WeatherRequest request, WeatherCallback callback) {
    WeatherService* service = nullptr;
    try {
        service = &WeatherService::instance();
    } catch (...) {
        deliver(callback, failure("Weather transport could not initialize."));
        return do_nothing;
    }
    return subscribe_weather(*service, std::move(request), std::move(callback));
}

WeatherSubscription subscribe_weather(WeatherService& service, WeatherRequest request,
                                      WeatherCallback callback) {
    if (!service.ensure_module_pinned() || !service.ensure_started()) {
        deliver(callback, failure("Weather transport could not initialize."));
        return do_nothing;
    }
    if (!validate_weather_request(request)) {
        deliver(callback, failure("Enter a valid OpenWeather request."));
        return do_nothing;
    }

    // These record how far the setup got, so the catch block knows who must receive the failure.
    std::shared_ptr<Subscriber> subscriber;
    std::shared_ptr<FetchContext> fresh;
    std::shared_ptr<FetchContext> joined;
    bool fresh_registered = false;
    std::uint64_t id = 0;
    try {
        std::string key = weather_request_key(request);
        subscriber = std::make_shared<Subscriber>();
        subscriber->callback = std::move(callback);
        fresh = std::make_shared<FetchContext>();
        fresh->service = &service;
        fresh->request = std::move(request);
        fresh->key = std::move(key);
        // The deadline is fixed once here from fetch_lifetime (60 s by default) and covers every
        // page.
        fresh->deadline = steady_now_ns() + service.fetch_lifetime().count();

        bool out_of_ids = false;
        // The first lookup holds only the service mutex. A live entry's state needs its mutex too,
        // so the code unlocks, takes both and looks the key up again, since the table may have
        // changed in between. A completed or cancelled entry is erased, and the next pass
        // registers fresh. If the entry was replaced, the loop simply retries.
        for (;;) {
            std::unique_lock service_lock(service.mutex_);
            const auto entry = service.fetches_.find(fresh->key);
            std::shared_ptr<FetchContext> live =
                entry == service.fetches_.end() ? nullptr : entry->second.lock();
            if (!live) {
                // Ids are never reused; when the counter is exhausted, the subscription fails
                // instead of wrapping.
                if (service.last_subscriber_id_ == std::numeric_limits<std::uint64_t>::max()) {
                    out_of_ids = true;
                    break;
                }
                id = ++service.last_subscriber_id_;
                {
                    std::lock_guard context_lock(fresh->mutex);
                    fresh->subscribers.emplace(id, subscriber);
                }
                // The table holds fresh only weakly; the strong references are fresh, the posted
                // task and the subscription function.
                service.fetches_[fresh->key] = fresh;
                fresh_registered = true;
                break;
            }
            // std::mutex is not recursive, so it must be released before scoped_lock takes it
            // together with the context mutex.
            service_lock.unlock();

            std::scoped_lock both(service.mutex_, live->mutex);
            const auto again = service.fetches_.find(fresh->key);
            const bool same = again != service.fetches_.end() && names(again->second, live);
            // A cancelled fetch has already abandoned its operation, so nobody may join it.
            if (same && !live->completed && !live->cancelled) {
                if (service.last_subscriber_id_ == std::numeric_limits<std::uint64_t>::max()) {
                    out_of_ids = true;
                    break;
                }
                id = ++service.last_subscriber_id_;
                live->subscribers.emplace(id, subscriber);
                joined = live;
                break;
            }
            if (same) {
                service.fetches_.erase(again);
            }
        }
        if (out_of_ids) {
            deliver(subscriber->callback, failure("Weather subscription limit reached."));
            return do_nothing;
        }

        const std::shared_ptr<FetchContext>& context = joined ? joined : fresh;
        // If the post fails, the fresh fetch completes with a failure, which also reaches any
        // subscriber that joined it meanwhile.
        if (!joined && !service.post([fresh] { start_timeline_fetch(fresh); })) {
            complete_fetch(fresh, failure("Weather transport could not initialize."));
        }
        // The subscription keeps the context alive, and calling it unsubscribes this id.
        return [context, id] { unsubscribe_weather(context, id); };
    } catch (...) {
        WeatherFetchResult result = failure("Weather request could not start.");
        // A registered fresh fetch may have gained other subscribers, so it is completed for all
        // of them. A joined subscriber first leaves its fetch so it is not called twice. Without a
        // Subscriber, the callback was never moved out of the parameter.
        if (fresh_registered) {
            complete_fetch(fresh, std::move(result));
        } else if (subscriber) {
            if (joined) {
                unsubscribe_weather(joined, id);
            }
            deliver(subscriber->callback, std::move(result));
        } else {
            deliver(callback, std::move(result));
        }
        return do_nothing;
    }
}

// Ending a subscription twice, or after completion, finds nothing and returns. When the last
// subscriber leaves, the fetch is marked cancelled and generation is bumped; this is the value the
// page handlers receive. The operation is cancelled after the locks are released, and the removed
// subscriber is destroyed after them too.
void unsubscribe_weather(const std::shared_ptr<FetchContext>& context, std::uint64_t id) {
    if (!context) {
        return;
    }
    windows_http::Operation abandoned;
    std::shared_ptr<Subscriber> removed; // its callback is destroyed after the locks are released
    {
        std::scoped_lock both(context->service->mutex_, context->mutex);
        const auto entry = context->subscribers.find(id);
        if (context->completed || entry == context->subscribers.end()) {
            return;
        }
        removed = std::move(entry->second);
        context->subscribers.erase(entry);
        if (context->subscribers.empty()) {
            context->cancelled = true;
            ++context->generation;
            abandoned = std::move(context->operation);
        }
    }
    abandoned.cancel();
}

void complete_fetch(const std::shared_ptr<FetchContext>& context,
                    WeatherFetchResult result) noexcept {
    try {
        WeatherService& service = *context->service;
        std::unordered_map<std::uint64_t, std::shared_ptr<Subscriber>> taken;
        windows_http::Operation finished;
        {
            std::scoped_lock both(service.mutex_, context->mutex);
            if (context->completed) {
                return;
            }
            context->completed = true;
            // The table entry is removed only if it still names this context, since a newer fetch
            // with the same key may have replaced it.
            const auto entry = service.fetches_.find(context->key);
            if (entry != service.fetches_.end() && names(entry->second, context)) {
                service.fetches_.erase(entry);
            }
            taken.swap(context->subscribers);
            finished = std::move(context->operation);
        }
        // The operation is cancelled and the callbacks run with no lock held, so a callback may
        // subscribe or unsubscribe.
        finished.cancel();
        // Each subscriber gets a copy except the last one iterated, which gets the result moved.
        // With three subscribers, left goes 2, 1, 0, and only the third receives the move.
        std::size_t left = taken.size();
        for (auto& [id, subscriber] : taken) {
            --left;
            if (!subscriber->callback) {
                continue;
            }
            if (left == 0) {
                deliver(subscriber->callback, std::move(result));
            } else {
                try {
                    deliver(subscriber->callback, result);
                } catch (...) {
                    // Copying the result ran out of memory: this subscriber misses it.
                }
            }
        }
    } catch (...) {
    }
}

} // namespace vtc
