// The overlay's part of a FIT load: the automatic gauge selection, and keeping a customised
// selection that a project carries without a layout copy.

#include <array>
#include <exception>

#include "i18n/ui_language.h"
#include "overlay/instance/gauge_availability.h"
#include "overlay/instance/overlay_effect.h"
#include "overlay/render_road/gauge_boxes.h"

namespace vtc {

namespace internal {

namespace {

// The status texts that mean the gauge selection is still the stock one, in English and in the
// interface language: the status is stored translated.
bool is_stock_selection_status(const std::string& status) {
    const UiLanguage language = current_ui_language();
    for (std::string_view english :
         {"Built-in default.", "Automatic FIT field selection active."}) {
        if (status == english || status == translate(language, english)) {
            return true;
        }
    }
    return false;
}

} // namespace

void OverlayEffect::on_session_loaded(const SessionData& session) {
    select_gauges_automatically(session);
}

// Where each gauge would be drawn over the whole activity, as its parameters place and style it,
// in a frame of the project's shape; 16:9 while the host does not tell the shape.
std::array<RenderRect, kGaugeCatalogueSize>
OverlayEffect::selection_boxes(const SessionData& session) const {
    RenderRect frame = selection_frame(0.0, 0.0, 0.0);
    try {
        const OfxPointD size = getProjectSize();
        frame = selection_frame(size.x, size.y, getProjectPixelAspectRatio());
    } catch (const std::exception&) {
        // A host without the project's size keeps the 16:9 frame.
    }
    constexpr double time = 0.0;
    const std::int32_t units = units_->getValueAtTime(time) == 1 ? 1 : 0;
    const UiLanguage language = label_language_from_option(label_language_->getValueAtTime(time));
    std::array<GaugeRenderItem, kGaugeCatalogueSize> items{};
    for (std::size_t row = 0; row < kGaugeCatalogue.size(); ++row) {
        items[row] = read_gauge_render_item(gauges_[row], static_cast<int>(row), time, 1.0f, units,
                                            language);
    }
    std::array<RenderRect, kGaugeCatalogueSize> boxes{};
    activity_gauge_boxes(session, weather_records(), frame, items.data(), items.size(),
                         boxes.data());
    return boxes;
}

void OverlayEffect::select_gauges_automatically(const SessionData& session) {
    if (!auto_gauge_selection_->getValue()) {
        return;
    }
    std::array<bool, kGaugeCatalogueSize> wanted{};
    for (std::size_t row = 0; row < kGaugeCatalogue.size(); ++row) {
        wanted[row] = gauge_available_in_session(kGaugeCatalogue[row].kind, session);
    }
    keep_gauges_apart(wanted, selection_boxes(session), session.ride);
    bool changed = false;
    for (std::size_t row = 0; row < kGaugeCatalogue.size(); ++row) {
        OFX::BooleanParam* enabled = gauges_[row].enabled;
        if (enabled->getValue() != wanted[row]) {
            enabled->setValue(wanted[row]);
            changed = true;
        }
    }
    if (!layout_overflow_) {
        const std::string status(
            translate(current_ui_language(), "Automatic FIT field selection active."));
        if (layout_status_->getValue() != status) {
            layout_status_->setValue(status);
        }
    }
    if (changed) {
        request_host_param_sync_once();
    }
}

void OverlayEffect::note_existing_gauge_selection() {
    if (has_portable_layout_ || !auto_gauge_selection_->getValue()) {
        return;
    }
    const std::string status = layout_status_->getValueAtTime(0.0);
    bool stock = true;
    for (std::size_t row = 0; row < kGaugeCatalogue.size(); ++row) {
        if (gauges_[row].enabled->getValueAtTime(0.0) != kGaugeCatalogue[row].on) {
            stock = false;
        }
    }
    if (stock && is_stock_selection_status(status)) {
        return;
    }
    auto_gauge_selection_->setValue(false);
    layout_status_->setValue(
        std::string(translate(current_ui_language(), "Existing Gauge selection preserved.")));
    request_host_param_sync_once();
}

} // namespace internal

} // namespace vtc
