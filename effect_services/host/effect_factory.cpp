/*
 * Pairs each load with a reference on the update checker and a diagnostics start carrying the host
 * version. Each unload releases the reference and stops diagnostics. describe_generator_support
 * applies the one fixed support profile that every describe action uses.
 */
#include "effect_services/host/effect_factory.h"

#include "diagnostics/diagnostics.h"
#include "plugin_services/update_notice.h"

namespace vtc {

void load_effect_factory() {
    PluginUpdateChecker::retain();
    const OFX::ImageEffectHostDescription* host = OFX::getImageEffectHostDescription();
    if (host == nullptr) {
        // With no host description, diagnostics start with version 0.0.0.
        diagnostics_start(0, 0, 0);
        return;
    }
    diagnostics_start(host->versionMajor, host->versionMinor, host->versionMicro);
}

void unload_effect_factory() {
    PluginUpdateChecker::release();
    // The release and the stop come in the same order as the retain and start in
    // load_effect_factory.
    diagnostics_stop();
}

void describe_generator_support(OFX::ImageEffectDescriptor& desc) {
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

} // namespace vtc
