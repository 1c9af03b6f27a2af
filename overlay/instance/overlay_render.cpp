// The overlay's part of a frame: where its clip sits in the activity (host sync time and trims),
// and its enabled gauges in draw order. The render road is the core's
// (effect_services/instance/activity_effect.h).

#include <array>
#include <cstddef>

#include "i18n/ui_language.h"
#include "overlay/instance/overlay_effect.h"

namespace vtc::internal {

namespace {

// Later gauges are drawn over earlier ones: route, top progress, then the catalogue order.
constexpr std::array<int, kGaugeCatalogueSize> kDrawOrder{
    1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

static_assert(kGaugeCatalogueSize <= kMaxFrameGauges);

} // namespace

ActivityPlacement OverlayEffect::placement(double time) const {
    return ActivityPlacement{host_time_->getValueAtTime(time), trim_start_->getValueAtTime(time),
                             trim_end_->getValueAtTime(time)};
}

void OverlayEffect::add_frame_gauges(double time, FrameGauges& gauges) const {
    const auto opacity = static_cast<float>(global_opacity_->getValueAtTime(time));
    const std::int32_t units = units_->getValueAtTime(time) == 1 ? 1 : 0;
    const UiLanguage language = label_language_from_option(label_language_->getValueAtTime(time));
    for (const int row : kDrawOrder) {
        const GaugeParamHandles& handles = gauges_[static_cast<std::size_t>(row)];
        if (handles.enabled->getValueAtTime(time)) {
            gauges.add() = read_gauge_render_item(handles, row, time, opacity, units, language);
        }
    }
}

} // namespace vtc::internal
