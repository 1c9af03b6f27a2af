/*
 * Registers the overlay with the OFX Support library through one factory, built on first call. Its
 * describe sets fixed labels, a translated grouping and description, and generator support;
 * describeInContext declares the parameters with the user's saved default layout as their
 * defaults. createInstance hands the host handle to create_overlay_effect.
 */
#include "overlay/instance/velotrace_factory.h"

#include <optional>

#include "effect_services/host/effect_factory.h"
#include "i18n/ui_language.h"
#include "overlay/layout/layout_preset.h"
#include "overlay/params/overlay_params.h"

namespace vtc {

namespace {

class VelotraceFactory : public OFX::PluginFactoryHelper<VelotraceFactory> {
public:
    VelotraceFactory()
        : OFX::PluginFactoryHelper<VelotraceFactory>(kVelotraceIdentifier, kVelotraceMajorVersion,
                                                     kVelotraceMinorVersion) {}

    void load() override { load_effect_factory(); }

    void unload() override { unload_effect_factory(); }

    void describe(OFX::ImageEffectDescriptor& desc) override {
        desc.setLabels("Velotrace", "Velotrace", "Velotrace");
        const UiLanguage language = current_ui_language();
        desc.setPluginGrouping(std::string(translate(language, "Telemetry")));
        desc.setPluginDescription(std::string(translate(
            language, "Independent third-party transparent telemetry overlay generator.")));
        describe_generator_support(desc);
    }

    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override {
        // Read on every describe, never cached: the defaults follow the file of the moment.
        const std::optional<LayoutPreset> user_default = read_user_default_layout();
        // When no user default can be read, a null pointer is passed, so the parameters keep their
        // built-in defaults.
        describe_overlay_params(desc, user_default ? &*user_default : nullptr);
    }

    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        return create_overlay_effect(handle);
    }
};

} // namespace

OFX::PluginFactory& velotrace_factory() {
    // A function-local static, initialised once on first call, so every caller gets the same
    // factory.
    static VelotraceFactory factory;
    return factory;
}

} // namespace vtc
