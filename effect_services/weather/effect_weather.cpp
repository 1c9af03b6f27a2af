/*
 * Carries one effect instance's weather from request to parameters. start() uses the project's
 * records first, then the memory cache, and otherwise subscribes to the weather service with a
 * completion tied to the caller's generation. On the worker, that completion turns the result into
 * a WeatherUpdate, which accept_weather_update queues in the shared EffectWeatherState under its
 * mutex; it then posts a UI-thread task asking the owner's host to sync. apply_pending later takes
 * the queued update on the UI thread and writes the project slot, status line and revision, while
 * cancel() and detach() bump the generation so late answers are refused.
 */
#include "effect_services/weather/effect_weather.h"

#include <limits>
#include <utility>
#include <vector>

#include "effect_services/host/host_param_sync.h"
#include "i18n/ui_language.h"
#include "session/user_settings.h"
#include "weather/weather_service.h"

namespace vtc {

namespace {

constexpr std::string_view kWeatherFailed = "Weather update failed.";

// Writes a fixed English message, translated into the current UI language; unlike
// write_weather_status it leaves the revision alone.
void set_status(const WeatherTargets& targets, std::string_view english) {
    targets.status->setValue(std::string(translate(current_ui_language(), english)));
}

// On the UI thread, through the notifier: the owner, when it still lives, asks the host to
// sync, which embeds the fetched records. The owner is only called with the lock released.
void request_owner_sync(const std::weak_ptr<EffectWeatherState>& weak) {
    // The posted task can run after the instance and its state are gone; the lock then yields null
    // and nothing happens.
    const std::shared_ptr<EffectWeatherState> state = weak.lock();
    if (!state) {
        return;
    }
    // The owner is copied under the lock and called after the lock is released, so the host call
    // never runs while holding the mutex that completions, cancel() and detach() take.
    OFX::ImageEffect* owner = nullptr;
    {
        std::lock_guard lock(state->mutex);
        owner = state->owner;
    }
    // Null after detach(): the instance is going and must not be asked to sync.
    if (owner != nullptr) {
        request_host_param_sync(*owner);
    }
}

// The subscription's callback: the weather worker, or the subscribing thread when the service
// answered at once.
void on_weather_fetched(const std::shared_ptr<EffectWeatherState>& state, std::uint64_t generation,
                        const std::shared_ptr<HostSyncNotifier>& notifier, double time_of_interest,
                        const WeatherRequest& request, WeatherFetchResult result) noexcept {
    try {
        WeatherUpdate update;
        // An empty result leaves records null, so apply_update shows the error message and
        // weather_records_in_use keeps showing the project's records.
        if (!result.records.empty()) {
            update.records =
                std::make_shared<const std::vector<WeatherRecord>>(std::move(result.records));
        }
        update.message = std::move(result.message);
        update.from_cache = result.from_cache;
        update.time_of_interest = time_of_interest;
        update.request = request;
        // A refused update (stale generation or no owner) is dropped; without a notifier the
        // accepted update still waits as pending, but no host sync is requested.
        if (!accept_weather_update(*state, generation, std::move(update)) || !notifier) {
            return;
        }
        // Only a weak pointer is captured, so a queued task does not keep the state alive.
        notifier->post(
            [weak = std::weak_ptr<EffectWeatherState>(state)] { request_owner_sync(weak); });
    } catch (...) {
        // Out of memory on the worker: the answer is lost, as a dropped one would be.
    }
}

} // namespace

std::optional<WeatherRequest> make_weather_request(const SessionData& session,
                                                   std::string_view api_key, UiLanguage language,
                                                   bool refresh) {
    // Without a first position fix there is no place or start time to ask about.
    if (!session.first_position) {
        return std::nullopt;
    }
    WeatherRequest request;
    request.latitude = session.first_position->latitude;
    request.longitude = session.first_position->longitude;
    request.start = session.first_position->clock_time;
    request.api_key = trimmed_openweather_api_key(api_key);
    request.language = std::string(weather_language_code(language));
    request.refresh = refresh;
    request.duration = session.wall_duration > 0 ? session.wall_duration : session.duration;
    return request;
}

std::string weather_record_status(UiLanguage language, const WeatherRecord& record, bool loaded) {
    std::string text(translate(language, loaded ? "Loaded" : "Updated"));
    text += ": ";
    text += std::to_string(record.temperature);
    text += "\u00b0C, ";
    text += std::to_string(record.humidity);
    text += "%.";
    return text;
}

std::string weather_error_status(UiLanguage language, std::string_view message) {
    std::string text(translate(language, "Error: "));
    // A message with no translation shows as the general failure text.
    text += translate_or_fallback(language, message, kWeatherFailed);
    return text;
}

WeatherRecords weather_records_in_use(const WeatherRecords& fetched,
                                      const WeatherRecords& project) {
    // An empty fetched vector counts as none, so a fetch that brought nothing never hides the
    // project's records.
    return fetched && !fetched->empty() ? fetched : project;
}

bool accept_weather_update(EffectWeatherState& state, std::uint64_t generation,
                           WeatherUpdate update) noexcept {
    // The generation check, cache store and pending assignment share one lock, so cancel() or
    // detach() cannot slip in between the check and the hand-over.
    std::lock_guard lock(state.mutex);
    if (state.owner == nullptr || generation != state.generation) {
        return false;
    }
    if (update.records) {
        try {
            WeatherMemoryCache::instance().store(update.request, update.records);
        } catch (...) {
            // Not cached; the records are still used.
        }
    }
    // Atomic store, so renders reading with atomic_load see the records at once without taking the
    // mutex.
    std::atomic_store(&state.records, update.records);
    state.pending = std::move(update);
    return true;
}

void write_weather_status(const WeatherTargets& targets, const WeatherRecords& records, double time,
                          bool loaded, std::string_view message) {
    const UiLanguage language = current_ui_language();
    // The nearest record must lie within reach of `time`; records can be stored while the status
    // still shows the message.
    const WeatherRecord* record = records ? nearest_weather_record(*records, time) : nullptr;
    targets.status->setValue(record != nullptr
                                 ? weather_record_status(language, *record, loaded)
                                 : translate_or_fallback(language, message, kWeatherFailed));
    const int revision = targets.revision->getValue();
    // Wraps to 0 at the int maximum instead of overflowing, so every call changes the value.
    targets.revision->setValue(revision == std::numeric_limits<int>::max() ? 0 : revision + 1);
}

void store_weather_records(const WeatherTargets& targets, const WeatherRecords& records) {
    // The project-data store only takes non-empty records and only when it holds an embedded FIT;
    // the project slot below takes whatever is given, null included.
    if (targets.store != nullptr && targets.store->embedded_fit && records && !records->empty()) {
        targets.store->weather = records;
    }
    std::atomic_store(targets.project_weather, records);
}

EffectWeather::EffectWeather(OFX::ImageEffect& owner, std::shared_ptr<HostSyncNotifier> notifier)
    : owner_(owner), state_(std::make_shared<EffectWeatherState>()),
      notifier_(std::move(notifier)) {
    // A non-null owner is what lets accept_weather_update take this instance's answers.
    state_->owner = &owner_;
}

EffectWeather::~EffectWeather() {
    detach();
}

std::uint64_t EffectWeather::cancel() {
    // The subscription is moved out first, so unsubscribe() runs after the state's mutex is
    // released.
    WeatherSubscription unsubscribe = std::move(unsubscribe_);
    unsubscribe_ = nullptr;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        // The caller passes this value back as WeatherRefresh::generation; completions carrying
        // any older value are refused.
        generation = ++state_->generation;
        state_->pending.reset();
        std::atomic_store(&state_->records, WeatherRecords{});
    }
    if (unsubscribe) {
        unsubscribe();
    }
    return generation;
}

