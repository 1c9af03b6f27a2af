// The overlay's weather gauge as the core's weather workflow sees it, and the editing tip shown
// after a FIT file was chosen.

#include "effect_services/host/desktop_actions.h"
#include "i18n/ui_language.h"
#include "overlay/instance/overlay_effect.h"
#include "plugin_services/dialogs.h"

namespace vtc {

namespace internal {

bool OverlayEffect::weather_gauge_on(std::optional<double> time) const {
    return weather_gauge_enabled(time);
}

void OverlayEffect::show_editing_tip() {
    if (!show_timeline_editing_tip()) {
        send_effect_message(
            *this, OFX::Message::eMessageWarning, "layout.performance_tip_preference_failed",
            std::string(translate(current_ui_language(),
                                  "Could not save the preference. This tip may appear again.")));
    }
}

} // namespace internal

} // namespace vtc
