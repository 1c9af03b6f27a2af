/*
 * Releases the update binding first, then shuts the notifier down and detaches the weather
 * workflow, skipping each member that is null.
 */
#include "effect_services/instance/effect_background.h"

namespace vtc {

void EffectBackground::cut_off() noexcept {
    update_binding.reset();
    if (notifier) {
        notifier->shutdown();
    }
    if (weather) {
        weather->detach();
    }
}

} // namespace vtc
