// The overlay's part of a FIT load: the automatic gauge selection, and keeping a customised
// selection that a project carries without a layout copy.

#include <array>

#include "i18n/ui_language.h"
#include "overlay/instance/gauge_availability.h"
#include "overlay/instance/velotrace_plugin.h"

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

void VelotracePlugin::on_session_loaded(const SessionData& session) {
    select_gauges_automatically(session);
}

void VelotracePlugin::select_gauges_automatically(const SessionData& session) {
    if (!auto_gauge_selection_->getValue()) {
        return;
    }
    std::array<bool, kGaugeCatalogueSize> wanted{};
    for (std::size_t row = 0; row < kGaugeCatalogue.size(); ++row) {
        wanted[row] = gauge_available_in_session(kGaugeCatalogue[row].kind, session);
    }
    keep_one_gauge_per_place(wanted);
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

void VelotracePlugin::note_existing_gauge_selection() {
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
