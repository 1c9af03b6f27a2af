// An effect bundle whose instances bring a worker's result back through a HostSyncNotifier, for
// the road from a background thread to the host's UI thread through a real host.

#include "ofx/support.h"
#include "plugin_services/host_sync_notifier.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

class NotifierEffect : public OFX::ImageEffect {
public:
    explicit NotifierEffect(OfxImageEffectHandle handle)
        : OFX::ImageEffect(handle), notifier_(vtc::HostSyncNotifier::create()),
          ui_thread_(std::this_thread::get_id()) {
        fetchClip(kOfxImageEffectOutputClipName);
        status_ = fetchStringParam("status");
        fetchPushButtonParam("work");
    }

    ~NotifierEffect() override {
        notifier_->shutdown();
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    void render(const OFX::RenderArguments&) override {}

    void changedParam(const OFX::InstanceChangedArgs&, const std::string& name) override {
        if (name != "work") {
            return;
        }
        if (worker_.joinable()) {
            worker_.join();
        }
        // The worker holds the notifier, never the effect; the callback runs on the UI thread,
        // where the effect is still alive unless it shut the notifier down first.
        worker_ = std::thread([notifier = notifier_, this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            notifier->post([this] {
                ++applied_;
                status_->setValue((std::this_thread::get_id() == ui_thread_ ? "ui " : "other ") +
                                  std::to_string(applied_));
            });
        });
    }

private:
    std::shared_ptr<vtc::HostSyncNotifier> notifier_;
    std::thread::id ui_thread_;
    std::thread worker_;
    OFX::StringParam* status_ = nullptr;
    int applied_ = 0;
};

class NotifierFactory : public OFX::PluginFactoryHelper<NotifierFactory> {
public:
    NotifierFactory()
        : OFX::PluginFactoryHelper<NotifierFactory>("org.velotrace.test.Notifier", 1, 0) {}

    void describe(OFX::ImageEffectDescriptor& desc) override {
        desc.setLabel("Notifier");
        desc.addSupportedContext(OFX::eContextGenerator);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        desc.setRenderThreadSafety(OFX::eRenderFullySafe);
    }

    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override {
        desc.defineClip(kOfxImageEffectOutputClipName)
            ->addSupportedComponent(OFX::ePixelComponentRGBA);
        auto* status = desc.defineStringParam("status");
        status->setIsSecret(true);
        status->setAnimates(false);
        status->setIsPersistant(false);
        desc.definePushButtonParam("work");
    }

    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        return new NotifierEffect(handle);
    }
};

} // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
    static NotifierFactory notifier;
    ids.push_back(&notifier);
}
