/*
 * Declares, fetches and reads every gauge's label and unit texts, their show switches, the size,
 * font and weight of the label, value and unit texts, and the alignment. It also picks the label a
 * gauge shows in a translated language. Definition runs through a GaugeDefiner, choosing defaults
 * and hiding params per kind rather than omitting them. fetch binds all fourteen params and read
 * copies them into a GaugeStyle, both through the one kFields tuple. Typography arrays are indexed
 * 0 label, 1 value, 2 unit throughout.
 */
#include "effect_services/params/groups/text_params.h"

#include "effect_services/params/base/param_fields.h"
#include "i18n/ui_language.h"

namespace vtc {

using params::append_labelled_options;
using params::set_hidden_if;

namespace {

// Options 1 and 2 pass through, while 0 and any out-of-range option, such as 3 or -1, fall back to
// 0 (Left).
std::int32_t alignment_from_option(int option) noexcept {
    return option == 1 || option == 2 ? option : 0;
}

using T = TextParams;
using S = GaugeStyle;
namespace k = text_keys;

constexpr auto kFields = std::tuple{
    ParamField{k::kLabel, &T::label, &S::label},
    ParamField{k::kUnit, &T::unit, &S::unit},
    ParamField{k::kShowsLabel, &T::shows_label, &S::shows_label},
    ParamField{k::kShowsUnit, &T::shows_unit, &S::shows_unit},
    ParamField{k::kScales[0], &T::label_scale, &S::label_scale},
    ParamField{k::kScales[1], &T::value_scale, &S::value_scale},
    ParamField{k::kScales[2], &T::unit_scale, &S::unit_scale},
    ChoiceField{k::kFonts[0], &T::label_font, &S::label_font, &font_from_option},
    ChoiceField{k::kFonts[1], &T::value_font, &S::value_font, &font_from_option},
    ChoiceField{k::kFonts[2], &T::unit_font, &S::unit_font, &font_from_option},
    ChoiceField{k::kWeights[0], &T::label_weight, &S::label_weight, &weight_from_option},
    ChoiceField{k::kWeights[1], &T::value_weight, &S::value_weight, &weight_from_option},
    ChoiceField{k::kWeights[2], &T::unit_weight, &S::unit_weight, &weight_from_option},
    ChoiceField{k::kAlignment, &T::alignment, &S::alignment, &alignment_from_option},
};

void define_alignment_in(const GaugeDefiner& d, const OFX::GroupParamDescriptor& parent) {
    // There are three options with Left as the default. It is hidden unless the kind's drawer is
    // the text drawer, but it is still declared so the key exists.
    auto* alignment = d.choice(k::kAlignment, kTextAlignmentLabel, 0, 3, parent,
                               d.facts.drawer != GaugeDrawer::text);
    append_labelled_options(*alignment, {{"Left", true}, {"Center", true}, {"Right", true}});
}

} // namespace

void TextParams::define_texts(const GaugeDefiner& d) {
    const bool overlay = d.overlay();
    // Route, progress and time/date gauges get a hidden label text, and the weather gauge relabels
    // it as its title.
    const bool textless = d.route || d.progress || d.time_date;
    d.text(k::kLabel, d.weather ? "Weather Title Text" : "Label Text", d.label_text, *d.content,
           textless);
    d.text(k::kUnit, "Unit Text", "", *d.content, d.special);
    // The overlay shows the label by default except on route and time/date gauges, while a gauge
    // effect also turns it off on the progress bar and the clock.
    const bool shows_label =
        overlay ? !(d.route || d.time_date) : !(d.route || d.progress || d.clock);
    d.flag(k::kShowsLabel, "Show Label", shows_label, *d.content, d.special);
    // The gauge effects' weather panel has no unit of its own to show.
    const bool shows_unit = d.facts.unit_shown && (overlay || !d.weather);
    // The clock reuses the unit switch for its AM/PM marker.
    d.flag(k::kShowsUnit, d.clock ? "Show AM/PM" : "Show Unit", shows_unit, *d.content, d.special);
}

void TextParams::define_typography(const GaugeDefiner& d) {
    const bool overlay = d.overlay();
    // Index 0 is the label, so a time/date gauge hides only its label typography, whereas a route
    // gauge hides all three.
    const auto hidden = [&](std::size_t e) { return d.route || (d.time_date && e == 0); };
    // The overlay sizes its texts by drawer; a gauge effect starts at 1 with the value in Menlo.
    constexpr std::array<std::int32_t, 3> kGaugeFonts{0, 2, 0};
    // These are option indexes per text: label 0, value 2, unit 0. The overlay uses the drawer's
    // per-text defaults instead.
    const auto& fonts = overlay ? d.drawer.text_fonts : kGaugeFonts;
    for (std::size_t e = 0; e < 3; ++e) {
        // Sizes range from 0.5 to 4.0 and are declared before fonts and weights in both forms, so
        // they head Typography.
        d.number(k::kScales[e], d.caption(e) + " Size", overlay ? d.drawer.text_scales[e] : 1.0,
                 0.5, 4.0, *d.typography, hidden(e));
    }
    const auto font = [&](std::size_t e) {
        auto* param = define_overlay_font_family_param(d.desc, d.page, d.key(k::kFonts[e]),
                                                       d.caption(e) + " Font", fonts[e], d.layout);
        param->setParent(*d.typography);
        set_hidden_if(param, hidden(e));
    };
    const auto weight = [&](std::size_t e) {
        auto* param = define_overlay_font_weight_param(d.desc, d.page, d.key(k::kWeights[e]),
                                                       d.caption(e) + " Weight", d.layout);
        param->setParent(*d.typography);
        set_hidden_if(param, hidden(e));
    };
    // Declaration order sets the panel order. The overlay lists all three fonts, then all three
    // weights, then the alignment. A gauge effect interleaves font and weight per text and gets
    // its alignment from define_alignment.
    if (overlay) {
        for (std::size_t e = 0; e < 3; ++e) {
            font(e);
        }
        for (std::size_t e = 0; e < 3; ++e) {
            weight(e);
        }
        define_alignment_in(d, *d.typography);
    } else {
        for (std::size_t e = 0; e < 3; ++e) {
            font(e);
            weight(e);
        }
    }
}

void TextParams::define_alignment(const GaugeDefiner& d) {
    define_alignment_in(d, *d.appearance);
}

void TextParams::fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind) {
    fetch_fields(effect, *this, kFields, gauge_keys_of(form, kind));
}

void TextParams::read(double time, GaugeStyle& style) const {
    read_fields(*this, kFields, time, style);
}

std::string shown_gauge_label(std::string typed, std::string_view described_default,
                              UiLanguage language, GaugeKind kind, EffectForm form) {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    // The typed text comes back unchanged for an untranslated language or a kind with no facts,
    // before any name lookup.
    if (!is_translated_language(language) || facts == nullptr) {
        return typed;
    }
    const std::string_view name = form == EffectForm::overlay ? facts->name : facts->effect_name;
    return localized_default_text(language, name, typed, described_default);
}

} // namespace vtc
