#pragma once

// Declaring one gauge's parameters for either effect: the kind's shape, the groups its rows go
// into, and definers that name each parameter after the form ("gauge.<key>." + suffix in the
// overlay, flat keys in a gauge effect), take its default from the user default layout (overlay
// only) and hide it where it does not apply. The parameter groups (text_params.h, panel_params.h,
// ...) declare their parameters through it. Runs on the host thread that describes the effect.

#include <string>
#include <string_view>

#include "effect_services/params/base/definers.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_kinds.h"

namespace vtc {

class GaugeDefiner {
public:
    GaugeDefiner(OFX::ImageEffectDescriptor& descriptor, OFX::PageParamDescriptor& controls,
                 GaugeKind gauge_kind, EffectForm effect_form, UserLayout user_layout);

    OFX::ImageEffectDescriptor& desc;
    OFX::PageParamDescriptor& page;
    const GaugeKind kind;
    const EffectForm form;
    const UserLayout layout;
    const GaugeKindFacts& facts;
    const GaugeDrawerFacts& drawer;
    const GaugeParamGroup group;
    // The kind's shape.
    const bool route;
    const bool progress;
    const bool weather;
    const bool altitude;
    const bool clock;
    const bool time_date;
    // Drawn by a drawer of its own rather than as a text panel or the altitude chart.
    const bool special;
    // The overlay row's default label text and accent colour (the catalogue's); a gauge effect
    // has an empty label and its kind's effect accent.
    std::string_view label_text;
    Rgba accent;
    // The Content, Typography and Appearance groups of the gauge.
    OFX::GroupParamDescriptor* content = nullptr;
    OFX::GroupParamDescriptor* typography = nullptr;
    OFX::GroupParamDescriptor* appearance = nullptr;

    bool overlay() const noexcept { return form == EffectForm::overlay; }
    std::string key(const GaugeParamName& name) const;
    // The caption of the size, font, weight and colour rows of text e (label, value, unit).
    std::string caption(std::size_t e) const;

    OFX::BooleanParamDescriptor* flag(const GaugeParamName& name, std::string_view label,
                                      bool fallback, const OFX::GroupParamDescriptor& parent,
                                      bool hidden) const;
    OFX::DoubleParamDescriptor* number(const GaugeParamName& name, std::string_view label,
                                       double fallback, double minimum, double maximum,
                                       const OFX::GroupParamDescriptor& parent, bool hidden) const;
    OFX::RGBAParamDescriptor* colour(const GaugeParamName& name, std::string_view label,
                                     const Rgba& fallback, const OFX::GroupParamDescriptor& parent,
                                     bool hidden) const;
    OFX::StringParamDescriptor* text(const GaugeParamName& name, std::string_view label,
                                     std::string_view fallback,
                                     const OFX::GroupParamDescriptor& parent, bool hidden) const;
    // A choice of option_count options (appended by the caller).
    OFX::ChoiceParamDescriptor* choice(const GaugeParamName& name, std::string_view label,
                                       int fallback, int option_count,
                                       const OFX::GroupParamDescriptor& parent, bool hidden) const;
};

} // namespace vtc
