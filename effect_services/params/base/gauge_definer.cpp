/*
 * Implements GaugeDefiner. The constructor resolves a gauge kind once into its catalogue facts,
 * its drawer facts and its shape flags. Each definer wrapper then builds the parameter key from
 * the form and the kind, defines the parameter through the shared definers with the user default
 * layout, attaches it to the given parent group and hides it on request. Unlike the shared
 * definers, these wrappers always set a parent.
 */
#include "effect_services/params/base/gauge_definer.h"

namespace vtc {

using params::define_choice;
using params::define_string;
using params::set_hidden_if;
using params::str;

namespace {

// Sets the parent unconditionally, unlike params::set_group, so param must not be null; it is
// hidden only when hidden is true.
template <typename Param>
Param* placed(Param* param, const OFX::GroupParamDescriptor& parent, bool hidden) {
    param->setParent(parent);
    set_hidden_if(param, hidden);
    return param;
}

} // namespace

// Members are initialised in their header order, where facts comes before drawer, group and the
// shape flags that read it. Moving facts after them would read it before it is bound. special is
// true for every drawer except text and altitude.
GaugeDefiner::GaugeDefiner(OFX::ImageEffectDescriptor& descriptor,
                           OFX::PageParamDescriptor& controls, GaugeKind gauge_kind,
                           EffectForm effect_form, UserLayout user_layout)
    : desc(descriptor), page(controls), kind(gauge_kind), form(effect_form), layout(user_layout),
      facts(kGaugeKinds.at(static_cast<std::size_t>(gauge_kind))),
      drawer(gauge_drawer_facts(facts.drawer)), group(facts.params),
      route(group == GaugeParamGroup::route), progress(group == GaugeParamGroup::progress),
      weather(group == GaugeParamGroup::weather), altitude(group == GaugeParamGroup::altitude),
      clock(group == GaugeParamGroup::clock), time_date(group == GaugeParamGroup::time_date),
      special(facts.drawer != GaugeDrawer::text && facts.drawer != GaugeDrawer::altitude),
      accent(facts.effect_accent) {}

std::string GaugeDefiner::key(const GaugeParamName& name) const {
    return gauge_param_key(name, form, kind);
}

// A drawer's own style caption for text e takes precedence; when it is empty, the kind's element
// caption is used instead.
std::string GaugeDefiner::caption(std::size_t e) const {
    const ElementCaptions& captions =
        drawer.style_captions[e].empty() ? facts.elements : drawer.style_captions;
    return str(captions[e]);
}

OFX::BooleanParamDescriptor* GaugeDefiner::flag(const GaugeParamName& name, std::string_view label,
                                                bool fallback,
                                                const OFX::GroupParamDescriptor& parent,
                                                bool hidden) const {
    return placed(define_overlay_bool_param(desc, page, key(name), label, fallback, layout), parent,
                  hidden);
}

OFX::DoubleParamDescriptor* GaugeDefiner::number(const GaugeParamName& name, std::string_view label,
                                                 double fallback, double minimum, double maximum,
                                                 const OFX::GroupParamDescriptor& parent,
                                                 bool hidden) const {
    return placed(define_overlay_double_param(desc, page, key(name), label, fallback, minimum,
                                              maximum, layout),
                  parent, hidden);
}

OFX::RGBAParamDescriptor* GaugeDefiner::colour(const GaugeParamName& name, std::string_view label,
                                               const Rgba& fallback,
                                               const OFX::GroupParamDescriptor& parent,
                                               bool hidden) const {
    return placed(define_overlay_rgba_param(desc, page, key(name), label, fallback, layout), parent,
                  hidden);
}

OFX::StringParamDescriptor* GaugeDefiner::text(const GaugeParamName& name, std::string_view label,
                                               std::string_view fallback,
                                               const OFX::GroupParamDescriptor& parent,
                                               bool hidden) const {
    // The key is built once and serves both the layout look-up and the definition. A layout
    // string, if present, replaces fallback as the default, with no clamping.
    const std::string k = key(name);
    return placed(define_string(desc, page, k, label, preset_string_or(layout, k, str(fallback))),
                  parent, hidden);
}

OFX::ChoiceParamDescriptor* GaugeDefiner::choice(const GaugeParamName& name, std::string_view label,
                                                 int fallback, int option_count,
                                                 const OFX::GroupParamDescriptor& parent,
                                                 bool hidden) const {
    return placed(define_choice(desc, page, key(name), label, fallback, option_count, layout),
                  parent, hidden);
}

} // namespace vtc
