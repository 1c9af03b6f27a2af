/*
 * Builds one OpenFX plug-in factory for each gauge kind in kGaugeEffectOrder. Each GaugeFactory<N>
 * is a distinct class whose identifier comes from gauge_kind_info(N). Its describe sets the
 * translated labels, grouping and description, describeInContext declares the kind's parameters,
 * and createInstance makes a gauge instance. gauge_factory<N> keeps one function-local static per
 * kind, so every registration pushes the same object addresses.
 */
#include "gauges/gauge_factory.h"

#include <array>
#include <string>
#include <utility>

#include "effect_services/host/effect_factory.h"
#include "gauges/gauge_params.h"
#include "i18n/ui_language.h"
#include "render/records/gauge_kinds.h"

namespace vtc {

namespace {

void describe_gauge_effect(OFX::ImageEffectDescriptor& desc, const GaugeKindInfo& info) {
    // The language is read when the host asks for a description, so the labels follow the UI
    // language current at that moment.
    const UiLanguage language = current_ui_language();
    const std::string label(translate(language, info.display_name));
    // The one translated name serves as the label, the short label and the long label.
    desc.setLabels(label, label, label);
    desc.setPluginGrouping(std::string(translate(language, "Telemetry/Gauges")));
    desc.setPluginDescription(std::string(translate(
        language, "Independent transparent telemetry gauge driven by a local FIT file.")));
    describe_generator_support(desc);
}

// One plug-in per kind: its own class, so that it has its own main entry and dispatch key.
template <GaugeKind N>
class GaugeFactory : public OFX::PluginFactoryHelper<GaugeFactory<N>> {
public:
    GaugeFactory()
        : OFX::PluginFactoryHelper<GaugeFactory<N>>(std::string(gauge_kind_info(N).identifier),
                                                    kGaugeEffectMajorVersion,
                                                    kGaugeEffectMinorVersion) {}

    void load() override { load_effect_factory(); }
    void unload() override { unload_effect_factory(); }
    void describe(OFX::ImageEffectDescriptor& desc) override {
        describe_gauge_effect(desc, gauge_kind_info(N));
    }
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override {
        describe_gauge_parameters(desc, N);
    }
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        return create_gauge_effect(handle, N);
    }
};

template <GaugeKind N>
OFX::PluginFactory& gauge_factory() {
    // The static is constructed on the first call and lives until the program exits, so the host
    // can keep its address.
    static GaugeFactory<N> factory;
    return factory;
}

// The fold expression expands once per index, in order, so the factories are appended in
// kGaugeEffectOrder's order. For three kinds it pushes the factories for kGaugeEffectOrder[0], [1]
// and [2].
template <std::size_t... I>
void append_gauge_factories(OFX::PluginFactoryArray& ids, std::index_sequence<I...>) {
    (ids.push_back(&gauge_factory<kGaugeEffectOrder[I]>()), ...);
}

} // namespace

void register_gauge_factories(OFX::PluginFactoryArray& ids) {
    append_gauge_factories(ids, std::make_index_sequence<kGaugeEffectOrder.size()>());
}

} // namespace vtc
