/*
 * Carries out the desktop actions behind the shared buttons and reports each failure as an error
 * message with a fixed id. The message text is translated into the current UI language.
 * answer_desktop_buttons picks the action by parameter key and runs it only on a user edit.
 * send_effect_message carries every report and tolerates hosts without the message suite.
 */
#include "effect_services/host/desktop_actions.h"

#include "diagnostics/diagnostics.h"
#include "effect_services/host/update_notice_binding.h"
#include "effect_services/params/base/param_names.h"
#include "i18n/ui_language.h"
#include "plugin_services/activity_import.h"
#include "plugin_services/dialogs.h"

namespace vtc {

namespace {

// The text is looked up for the current UI language at each call and copied out.
std::string tr(std::string_view english) {
    return std::string(translate(current_ui_language(), english));
}

} // namespace

void send_effect_message(OFX::ImageEffect& effect, OFX::Message::MessageTypeEnum type,
                         const char* id, const std::string& text) {
    try {
        effect.sendMessage(type, id, text);
    } catch (const OFX::Exception::Suite& e) {
        // Only a missing or unsupported host feature is swallowed; any other suite error goes to
        // the caller.
        if (e.status() != kOfxStatErrMissingHostFeature && e.status() != kOfxStatErrUnsupported) {
            throw;
        }
    }
}

void open_update_manager(OFX::ImageEffect& effect) {
    if (!request_open_companion_program()) {
        send_effect_message(effect, OFX::Message::eMessageError, kMessageManagerOpenFailed,
                            tr(kManagerOpenFailedText));
    }
}

void switch_error_diagnostics(OFX::ImageEffect& effect) {
    const bool on = diagnostics_enabled();
    // The current state is passed so the question matches the change; a declined question changes
    // nothing.
    if (!confirm_error_diagnostics_change(on)) {
        return;
    }
    // The stored value becomes the opposite of the value read above; a failed store is reported.
    if (!diagnostics_set_enabled(!on)) {
        send_effect_message(effect, OFX::Message::eMessageError, kMessageDiagnosticsFailed,
                            tr(kDiagnosticsFailedText));
    }
}

std::string import_activity(OFX::ImageEffect& effect) {
    ActivityImportResult result = run_activity_import();
    // The error is English text and is translated here; an empty error with an empty path means
    // the user cancelled.
    if (!result.error.empty()) {
        send_effect_message(effect, OFX::Message::eMessageError, kMessageImportFailed,
                            tr(result.error));
        return {};
    }
    return std::move(result.path);
}

bool answer_desktop_buttons(OFX::ImageEffect& effect,
                            const std::unique_ptr<UpdateNoticeBinding>& update_binding,
                            std::string_view key, bool user) {
    // Any user edit asks for a due update check, not only these buttons.
    if (user) {
        request_update_check_if_bound(update_binding);
    }
    if (key == kParamUpdateOpenManager) {
        if (user) {
            open_update_manager(effect);
        }
        // A button key settles the change even when no user made it, so the caller does nothing
        // more for it.
        return true;
    }
    if (key == kParamDiagnostics) {
        if (user) {
            switch_error_diagnostics(effect);
        }
        return true;
    }
    return false;
}

} // namespace vtc
