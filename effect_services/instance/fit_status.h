#pragma once

// The user-facing texts of a FIT load, shared by the overlay and the gauge effects.

#include <string>
#include <string_view>

#include "i18n/ui_language.h"

namespace vtc {

// The translation of one of the known load messages, else the translated general failure.
std::string localize_fit_error(UiLanguage language, std::string_view message);

// "Error: " + the localised message + the relink advice, translated.
std::string fit_error_status_text(UiLanguage language, std::string_view message);

// The "data.status" text of a loaded activity: the drop-frame warning near 29.97 and 59.94 fps.
std::string fit_ready_status_text(UiLanguage language, double frame_rate, double duration);

} // namespace vtc
