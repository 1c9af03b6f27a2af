#pragma once

// An effect instance's link to the daily update notice (plugin_services/update_notice.h): while
// the binding lives, a newer release shows the instance's hidden group "update.available",
// labelled with the translated "New version: " and the version; an answer without a release
// hides it again. The group is written only on the thread that built the binding, through the
// binding's own HostSyncNotifier.

#include <memory>
#include <thread>

#include "ofx/support.h"
#include "plugin_services/host_sync_notifier.h"
#include "plugin_services/update_notice.h"

namespace vtc {

class UpdateNoticeBinding {
public:
    // On the calling thread. Without an active notifier the binding has no subscription. Passes
    // a host's refusal of the group fetch, and an allocation failure, on.
    explicit UpdateNoticeBinding(OFX::ImageEffect& effect);
    // Shuts the notifier down (a release on its way is not shown) and ends the subscription.
    ~UpdateNoticeBinding();
    UpdateNoticeBinding(const UpdateNoticeBinding&) = delete;
    UpdateNoticeBinding& operator=(const UpdateNoticeBinding&) = delete;

    bool has_subscription() const noexcept { return static_cast<bool>(subscription_); }
    std::thread::id creator() const noexcept { return creator_; }

private:
    std::thread::id creator_;
    std::shared_ptr<HostSyncNotifier> notifier_;
    PluginUpdateSubscription subscription_;
};

// Constructor and edit start of every effect: nothing in a background render host; a
// subscribed binding made on this thread only asks for a check when one is due; otherwise a
// new binding takes the slot and the old one goes. Never throws (the old binding stays when a
// new one cannot be made).
void ensure_update_notice_binding(std::unique_ptr<UpdateNoticeBinding>& slot,
                                  OFX::ImageEffect& effect) noexcept;

// Whether the binding in the slot holds a subscription; then a user's edit asks for a due check.
void request_update_check_if_bound(const std::unique_ptr<UpdateNoticeBinding>& slot) noexcept;

} // namespace vtc
