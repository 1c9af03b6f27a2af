/*
 * Builds and serves one overlay instance. The constructor fetches every parameter handle, restores
 * the portable layout, seeds settings and starts the weather service on a shared sync notifier, in
 * an order where each step finds the handles it reads. Later host calls (syncPrivateData,
 * beginEdit, getClipPreferences, getRegionOfDefinition) keep the project data and output format
 * current. The background paths are cut off both on destruction and when construction fails. The
 * activity clip start is held as four integer parts, and a legacy seconds value is converted into
 * them once.
 */
#include "overlay/instance/velotrace_plugin.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effect_services/host_param_sync.h"
#include "overlay/instance/velotrace_factory.h"
#include "overlay/layout/portable_layout.h"
#include "overlay/params/param_names.h"
#include "overlay/render_road/band_processor.h"
#include "session/user_settings.h"

namespace vtc {

namespace internal {

namespace {

// The cap on the activity clip start, seven days in seconds; kSevenDaysMilliseconds is the same
// span in milliseconds for the legacy conversion.
constexpr double kSevenDaysSeconds = 604800.0;
constexpr long long kSevenDaysMilliseconds = 604800000;

} // namespace

VelotracePlugin::VelotracePlugin(OfxImageEffectHandle handle) : OFX::ImageEffect(handle) {
    // From the notifier on, every failure cuts the background paths again before the members
    // go: a late weather answer or update notice must find nothing to reach.
    try {
        output_clip_ = fetchClip(kOfxImageEffectOutputClipName);
        fit_path_ = fetchStringParam(kParamFitPath);
        background_.notifier = HostSyncNotifier::create();
        fetch_handles();
        background_.weather = std::make_unique<EffectWeather>(*this, background_.notifier);
        // The portable layout chunks and the gauge rows are fetched before build_layout_fields and
        // restore_portable_layout, which read them.
        for (int chunk = 0; chunk < kPortableSnapshotChunks; ++chunk) {
            snapshot_params_[static_cast<std::size_t>(chunk)] =
                fetchStringParam(portable_snapshot_param_name(chunk));
        }
        for (int row = 0; row < kGaugeCatalogueSize; ++row) {
            gauges_[static_cast<std::size_t>(row)].fetch(*this, row);
        }
        build_layout_fields();
        show_inspector_gauge();
        // restore_portable_layout runs before the seeding and migration steps, so those steps work
        // on the restored values; has_portable_layout_ then decides whether a fresh snapshot is
        // written further down.
        restore_portable_layout();
        seed_openweather_key();
        migrate_legacy_activity_time();
        note_existing_gauge_selection();
        // Created after the restore and migration, so save_project_data returns early until this
        // point (see its null guard). Each read or write looks the string parameter up again by
        // name.
        project_data_ = std::make_unique<ProjectDataStore>(
            [this](const std::string& name) { return fetchStringParam(name)->getValue(); },
            [this](const std::string& name, const std::string& value) {
                fetchStringParam(name)->setValue(value);
            });
        load_fit_and_update_status(false, false);
        refresh_weather(false, std::nullopt, false);
        update_clock_offset_enablement();
        // Only an instance with no portable copy gets one written here; a restored copy is left as
        // it was.
        if (!has_portable_layout_) {
            write_portable_layout_snapshot(0.0);
        }
        request_host_param_sync();
        ensure_update_notice_binding(background_.update_binding, *this);
    } catch (...) {
        // Cuts the notifier and weather paths before the members are destroyed, then rethrows so
        // the host still sees the failure.
        background_.cut_off();
        throw;
    }
}

VelotracePlugin::~VelotracePlugin() {
    background_.cut_off();
}

// The weather status and revision handles are named from the weather gauge's catalogue row, so
// that row is resolved first.
void VelotracePlugin::fetch_handles() {
    const GaugeCatalogueEntry& weather = kGaugeCatalogue[weather_gauge_index()];
    data_status_ = fetchStringParam(kParamDataStatus);
    relink_fit_ = fetchPushButtonParam(kParamRelinkFit);
    data_revision_ = fetchIntParam(kParamDataRevision);
    layout_status_ = fetchStringParam(kParamLayoutStatus);
    layout_revision_ = fetchIntParam(kParamLayoutRevision);
    inspector_gauge_ = fetchChoiceParam(kParamInspectorGauge);
    auto_gauge_selection_ = fetchBooleanParam(kParamAutoGaugeSelection);
    weather_status_ = fetchStringParam(gauge_param_name(weather, kGaugeParamWeatherStatus));
    weather_revision_ = fetchIntParam(gauge_param_name(weather, kGaugeParamWeatherRevision));
    host_time_ = fetchDoubleParam(kParamHostTime);
    activity_time_ = fetchDoubleParam(kParamActivityTime);
    for (std::size_t part = 0; part < activity_start_.size(); ++part) {
        activity_start_[part] = fetchIntParam(kParamActivityStartParts[part]);
    }
    activity_offset_ms_ = fetchIntParam(kParamActivityOffset);
    fit_clock_offset_ms_ = fetchIntParam(kParamFitClockOffset);
    clock_time_zone_ = fetchChoiceParam(kParamClockTimeZone);
    clock_utc_offset_minutes_ = fetchIntParam(kParamClockUtcOffset);
    trim_start_ = fetchDoubleParam(kParamTrimStart);
    trim_end_ = fetchDoubleParam(kParamTrimEnd);
    global_opacity_ = fetchDoubleParam(kParamOpacity);
    units_ = fetchChoiceParam(kParamUnits);
    label_language_ = fetchChoiceParam(kParamLabelLanguage);
}

// Unhides only the group chosen in the inspector menu. No row chosen, or a row without a group,
// leaves every group as it is.
void VelotracePlugin::show_inspector_gauge() {
    const auto row = inspector_menu_row(inspector_gauge_->getValue());
    if (!row) {
        return;
    }
    OFX::GroupParam* group = gauges_[static_cast<std::size_t>(*row)].group;
    if (group != nullptr) {
        group->setIsSecret(false);
    }
}

// Fills the OpenWeather key from the stored user setting only when the instance has no key of its
// own; a key already in the project is never overwritten.
void VelotracePlugin::seed_openweather_key() {
    OFX::StringParam* key = gauges_[weather_gauge_index()].openweather_api_key;
    if (key == nullptr || !key->getValue().empty()) {
        return;
    }
    if (const auto stored = read_openweather_api_key()) {
        key->setValue(*stored);
    }
}

// Runs only when the four start parts add up to zero and the legacy seconds value is positive. A
// NaN or negative value fails the second test and changes nothing.
void VelotracePlugin::migrate_legacy_activity_time() {
    if (activity_clip_start_seconds(0.0) != 0.0) {
        return;
    }
    const double v = activity_time_->getValueAtTime(0.0);
    if (!(v > 0.0)) {
        return;
    }
    std::array<int, 4> parts{0, 0, 0, 0};
    // An infinite value skips the conversion, so all four parts are written as zero.
    if (std::isfinite(v)) {
        // Capped at seven days plus one second before the multiplication, then clamped to seven
        // days in milliseconds. For example, 3725.5 s gives 3725500 ms, which splits into 1 h, 2
        // min, 5 s and 500 ms.
        const long long ms = std::clamp(std::llround(std::min(v, kSevenDaysSeconds + 1.0) * 1000.0),
                                        0LL, kSevenDaysMilliseconds);
        parts[0] = static_cast<int>(ms / 3600000);
        parts[1] = static_cast<int>((ms % 3600000) / 60000);
        parts[2] = static_cast<int>(((ms % 3600000) % 60000) / 1000);
        parts[3] = static_cast<int>(ms % 1000);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        activity_start_[i]->setValue(parts[i]);
    }
}

// Each part is clamped to its own range before summing, so hours 2 with minutes 75 reads as 2*3600
// + 59*60 = 10740 s. The total is capped at seven days.
double VelotracePlugin::activity_clip_start_seconds(double time) const {
    // In double: a host may hand any int, and hours carry no upper limit of their own.
    const double hours = std::max(activity_start_[0]->getValueAtTime(time), 0);
    const double minutes = std::clamp(activity_start_[1]->getValueAtTime(time), 0, 59);
    const double seconds = std::clamp(activity_start_[2]->getValueAtTime(time), 0, 59);
    const double milliseconds = std::clamp(activity_start_[3]->getValueAtTime(time), 0, 999);
    const double total = hours * 3600.0 + minutes * 60.0 + seconds + milliseconds / 1000.0;
    return std::min(total, kSevenDaysSeconds);
}

// The UTC offset field is editable only while the time zone choice is option 1.
void VelotracePlugin::update_clock_offset_enablement() {
    clock_utc_offset_minutes_->setEnabled(clock_time_zone_->getValue() == 1);
}

// Writes the layout snapshot at time 0 and the project data, so whatever the host saves carries
// the current layout and weather records.
void VelotracePlugin::syncPrivateData() {
    write_portable_layout_snapshot(0.0);
    save_project_data();
}

// Does nothing before the project data store exists, which holds during most of construction.
void VelotracePlugin::save_project_data() {
    if (!project_data_) {
        return;
    }
    project_data_->save_weather(weather_records_for_render());
    update_fit_embedding_hint();
}

// The output is always RGBA, premultiplied and varying per frame, because the overlay is generated
// anew for each frame without an input image.
void VelotracePlugin::getClipPreferences(OFX::ClipPreferencesSetter& setter) {
    setter.setClipComponents(*output_clip_, OFX::ePixelComponentRGBA);
    // A host that does not let effects choose their depths keeps its own (an 8-bit-only host
    // gets 8-bit frames); the renderer draws either.
    const OFX::ImageEffectHostDescription* host = OFX::getImageEffectHostDescription();
    if (host != nullptr && host->supportsMultipleClipDepths) {
        setter.setClipBitDepth(*output_clip_, OFX::eBitDepthFloat);
    }
    setter.setOutputPremultiplication(OFX::eImagePreMultiplied);
    setter.setOutputFrameVarying(true);
}

bool VelotracePlugin::getRegionOfDefinition(const OFX::RegionOfDefinitionArguments&,
                                            OfxRectD& rod) {
    return project_region_of_definition(*this, rod);
}

// An embedding status held back during a layout apply is shown at the next edit, once no apply is
// running. The update notice binding is checked again on each edit.
void VelotracePlugin::beginEdit() {
    if (embedding_status_pending_ && !applying_layout_) {
        set_layout_embedding_status(layout_overflow_);
    }
    ensure_update_notice_binding(background_.update_binding, *this);
}

bool VelotracePlugin::request_host_param_sync() noexcept {
    return vtc::request_host_param_sync(*this);
}

// Serves both drawing and saving, so render threads read project_weather_ through
// std::atomic_load.
WeatherRecords VelotracePlugin::weather_records_for_render() const {
    // A fetch that brought no record leaves the project's records in use, for drawing and for
    // saving alike.
    WeatherRecords records = background_.weather->fetched_records();
    if (!records || records->empty()) {
        records = std::atomic_load(&project_weather_);
    }
    return records;
}

} // namespace internal

// Returns a raw new instance; the caller takes the pointer.
OFX::ImageEffect* create_velotrace_plugin(OfxImageEffectHandle handle) {
    return new internal::VelotracePlugin(handle);
}

} // namespace vtc
