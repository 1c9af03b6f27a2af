#include <array>
#include <cmath>
#include <limits>

#include "diagnostics/diagnostics.h"
#include "overlay/instance/fit_status.h"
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

double VelotracePlugin::frame_rate_for_status() {
    const double rate = getFrameRate();
    if (std::isfinite(rate) && rate > 0) {
        return rate;
    }
    return output_clip_->getFrameRate();
}

void VelotracePlugin::load_fit_and_update_status(bool force, bool write_status) {
    std::lock_guard<std::mutex> lock(fit_load_mutex_);
    const UiLanguage language = current_ui_language();
    if (!relink_fit_->getIsSecret()) {
        relink_fit_->setIsSecret(true);
    }
    const std::string path = fit_path_->getValue();
    if (path.empty()) {
        project_data_->load_fit(std::string(), false);
        std::atomic_store(&project_weather_, WeatherRecords{});
        std::atomic_store(&session_, std::shared_ptr<const SessionData>{});
        loaded_fit_path_.clear();
        if (write_status) {
            data_status_->setValue(
                std::string(translate(language, "Choose a FIT file before export.")));
        }
        report_fit_status(std::string(), write_status);
        return;
    }
    if (!force && path == loaded_fit_path_ && std::atomic_load(&session_)) {
        return;
    }
    diagnostics_add_breadcrumb(DiagnosticOperation::fit_load);
    const SessionLoadResult result = project_data_->load_fit(path, force);
    update_fit_embedding_hint();
    if (result.data) {
        std::atomic_store(&project_weather_, project_data_->weather);
        std::atomic_store(&session_, result.data);
        select_gauges_automatically(*result.data);
        loaded_fit_path_ = path;
        const double duration =
            result.data->wall_duration > 0 ? result.data->wall_duration : result.data->duration;
        const std::string text = fit_ready_status_text(language, frame_rate_for_status(), duration);
        if (write_status) {
            data_status_->setValue(text);
        }
        report_fit_status(std::string(), write_status);
        return;
    }
    DiagnosticReport report;
    report.operation = DiagnosticOperation::fit_load;
    report.error = DiagnosticError::core_load;
    report.core_code = result.code;
    report.gauge_kind = -1;
    diagnostics_report(report, false);
    std::atomic_store(&session_, std::shared_ptr<const SessionData>{});
    std::atomic_store(&project_weather_, WeatherRecords{});
    loaded_fit_path_.clear();
    const std::string status = fit_error_status_text(language, result.message);
    show_relink_button(localize_fit_error(language, result.message) + " " +
                           std::string(translate(language, "Relink FIT...")),
                       status);
    if (write_status) {
        data_status_->setValue(status);
    }
    report_fit_status(status, write_status);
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

void VelotracePlugin::report_fit_status(const std::string& text, bool bump) {
    try {
        if (!text.empty()) {
            setPersistentMessage(OFX::Message::eMessageWarning, "fit.load_failed", text);
        } else {
            clearPersistentMessage();
        }
    } catch (const OFX::Exception::Suite& e) {
        if (e.status() != kOfxStatErrMissingHostFeature && e.status() != kOfxStatErrUnsupported) {
            throw;
        }
    }
    if (bump) {
        const int value = data_revision_->getValue();
        data_revision_->setValue(value == std::numeric_limits<int>::max() ? 0 : value + 1);
    }
}

void VelotracePlugin::update_fit_embedding_hint() {
    const UiLanguage language = current_ui_language();
    const std::string hint(
        project_data_ && project_data_->embedded_fit
            ? translate(language, "FIT data travels with this project. Reload reads the original "
                                  "file when available.")
            : translate(language, "Choose a FIT file to save its data with the project."));
    if (fit_path_->getHint() != hint) {
        fit_path_->setHint(hint);
    }
    if (project_data_ && !project_data_->status.empty()) {
        const std::string message = translate_or_fallback(
            language, project_data_->status,
            "Project data could not be embedded. Keep the original FIT file for handoff.");
        show_relink_button(message + " " + std::string(translate(language, "Relink FIT...")),
                           message);
    }
}

void VelotracePlugin::show_relink_button(const std::string& label, const std::string& hint) {
    if (relink_fit_->getLabel() != label) {
        relink_fit_->setLabel(label);
    }
    if (relink_fit_->getHint() != hint) {
        relink_fit_->setHint(hint);
    }
    if (relink_fit_->getIsSecret()) {
        relink_fit_->setIsSecret(false);
    }
}

} // namespace internal

} // namespace vtc
