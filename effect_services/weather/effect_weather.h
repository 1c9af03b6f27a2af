#pragma once

// The weather workflow of one effect instance, shared by the overlay's weather gauge and the
// weather gauge effect.
//
// A refresh starts on the host's UI thread. The weather service (weather/weather_service.h)
// answers on its worker thread: the answer is queued in the instance's EffectWeatherState under
// its mutex, where renders see the fetched records at once, and the instance's HostSyncNotifier
// then asks the host, on its UI thread, to synchronise private data so that the records go into
// the project. The status line follows on the UI thread when the next handled parameter change
// or refresh applies the queued answer (apply_pending). Nothing on the worker touches a
// parameter.
//
// Every refresh, every cancel and detach() start a new generation: answers of older generations,
// and answers for an instance that is gone (no owner), are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "effect_services/weather/weather_memory_cache.h"
#include "i18n/languages.h"
#include "ofx/support.h"
#include "plugin_services/host_sync_notifier.h"
#include "session/project_data_store.h"
#include "session/session_data.h"
#include "weather/weather_types.h"

namespace vtc {

// One finished fetch on its way to the UI thread.
struct WeatherUpdate {
    std::string message; // English: "Weather updated." or the failure
    bool from_cache = false;
    double time_of_interest = 0.0; // Unix seconds: the request's start
    WeatherRequest request;        // the cache key; its API key is empty
    WeatherRecords records;        // null when the fetch brought none
};

// Shared by an instance and the completions of its fetches.
struct EffectWeatherState {
    std::mutex mutex;
    OFX::ImageEffect* owner = nullptr;    // guarded by mutex; null once the instance is going
    std::uint64_t generation = 0;         // guarded by mutex
    std::optional<WeatherUpdate> pending; // guarded by mutex
    WeatherRecords records;               // the accepted fetch's records; atomic access only
};

// What the workflow writes of its effect, on the UI thread.
struct WeatherTargets {
    OFX::StringParam* status = nullptr;        // the weather status line
    OFX::IntParam* revision = nullptr;         // bumped when records were applied
    ProjectDataStore* store = nullptr;         // may be null
    WeatherRecords* project_weather = nullptr; // the instance's slot; atomic access only
};

// What one refresh asks for, after the caller cancelled the previous one and checked that its
// weather gauge is on.
struct WeatherRefresh {
    std::uint64_t generation = 0; // what cancel() answered
    bool refresh_requested = false;
    bool write_status = false;
    std::string api_key; // the parameter's text, trimmed here
    std::shared_ptr<const SessionData> session;
    UiLanguage language = kUiEnglish;
};

// The request for the session's first position fix, or nothing without one. The key is
// trimmed as the stored key is; the language is the service's code for `language`; the
// duration is the wall duration when above 0, else the timeline duration.
std::optional<WeatherRequest> make_weather_request(const SessionData& session,
                                                   std::string_view api_key, UiLanguage language,
                                                   bool refresh);

// "Updated: 12°C, 80%." ("Loaded" for records from the memory cache), translated.
std::string weather_record_status(UiLanguage language, const WeatherRecord& record, bool loaded);
// "Error: " and the message, translated (the general failure when the message has no
// translation).
std::string weather_error_status(UiLanguage language, std::string_view message);

// The records a frame draws and a project saves: the fetched ones when the fetch brought any,
// else the project's (a fetch without records never hides them).
WeatherRecords weather_records_in_use(const WeatherRecords& fetched, const WeatherRecords& project);

// The completion's half of the hand-over, under the state's mutex: false (the update dropped)
// when the owner is gone or the generation is not the current one; otherwise the records go
// into the memory cache (a failing store is ignored) and the state, and the update becomes the
// pending one.
bool accept_weather_update(EffectWeatherState& state, std::uint64_t generation,
                           WeatherUpdate update) noexcept;

// Writes the status line and bumps the revision: the record nearest to `time` when one lies
// within reach, else the message (translated, or the general failure).
void write_weather_status(const WeatherTargets& targets, const WeatherRecords& records, double time,
                          bool loaded, std::string_view message);
// Puts records into the project slot and, when the project holds a FIT copy and there are
// records, into the project-data store.
void store_weather_records(const WeatherTargets& targets, const WeatherRecords& records);

class EffectWeather {
public:
    // `owner` is the instance the answers belong to; `notifier` (possibly null) runs the host
    // sync request on the UI thread. Made on the UI thread.
    EffectWeather(OFX::ImageEffect& owner, std::shared_ptr<HostSyncNotifier> notifier);
    ~EffectWeather();
    EffectWeather(const EffectWeather&) = delete;
    EffectWeather& operator=(const EffectWeather&) = delete;

    // Ends the current subscription (outside the state's lock), drops a pending answer and the
    // fetched records, and answers the new generation.
    std::uint64_t cancel();
    // The same for an instance that is going: afterwards no answer reaches it. Idempotent.
    void detach() noexcept;
    bool subscribed() const noexcept { return static_cast<bool>(unsubscribe_); }

    // The project's records first, then the memory cache, else a new fetch (see WeatherRefresh).
    void start(const WeatherTargets& targets, WeatherRefresh refresh);
    // Applies the queued answer of this instance, if any.
    void apply_pending(const WeatherTargets& targets);

    // The records of the accepted fetch, or null; any thread.
    WeatherRecords fetched_records() const;
    const std::shared_ptr<EffectWeatherState>& state() const noexcept { return state_; }

private:
    void apply_update(const WeatherTargets& targets, const WeatherUpdate& update);

    OFX::ImageEffect& owner_;
    std::shared_ptr<EffectWeatherState> state_;
    std::shared_ptr<HostSyncNotifier> notifier_;
    WeatherSubscription unsubscribe_;
};

} // namespace vtc
