// The effect core's construction steps, host actions, project-data save and weather workflow.

#include "effect_services/instance/activity_effect.h"

#include <algorithm>
#include <utility>

#include "effect_services/host/desktop_actions.h"
#include "effect_services/host/host_param_sync.h"
#include "effect_services/render_road/band_processor.h"
#include "i18n/ui_language.h"
#include "session/user_settings.h"

namespace vtc {

// Only the output clip and the FIT path are fetched here; the fetch_* methods fetch the other
// handles.
ActivityEffect::ActivityEffect(OfxImageEffectHandle handle, const ActivityEffectSettings& settings)
    : OFX::ImageEffect(handle), settings_(settings) {
    output_clip_ = fetchClip(kOfxImageEffectOutputClipName);
    fit_path_ = fetchStringParam(kParamFitPath);
    // An effect's constructor that throws runs this class's destructor, which cuts the
    // background paths before the members go: a late weather answer or update notice must find
    // nothing to reach.
    background_.notifier = HostSyncNotifier::create();
    // The weather helper gets the same notifier, so cut_off() can stop both background paths
    // together.
    background_.weather = std::make_unique<EffectWeather>(*this, background_.notifier);
}

ActivityEffect::~ActivityEffect() {
    // Cuts the background paths before any member is destroyed, the same way whether the
    // constructor threw or the effect ends normally.
    cut_off_background();
}

void ActivityEffect::cut_off_background() noexcept {
    background_.cut_off();
}

void ActivityEffect::fetch_fit_status_handles() {
    data_status_ = fetchStringParam(kParamDataStatus);
    relink_fit_ = fetchPushButtonParam(kParamRelinkFit);
    data_revision_ = fetchIntParam(kParamDataRevision);
}

void ActivityEffect::fetch_weather_handles() {
    const auto name = [this](const char* suffix) {
        return weather_param_name(settings_.form, suffix);
    };
    weather_.api_key = fetchStringParam(name(kGaugeParamOpenWeatherApiKey));
    weather_.status = fetchStringParam(name(kGaugeParamWeatherStatus));
    weather_.revision = fetchIntParam(name(kGaugeParamWeatherRevision));
}

void ActivityEffect::fetch_activity_start_handles() {
    // The four parts, read by index in activity_clip_start_seconds, are hours, minutes, seconds
    // and milliseconds.
    for (std::size_t part = 0; part < activity_start_.size(); ++part) {
        activity_start_[part] = fetchIntParam(kParamActivityStartParts[part]);
    }
    activity_offset_ms_ = fetchIntParam(kParamActivityOffset);
}

void ActivityEffect::fetch_clock_handles() {
    fit_clock_offset_ms_ = fetchIntParam(kParamFitClockOffset);
    clock_time_zone_ = fetchChoiceParam(kParamClockTimeZone);
    clock_utc_offset_minutes_ = fetchIntParam(kParamClockUtcOffset);
}

void ActivityEffect::seed_openweather_key() {
    OFX::StringParam* key = weather_.api_key;
    // Only an empty key is seeded, so a key already saved in the project wins; a missing parameter
    // does nothing.
    if (key == nullptr || !key->getValue().empty()) {
        return;
    }
    if (const auto stored = read_openweather_api_key()) {
        key->setValue(*stored);
    }
}

void ActivityEffect::create_project_data_store() {
    // Both callbacks fetch the named string parameter on every call and capture `this`, so the
    // store must not outlive the effect.
    project_data_ = std::make_unique<ProjectDataStore>(
        [this](const std::string& name) { return fetchStringParam(name)->getValue(); },
        [this](const std::string& name, const std::string& value) {
            fetchStringParam(name)->setValue(value);
        });
}

void ActivityEffect::ensure_update_notice() {
    ensure_update_notice_binding(background_.update_binding, *this);
}

double ActivityEffect::activity_clip_start_seconds(double time) const {
    // In double: a host may hand any int, and hours carry no upper limit of their own.
    const double hours = std::max(activity_start_[0]->getValueAtTime(time), 0);
    const double minutes = std::clamp(activity_start_[1]->getValueAtTime(time), 0, 59);
    const double seconds = std::clamp(activity_start_[2]->getValueAtTime(time), 0, 59);
    const double milliseconds = std::clamp(activity_start_[3]->getValueAtTime(time), 0, 999);
    const double total = hours * 3600.0 + minutes * 60.0 + seconds + milliseconds / 1000.0;
    // The sum is capped at kMaxActivityStartSeconds.
    return std::min(total, kMaxActivityStartSeconds);
}

void ActivityEffect::update_clock_offset_enablement() {
    if (clock_time_zone_ != nullptr) {
        // The offset can be edited only while choice index 1 is selected; with no time-zone
        // parameter nothing changes.
        clock_utc_offset_minutes_->setEnabled(clock_time_zone_->getValue() == 1);
    }
}

void ActivityEffect::syncPrivateData() {
    save_project_data();
}

void ActivityEffect::save_project_data() {
    // Before create_project_data_store runs there is no store, so a sync saves nothing.
    if (!project_data_) {
        return;
    }
    // The weather records are saved first, then the FIT embedding hint is updated.
    project_data_->save_weather(weather_records());
    update_fit_embedding_hint();
}

bool ActivityEffect::request_host_param_sync() noexcept {
    return vtc::request_host_param_sync(*this);
}

void ActivityEffect::getClipPreferences(OFX::ClipPreferencesSetter& setter) {
    setter.setClipComponents(*output_clip_, OFX::ePixelComponentRGBA);
    // A host that does not let effects choose their depths keeps its own (an 8-bit-only host
    // gets 8-bit frames); the renderer draws either.
    const OFX::ImageEffectHostDescription* host = OFX::getImageEffectHostDescription();
    if (host != nullptr && host->supportsMultipleClipDepths) {
        // Float is requested only where the host lets the effect choose its clip depths.
        setter.setClipBitDepth(*output_clip_, OFX::eBitDepthFloat);
    }
    setter.setOutputPremultiplication(OFX::eImagePreMultiplied);
    setter.setOutputFrameVarying(true);
}

bool ActivityEffect::getRegionOfDefinition(const OFX::RegionOfDefinitionArguments&, OfxRectD& rod) {
    return project_region_of_definition(*this, rod);
}

void ActivityEffect::beginEdit() {
    ensure_update_notice();
}

void ActivityEffect::purgeCaches() {
    layers_.clear();
}

std::shared_ptr<const SessionData> ActivityEffect::session() const {
    // atomic_load reads the shared pointer as one unit, so a concurrent swap of the session gives
    // either the old or the new one.
    return std::atomic_load(&session_);
}

bool ActivityEffect::answer_desktop_buttons(const std::string& key, bool user) {
    return vtc::answer_desktop_buttons(*this, background_.update_binding, key, user);
}

void ActivityEffect::on_session_loaded(const SessionData&) {}

bool ActivityEffect::weather_gauge_on(std::optional<double>) const {
    // By default the weather gauge counts as on at every time, so refresh_weather goes ahead.
    return true;
}

void ActivityEffect::show_editing_tip() {}

ActivityPlacement ActivityEffect::placement(double) const {
    return {};
}

WeatherRecords ActivityEffect::weather_records() const {
    // The records in use come from what was fetched and from an atomic snapshot of the project's
    // weather.
    return weather_records_in_use(background_.weather->fetched_records(),
                                  std::atomic_load(&project_weather_));
}

bool ActivityEffect::weather_subscribed() const noexcept {
    return background_.weather->subscribed();
}

WeatherTargets ActivityEffect::weather_targets() {
    return WeatherTargets{weather_.status, weather_.revision, project_data_.get(),
                          &project_weather_};
}

void ActivityEffect::refresh_weather(bool refresh_requested, std::optional<double> time,
                                     bool write_status) {
    if (weather_.api_key == nullptr) {
        return;
    }
    WeatherRefresh refresh;
    // Any earlier subscription is cancelled first, even when weather turns out to be off; its
    // generation number is carried by the new refresh.
    refresh.generation = cancel_weather_subscription();
    if (!weather_gauge_on(time)) {
        // The "off" status is written only when asked; the cancelled subscription stays cancelled.
        if (write_status) {
            weather_.status->setValue(
                std::string(translate(current_ui_language(), "Weather is off.")));
        }
        return;
    }
    refresh.refresh_requested = refresh_requested;
    refresh.write_status = write_status;
    // The key, session and language are read on this thread and handed over inside the refresh.
    refresh.api_key = weather_.api_key->getValue();
    refresh.session = session();
    refresh.language = current_ui_language();
    background_.weather->start(weather_targets(), std::move(refresh));
}

std::uint64_t ActivityEffect::cancel_weather_subscription() {
    return background_.weather->cancel();
}

void ActivityEffect::apply_pending_weather_update() {
    // Without a status parameter, a pending update is left unapplied.
    if (weather_.status != nullptr) {
        background_.weather->apply_pending(weather_targets());
    }
}

void ActivityEffect::api_key_workflow(std::optional<double> time) {
    // Reads the key at the given time, or the current value when no time is given.
    const std::string key =
        time ? weather_.api_key->getValueAtTime(*time) : weather_.api_key->getValue();
    std::string error;
    // A stored key triggers a refresh that is not forced but writes its status; a failure shows
    // the translated error as the status.
    if (write_openweather_api_key(key, error)) {
        refresh_weather(false, time, true);
        return;
    }
    weather_.status->setValue(weather_error_status(current_ui_language(), error));
}

} // namespace vtc
