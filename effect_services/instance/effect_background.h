#pragma once

// What an effect instance keeps running in the background: the update notice binding, the
// notifier that brings weather answers to the UI thread, and the weather workflow. Both the
// overlay and the gauge effects cut them off before their members go, from the destructor and
// from a constructor that throws, so that no answer reaches a half-built or dying instance.

#include <memory>

#include "effect_services/host/update_notice_binding.h"
#include "effect_services/weather/effect_weather.h"
#include "plugin_services/host_sync_notifier.h"

namespace vtc {

struct EffectBackground {
    std::unique_ptr<UpdateNoticeBinding> update_binding;
    // Shared with the callbacks that post to it.
    std::shared_ptr<HostSyncNotifier> notifier;
    std::unique_ptr<EffectWeather> weather;

    // Drops the binding, shuts the notifier down and detaches the weather workflow; any member
    // may be null. Idempotent.
    void cut_off() noexcept;
};

} // namespace vtc
