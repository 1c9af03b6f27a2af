/*
 * Asks the host for a sync of private data by setting the needs-syncing property twice. The first
 * time goes through the host's effect, parameter and property suites at version 1, which alone
 * decide the result. The second goes through the Support library's wrapper. Any exception gives
 * false.
 */
#include "effect_services/host/host_param_sync.h"

namespace vtc {

bool request_host_param_sync(OFX::ImageEffect& effect) noexcept {
    bool synced = false;
    try {
        const auto* effects =
            static_cast<const OfxImageEffectSuiteV1*>(OFX::fetchSuite(kOfxImageEffectSuite, 1));
        const auto* params =
            static_cast<const OfxParameterSuiteV1*>(OFX::fetchSuite(kOfxParameterSuite, 1));
        const auto* props =
            static_cast<const OfxPropertySuiteV1*>(OFX::fetchSuite(kOfxPropertySuite, 1));
        // If any suite is missing, synced stays false, but the wrapper call below still runs.
        if (effects != nullptr && params != nullptr && props != nullptr) {
            OfxParamSetHandle set = nullptr;
            OfxPropertySetHandle set_props = nullptr;
            // The && chain stops at the first call that does not return kOfxStatOK.
            synced = effects->getParamSet(effect.getHandle(), &set) == kOfxStatOK &&
                     params->paramSetGetPropertySet(set, &set_props) == kOfxStatOK &&
                     props->propSetInt(set_props, kOfxPropParamSetNeedsSyncing, 0, 1) == kOfxStatOK;
        }
        // This result is not counted, but a throw here still makes the function return false even
        // when the suites succeeded.
        effect.getParamSetProps().propSetInt(kOfxPropParamSetNeedsSyncing, 1, 0, false);
    } catch (...) {
        return false;
    }
    return synced;
}

} // namespace vtc
