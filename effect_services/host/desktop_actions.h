#pragma once

// The desktop actions every effect's buttons share, on the host's UI thread inside the
// instance-changed action: the companion program, the error-diagnostics switch and the
// activity import. Failures the user must see go out as host messages of type error with fixed
// ids, their English texts translated.

#include <memory>
#include <string>
#include <string_view>

#include "ofx/support.h"

namespace vtc {
class UpdateNoticeBinding;
}

namespace vtc {

inline constexpr const char* kMessageManagerOpenFailed = "update.manager_open_failed";
inline constexpr const char* kMessageDiagnosticsFailed = "diagnostics.setting_failed";
inline constexpr const char* kMessageImportFailed = "activity.import_failed";

inline constexpr std::string_view kManagerOpenFailedText =
    "Could not open the Velotrace manager. Please reinstall it.";
inline constexpr std::string_view kDiagnosticsFailedText =
    "Could not change the diagnostic setting.";

// Sends a text, already translated, as a host message; a host without the message suite shows
// nothing.
void send_effect_message(OFX::ImageEffect& effect, OFX::Message::MessageTypeEnum type,
                         const char* id, const std::string& text);

// "Open Manager to Update...": starts the companion program, or says that it could not.
void open_update_manager(OFX::ImageEffect& effect);

// "Error Diagnostics": asks before turning reports off (or on), then stores the choice.
void switch_error_diagnostics(OFX::ImageEffect& effect);

// Runs the activity import (blocks in its modal dialog) and answers the imported FIT file's
// path; empty when the user cancelled or the import failed (which was reported).
std::string import_activity(OFX::ImageEffect& effect);

// The part of a parameter change both effects answer alike: a user edit starts the day's update
// check when a notice is bound, and the manager and diagnostics buttons run their actions on a
// user edit. True when `key` was one of those buttons, which ends the change.
bool answer_desktop_buttons(OFX::ImageEffect& effect,
                            const std::unique_ptr<UpdateNoticeBinding>& update_binding,
                            std::string_view key, bool user);

} // namespace vtc
