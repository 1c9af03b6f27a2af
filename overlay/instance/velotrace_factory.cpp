#include "overlay/instance/velotrace_factory.h"

#include <optional>

#include "diagnostics/diagnostics.h"
#include "i18n/ui_language.h"
#include "overlay/layout/layout_preset.h"
#include "overlay/params/overlay_params.h"
#include "plugin_services/update_notice.h"

namespace vtc {

namespace {

class VelotraceFactory : public OFX::PluginFactoryHelper<VelotraceFactory> {
public:
    VelotraceFactory()
        : OFX::PluginFactoryHelper<VelotraceFactory>(kVelotraceIdentifier, kVelotraceMajorVersion,
                                                     kVelotraceMinorVersion) {}

    void load() override {
        PluginUpdateChecker::retain();
        const OFX::ImageEffectHostDescription* host = OFX::getImageEffectHostDescription();
        if (host == nullptr) {
            diagnostics_start(0, 0, 0);
            return;
        }
        diagnostics_start(host->versionMajor, host->versionMinor, host->versionMicro);
    }

    void unload() override {
        PluginUpdateChecker::release();
        diagnostics_stop();
    }

    void describe(OFX::ImageEffectDescriptor& desc) override {
        desc.setLabels("Velotrace", "Velotrace", "Velotrace");
        const UiLanguage language = current_ui_language();
        desc.setPluginGrouping(std::string(translate(language, "Telemetry")));
        desc.setPluginDescription(std::string(translate(
            language, "Independent third-party transparent telemetry overlay generator.")));
        desc.addSupportedContext(OFX::eContextGenerator);
        desc.addSupportedBitDepth(OFX::eBitDepthUByte);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        desc.setSingleInstance(false);
        desc.setHostFrameThreading(false);
        desc.setSupportsMultiResolution(true);
        desc.setSupportsTiles(true);
        desc.setTemporalClipAccess(false);
        desc.setRenderTwiceAlways(false);
        desc.setSupportsMultipleClipPARs(false);
        desc.setRenderThreadSafety(OFX::eRenderFullySafe);
    }

    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override {
        // Read on every describe, never cached: the defaults follow the file of the moment.
        const std::optional<LayoutPreset> user_default = read_user_default_layout();
        describe_overlay_params(desc, user_default ? &*user_default : nullptr);
    }

    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        return create_velotrace_plugin(handle);
    }
};

} // namespace

OFX::PluginFactory& velotrace_factory() {
    static VelotraceFactory factory;
    return factory;
}

} // namespace vtc

namespace OFX::Plugin {

void getPluginIDs(PluginFactoryArray& ids) {
    ids.push_back(&vtc::velotrace_factory());
}

} // namespace OFX::Plugin
