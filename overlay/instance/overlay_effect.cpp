/*
 * Builds and tears down the overlay effect instance and handles two host callbacks. The
 * constructor fetches every parameter handle, the snapshot chunk parameters and each gauge row
 * before anything reads them. It then restores the portable layout, migrates an older
 * activity-time value, checks the gauge selection, loads the FIT file and weather, and writes a
 * first snapshot when none was stored. syncPrivateData writes the pending layout snapshot before
 * the base class syncs. beginEdit makes again a layout status write left pending.
 */
#include "overlay/instance/overlay_effect.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "overlay/instance/velotrace_factory.h"
#include "overlay/layout/portable_layout.h"
#include "overlay/params/param_names.h"

namespace vtc {

namespace internal {

namespace {

// The upper bound of the millisecond clamp in migrate_legacy_activity_time, in whole milliseconds.
constexpr auto kMaxActivityStartMilliseconds =
    static_cast<long long>(kMaxActivityStartSeconds * 1000.0);

constexpr ActivityEffectSettings kOverlaySettings{EffectForm::overlay, -1};

} // namespace

OverlayEffect::OverlayEffect(OfxImageEffectHandle handle)
    : ActivityEffect(handle, kOverlaySettings) {
    fetch_handles();
    for (int chunk = 0; chunk < kPortableSnapshotChunks; ++chunk) {
        snapshot_params_[static_cast<std::size_t>(chunk)] =
            fetchStringParam(portable_snapshot_param_name(chunk));
    }
    for (int row = 0; row < kGaugeCatalogueSize; ++row) {
        gauges_[static_cast<std::size_t>(row)].fetch(*this, row);
    }
    // Must come before restore_portable_layout, which captures and applies values through the
    // bound fields.
    build_layout_fields();
    show_inspector_gauge();
    restore_portable_layout();
    seed_openweather_key();
    migrate_legacy_activity_time();
    // Runs after the restore, because it returns when a portable layout was found.
    note_existing_gauge_selection();
    create_project_data_store();
    load_fit_and_update_status(false, false);
    refresh_weather(false, std::nullopt, false);
    update_clock_offset_enablement();
    // A stored snapshot is left as it is. An empty one set layout_dirty_ in the restore, so a
    // first snapshot is written here.
    if (!has_portable_layout_) {
        write_portable_layout_snapshot(0.0);
    }
    request_host_param_sync();
    ensure_update_notice();
}

OverlayEffect::~OverlayEffect() {
    cut_off_background();
}

void OverlayEffect::fetch_handles() {
    fetch_fit_status_handles();
    layout_status_ = fetchStringParam(kParamLayoutStatus);
    layout_revision_ = fetchIntParam(kParamLayoutRevision);
    inspector_gauge_ = fetchChoiceParam(kParamInspectorGauge);
    auto_gauge_selection_ = fetchBooleanParam(kParamAutoGaugeSelection);
    fetch_weather_handles();
    host_time_ = fetchDoubleParam(kParamHostTime);
    activity_time_ = fetchDoubleParam(kParamActivityTime);
    fetch_activity_start_handles();
    fetch_clock_handles();
    trim_start_ = fetchDoubleParam(kParamTrimStart);
    trim_end_ = fetchDoubleParam(kParamTrimEnd);
    global_opacity_ = fetchDoubleParam(kParamOpacity);
    units_ = fetchChoiceParam(kParamUnits);
    label_language_ = fetchChoiceParam(kParamLabelLanguage);
}

void OverlayEffect::show_inspector_gauge() {
    const auto row = inspector_menu_row(inspector_gauge_->getValue());
    if (!row) {
        return;
    }
    OFX::GroupParam* group = gauges_[static_cast<std::size_t>(*row)].group;
    if (group != nullptr) {
        group->setIsSecret(false);
    }
}

void OverlayEffect::migrate_legacy_activity_time() {
    // Migrates only while the start parameters give 0 seconds at time 0.
    if (activity_clip_start_seconds(0.0) != 0.0) {
        return;
    }
    const double v = activity_time_->getValueAtTime(0.0);
    // The negated test also rejects NaN; an infinite value passes it and leaves every part at 0.
    if (!(v > 0.0)) {
        return;
    }
    std::array<int, 4> parts{0, 0, 0, 0};
    if (std::isfinite(v)) {
        // The min before llround bounds its argument, and the clamp then caps it. Example, within
        // the maximum: 3723.4567 s gives 3723457 ms, which splits into 1 h, 2 min, 3 s and 457 ms.
        const long long ms =
            std::clamp(std::llround(std::min(v, kMaxActivityStartSeconds + 1.0) * 1000.0), 0LL,
                       kMaxActivityStartMilliseconds);
        parts[0] = static_cast<int>(ms / 3600000);
        parts[1] = static_cast<int>((ms % 3600000) / 60000);
        parts[2] = static_cast<int>(((ms % 3600000) % 60000) / 1000);
        parts[3] = static_cast<int>(ms % 1000);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        activity_start_params()[i]->setValue(parts[i]);
    }
}

void OverlayEffect::syncPrivateData() {
    // The layout snapshot is written into its string parameters before the base class syncs.
    write_portable_layout_snapshot(0.0);
    ActivityEffect::syncPrivateData();
}

void OverlayEffect::beginEdit() {
    // A pending embedding status is written again here, but not while applying_layout_ is set.
    if (embedding_status_pending_ && !applying_layout_) {
        set_layout_embedding_status(layout_overflow_);
    }
    ActivityEffect::beginEdit();
}

} // namespace internal

OFX::ImageEffect* create_overlay_effect(OfxImageEffectHandle handle) {
    return new internal::OverlayEffect(handle);
}

} // namespace vtc