void EffectWeather::detach() noexcept {
    // A second call finds unsubscribe_ empty and only bumps the generation again, which keeps
    // detach() idempotent.
    WeatherSubscription unsubscribe = std::move(unsubscribe_);
    unsubscribe_ = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        // A null owner makes accept_weather_update, request_owner_sync and apply_pending all do
        // nothing.
        state_->owner = nullptr;
        ++state_->generation;
        state_->pending.reset();
        std::atomic_store(&state_->records, WeatherRecords{});
    }
    if (unsubscribe) {
        try {
            unsubscribe();
        } catch (...) {
            // The service ends the subscription either way.
        }
    }
}

WeatherRecords EffectWeather::fetched_records() const {
    // Pairs with the atomic stores in accept_weather_update, cancel() and detach().
    return std::atomic_load(&state_->records);
}

void EffectWeather::start(const WeatherTargets& targets, WeatherRefresh refresh) {
    // Without an explicit refresh, records saved with the project win and no fetch starts; this
    // check comes before the key check, so saved weather shows even without a key.
    if (!refresh.refresh_requested) {
        const WeatherRecords project = std::atomic_load(targets.project_weather);
        if (project && !project->empty()) {
            if (refresh.write_status) {
                set_status(targets, "Weather saved with project.");
            }
            return;
        }
    }
    if (trimmed_openweather_api_key(refresh.api_key).empty()) {
        if (refresh.write_status) {
            set_status(targets, "Enter an OpenWeather API key.");
        }
        return;
    }
    const std::optional<WeatherRequest> request =
        refresh.session ? make_weather_request(*refresh.session, refresh.api_key, refresh.language,
                                               refresh.refresh_requested)
                        : std::nullopt;
    if (!request) {
        if (refresh.write_status) {
            set_status(targets, "No data available");
        }
        return;
    }
    // find() answers null when the request asks for a refresh, so a refresh always goes to the
    // service.
    if (WeatherRecords cached = WeatherMemoryCache::instance().find(*request)) {
        store_weather_records(targets, cached);
        if (refresh.write_status) {
            write_weather_status(targets, cached, request->start, true,
                                 "Weather loaded from memory cache.");
        }
        return;
    }
    if (refresh.write_status) {
        set_status(targets, "Updating weather...");
    }
    // The completion keeps the request only as the cache key: without the secret.
    WeatherRequest key = *request;
    key.api_key.clear();
    key.refresh = false;
    // The service may call the completion on this thread before returning; write_status then
    // applies that answer at once through apply_pending.
    unsubscribe_ = subscribe_weather(*request, [state = state_, generation = refresh.generation,
                                                notifier = notifier_, time = request->start,
                                                key = std::move(key)](WeatherFetchResult result) {
        on_weather_fetched(state, generation, notifier, time, key, std::move(result));
    });
    if (refresh.write_status) {
        apply_pending(targets);
    }
}

void EffectWeather::apply_pending(const WeatherTargets& targets) {
    std::optional<WeatherUpdate> update;
    {
        std::lock_guard lock(state_->mutex);
        // Checking against owner_ refuses anything after detach(); the update is moved out so the
        // parameters are written with the lock released.
        if (state_->owner != &owner_ || !state_->pending) {
            return;
        }
        update = std::move(state_->pending);
        state_->pending.reset();
    }
    apply_update(targets, *update);
}

void EffectWeather::apply_update(const WeatherTargets& targets, const WeatherUpdate& update) {
    // A fetch without records only writes the error status: the project slot and the revision stay
    // unchanged.
    if (update.records) {
        store_weather_records(targets, update.records);
        write_weather_status(targets, update.records, update.time_of_interest, update.from_cache,
                             update.message);
        return;
    }
    targets.status->setValue(weather_error_status(current_ui_language(), update.message));
}

} // namespace vtc
