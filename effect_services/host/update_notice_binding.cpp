#include "effect_services/host/update_notice_binding.h"

#include <optional>
#include <string>
#include <utility>

#include "effect_services/params/base/param_names.h"
#include "i18n/ui_language.h"

namespace vtc {

namespace {

bool host_is_background() {
    const OFX::ImageEffectHostDescription* host = OFX::getImageEffectHostDescription();
    return host != nullptr && host->hostIsBackground;
}

// On the binding's thread: shows the group with the release, or hides it.
void show_release(OFX::GroupParam* group, const std::string& prefix,
                  const std::optional<PluginUpdateRelease>& release) {
    if (release) {
        const std::string text = prefix + release->version;
        if (group->getLabel() != text) {
            group->setLabels(text, text, text);
        }
    }
    const bool hidden = !release;
    if (group->getIsSecret() != hidden) {
        group->setIsSecret(hidden);
    }
}

} // namespace

UpdateNoticeBinding::UpdateNoticeBinding(OFX::ImageEffect& effect)
    : creator_(std::this_thread::get_id()), notifier_(HostSyncNotifier::create()) {
    if (!notifier_ || !notifier_->is_active()) {
        return;
    }
    OFX::GroupParam* group = effect.fetchGroupParam(kParamUpdateAvailable);
    std::string prefix(translate(current_ui_language(), kParamUpdateAvailableLabel));
    // The checker's worker holds the notifier, never the binding; the group is touched only
    // by the posted callback, which shutting the notifier down keeps from running.
    subscription_ = PluginUpdateChecker::instance()->subscribe(
        [notifier = notifier_, group,
         prefix = std::move(prefix)](std::optional<PluginUpdateRelease> release) {
            notifier->post([group, prefix, release = std::move(release)] {
                show_release(group, prefix, release);
            });
        });
}

UpdateNoticeBinding::~UpdateNoticeBinding() {
    if (notifier_) {
        notifier_->shutdown();
    }
    subscription_.reset();
}

void ensure_update_notice_binding(std::unique_ptr<UpdateNoticeBinding>& slot,
                                  OFX::ImageEffect& effect) noexcept {
    try {
        if (host_is_background()) {
            return;
        }
        if (slot && slot->has_subscription() && slot->creator() == std::this_thread::get_id()) {
            PluginUpdateChecker::instance()->request_if_due();
            return;
        }
        auto fresh = std::make_unique<UpdateNoticeBinding>(effect);
        std::swap(slot, fresh);
    } catch (...) {
        // No update notice for this instance now; the next edit start tries again.
    }
}

void request_update_check_if_bound(const std::unique_ptr<UpdateNoticeBinding>& slot) noexcept {
    try {
        if (slot && slot->has_subscription()) {
            PluginUpdateChecker::instance()->request_if_due();
        }
    } catch (...) {
        // No checker to ask (out of memory): no check now.
    }
}

} // namespace vtc
